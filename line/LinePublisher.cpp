#include "LinePublisher.h"

#include <unistd.h>

#include <chrono>

#include "ClientId.h"
#include "FailureText.h"
#include "LineNews.h"
#include "LineReport.h"
#include "Payloads.h"
#include "SetCommand.h"
#include "ThreadCom.h"
#include "WaitAny.h"
#include "WallClock.h"

namespace trelk::line {

namespace {
constexpr char kOnline[] = "online";
constexpr char kOffline[] = "offline";
// Units of earlier runs cleared at most per run: a bench's topics hold a
// few; more is a flood, never a reason to publish without end.
constexpr size_t kMaxUnservedCleared = 1000;

}  // namespace

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

struct LinePublisher::Unit {
  explicit Unit(const LineUnit& u, size_t capacity, int64_t startUs)
      : Com(u.Com), FixedName(u.Name), Fold(startUs), Edges(capacity) {}
  TCom* Com;
  std::string FixedName;
  std::string Name;
  UnitTopics Topics;
  UnitFold Fold;
  EdgeQueue Edges;
  uint64_t Next = 0;       // the record's next event to read
  uint64_t Missed = 0;     // events the record dropped before we read them
  uint64_t DroppedTold = 0;
  std::string Keyword;     // of the present state
  std::string Text;
  view::LineReporter Reporter;  // what UnitNote tells, and when
  bool StateDirty = true, InputsDirty = false, OutputsDirty = false;
};

LinePublisher::LinePublisher(LineSetup setup, std::vector<LineUnit> units)
    : Setup(std::move(setup)), Model(Setup.Model) {
  const int64_t now = StampNow().WallUs;
  for (const LineUnit& u : units) Units.push_back(std::make_unique<Unit>(u, Setup.EdgeCapacity, now));
}

LinePublisher::~LinePublisher() { Stop(); }

bool LinePublisher::Start(std::string& why) {
  if (!MakeBenchTopics(Setup.Bench, Bench)) {
    why = "the bench's name is empty";
    return false;
  }
  for (auto& u : Units) {
    Rename(*u, u->FixedName.empty() ? ComName(u->Com->CurrentPort()) : u->FixedName);
    if (u->Name.empty()) {
      why = "a unit's name is empty";
      return false;
    }
    SetTopics.push_back(u->Topics.SetCommand());
    OwnRoots.push_back(u->Topics.Root);
  }
  StaleRoots.clear();
  ClientSettings settings = Setup.Client;
  // One session per program, bench, host and set of units: the broker keeps
  // what it holds for us across our restarts, and two serves of one bench
  // for other units never throw each other off. (The window's unit is the
  // port it started on.)
  settings.ClientId = MakeClientId(Setup.ClientTag, Setup.Bench, HostName(), UnitNames());
  settings.WillTopic = Bench.Status();
  settings.WillPayload = kOffline;
  ClientEvents events;
  // The ID is told so that the operator finds this program in the broker's log.
  events.Connected = [this, id = settings.ClientId] {
    Reconnected.store(true);
    Wake.Signal();
    Tell("connected to the broker as " + id);
  };
  events.Disconnected = [this] {
    Wake.Signal();
    Tell("lost the broker; reconnecting");
  };
  events.Refused = [this](const std::string& why) { Tell("the broker refused us: " + why); };
  events.Unreachable = [this](const std::string& why) {
    Tell("cannot connect to the broker: " + why + "; trying again");
  };
  events.Delivered = [this](int) {
    if (Unacked.fetch_sub(1) >= kMaxUnacked) Wake.Signal();
  };
  if (Setup.TakeCommands || Setup.ClearUnserved) {
    events.Message = [this](const std::string& topic, const std::string& payload, bool retained) {
      OnMessage(topic, payload, retained);
    };
  }
  Client = std::make_unique<BrokerClient>(settings, events);
  if (!Client->Start(why)) return false;
  Worker = std::thread([this] { Run(); });
  return true;
}

void LinePublisher::Stop() {
  if (Worker.joinable()) {
    Stopping.store(true);
    Wake.Signal();
    Worker.join();
  }
  if (Client) Client->Stop();
}

void LinePublisher::SetModel(int model) {
  Model.store(model);
  ModelChanged.store(true);
  Wake.Signal();
}

void LinePublisher::Tell(const std::string& text) const {
  if (Setup.Note) Setup.Note(text);
}

void LinePublisher::Run() {
  std::vector<WakeHandle> handles{Wake.Native()};
  for (auto& u : Units) handles.push_back(u->Com->Events().AddedSignal());
  // The first pass looks at everything; later ones clear only what the
  // wait saw signalled (one unit's record, mostly). Every unit is drained
  // each pass all the same: a copy of nothing costs no system call.
  std::vector<bool> fired(handles.size(), true);
  for (;;) {
    // Cleared before the stop flag is read: Stop sets the flag, then
    // signals. A signal cleared here came with the flag set already, so the
    // look below sees it; one after the clear ends the wait. Read the other
    // way round, a stop between the look and the clear slept for good.
    if (fired[0]) Wake.Clear();
    if (Stopping.load()) break;
    for (size_t i = 0; i < Units.size(); ++i) {
      if (fired[i + 1]) Units[i]->Com->Events().TakeAddedSignal();
      Drain(*Units[i]);
    }
    RunCommands();
    Flush();
    WaitAny(handles, kWaitForever, &fired);
  }
  // The last events (a stop's all-off line), then the bench goes offline.
  for (auto& u : Units) Drain(*u);
  Flush();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopFlushMs);
  while (Client->Connected() && std::chrono::steady_clock::now() < until) {
    bool pending = Unacked.load() > 0;
    for (auto& u : Units) pending = pending || !u->Edges.Empty();
    if (!pending) break;
    Flush();
    Wake.Wait(10);
  }
  if (Client->Connected()) Send(Bench.Status(), kOffline, true);
}

void LinePublisher::Rename(Unit& u, const std::string& name) {
  if (name == u.Name) return;
  if (!u.Name.empty()) StaleRoots.push_back(u.Topics.Root);
  u.Name = name;
  u.Reporter = view::LineReporter(Setup.ClientTag + ": serve", name);
  MakeUnitTopics(Setup.Bench, name, u.Topics);
  u.StateDirty = true;
  u.InputsDirty = u.Fold.InputsKnown();
  u.OutputsDirty = u.Fold.OutputsKnown();
  InfoDirty = true;
}

void LinePublisher::Drain(Unit& u) {
  if (u.FixedName.empty()) Rename(u, ComName(u.Com->CurrentPort()));
  const EventRing& ring = u.Com->Events();
  for (;;) {
    std::vector<Event> events;
    uint64_t missed = 0;
    u.Next = ring.CopySince(u.Next, events, kEventReadBatch, missed);
    u.Missed += missed;
    if (events.empty()) break;
    FoldChanges changes;
    for (const Event& e : events) u.Fold.Apply(e, changes);
    for (const EdgeNote& edge : changes.Edges) {
      u.Edges.Push(EdgePayload(edge.Channel, edge.Level, edge.WallUs, edge.Seq, WallClockAt));
    }
    if (changes.State) {
      // The reason as the window's tooltip tells it, read now: the link
      // keeps only the last one.
      const LineNow& now = u.Fold.Now();
      const OpenFailure failure = u.Com->LastFailure();
      if (now.State == LineState::Normal) {
        u.Keyword.clear();
        u.Text.clear();
      } else if (now.State == LineState::Down) {
        u.Keyword = now.Silent ? std::string(kSilentKeyword) : CauseKeyword(now.Cause);
        u.Text = LinkDownNote(failure);
      } else {
        u.Keyword = CauseKeyword(now.Cause);
        u.Text = PortFailureNote(failure);
      }
      u.StateDirty = true;
    }
    u.InputsDirty = u.InputsDirty || changes.Inputs;
    u.OutputsDirty = u.OutputsDirty || changes.Outputs;
    if (changes.State) TellState(u);
  }
}

void LinePublisher::TellState(Unit& u) {
  if (!Setup.UnitNote) return;
  const LineState state = u.Fold.Now().State;
  const view::LineStatus status = state == LineState::Normal ? view::LineStatus::Normal
                                  : state == LineState::Down ? view::LineStatus::LinkDown
                                                             : view::LineStatus::PortFailure;
  const auto news = u.Reporter.Update(status, *u.Com);
  if (news && news->Journal) Setup.UnitNote(*news->Journal);
}

bool LinePublisher::Send(const std::string& topic, const std::string& payload, bool retain) {
  int mid = 0;
  if (!Client->Publish(topic, payload, retain, &mid)) return false;
  Unacked.fetch_add(1);
  return true;
}

std::string LinePublisher::StatePayloadOf(const Unit& u) const {
  StateReport r;
  r.State = u.Fold.Now().State;
  r.Keyword = u.Keyword;
  r.Text = u.Text;
  r.Model = Model.load();
  r.SinceUs = u.Fold.Now().SinceUs;
  r.SetAllowed = Setup.AllowSet;
  return StatePayload(r, WallClockAt);
}

std::vector<std::string> LinePublisher::UnitNames() const {
  std::vector<std::string> names;
  for (const auto& u : Units) names.push_back(u->Name);
  return names;
}

void LinePublisher::Flush() {
  if (!Client->Connected()) return;
  if (Reconnected.exchange(false)) {
    // Whatever the broker kept, say it all again: a broker restarted
    // without its store has nothing retained.
    ConnectedUs = StampNow().WallUs;
    for (auto& u : Units) {
      u->StateDirty = true;
      u->InputsDirty = u->Fold.InputsKnown();
      u->OutputsDirty = u->Fold.OutputsKnown();
      u->DroppedTold = 0;
      // QoS 0: a command sent while we were away is not carried out late.
      if (Setup.TakeCommands) Client->Subscribe(u->Topics.SetCommand(), 0);
    }
    // The retained states under this bench come back at once: those of
    // units not served now are cleared (ClearUnservedRoots).
    if (Setup.ClearUnserved) Client->Subscribe(Bench.Root + "+/state", 1);
    // After the subscriptions: a bench that says it is online takes commands.
    Send(Bench.Status(), kOnline, true);
    InfoDirty = true;
  }
  if (ClearedByOther.exchange(false)) {
    for (auto& u : Units) {
      u->StateDirty = true;
      u->InputsDirty = u->Fold.InputsKnown();
      u->OutputsDirty = u->Fold.OutputsKnown();
    }
  }
  if (ModelChanged.exchange(false)) {
    for (auto& u : Units) u->StateDirty = true;
  }
  ClearUnservedRoots();
  for (const std::string& root : StaleRoots) {
    for (const char* leaf : {"state", "inputs", "outputs", "dropped"}) Send(root + leaf, "", true);
  }
  StaleRoots.clear();
  if (InfoDirty) {
    InfoDirty = !Send(Bench.Info(), InfoPayload(Setup.AllowSet, ConnectedUs, UnitNames(), WallClockAt), true);
  }
  for (auto& u : Units) PublishUnit(*u);
}

void LinePublisher::PublishUnit(Unit& u) {
  const auto room = [this] { return Unacked.load() < kMaxUnacked; };
  while (!u.Edges.Empty() && room()) {
    if (!Send(u.Topics.Edge(), u.Edges.Front(), false)) return;
    u.Edges.Pop();
  }
  const uint64_t dropped = u.Edges.Dropped() + u.Missed;
  if (dropped != u.DroppedTold && room()) {
    if (Send(u.Topics.Dropped(), DroppedPayload(dropped), true)) u.DroppedTold = dropped;
  }
  if (u.StateDirty && u.Fold.LineKnown() && room()) u.StateDirty = !Send(u.Topics.State(), StatePayloadOf(u), true);
  if (u.InputsDirty && room()) {
    u.InputsDirty = !Send(u.Topics.Inputs(),
                          InputsPayload(u.Fold.Inputs(), u.Fold.InputsWallUs(), WallClockAt), true);
  }
  if (u.OutputsDirty && room()) {
    u.OutputsDirty = !Send(u.Topics.Outputs(),
                           OutputsPayload(u.Fold.Outputs(), u.Fold.OutputsBy(),
                                          u.Fold.OutputsWallUs(), WallClockAt),
                           true);
  }
}

void LinePublisher::OnMessage(const std::string& topic, const std::string& payload,
                              bool retained) {
  if (Setup.ClearUnserved && OnBenchState(topic, payload, retained)) return;
  // A retained command is an old one the broker keeps: never carried out.
  if (retained) return;
  for (size_t i = 0; i < SetTopics.size(); ++i) {
    if (topic != SetTopics[i]) continue;
    {
      std::lock_guard hold(CommandLock);
      Commands.push_back({i, payload});
    }
    Wake.Signal();
    return;
  }
}

bool LinePublisher::OnBenchState(const std::string& topic, const std::string& payload,
                                 bool retained) {
  // trelk/<bench>/<level>/state, one level: a unit's state under this bench.
  constexpr std::string_view kState = "/state";
  const std::string& root = Bench.Root;
  if (topic.size() <= root.size() + kState.size() || topic.compare(0, root.size(), root) != 0 ||
      topic.compare(topic.size() - kState.size(), kState.size(), kState) != 0) {
    return false;
  }
  const std::string unitRoot = topic.substr(0, topic.size() - kState.size() + 1);
  if (unitRoot.find('/', root.size()) != unitRoot.size() - 1) return true;
  bool ours = false;
  for (const std::string& own : OwnRoots) ours = ours || own == unitRoot;
  if (ours && payload.empty() && !retained) {
    // Another serve of the bench took it for one of an earlier run.
    ClearedByOther.store(true);
    Wake.Signal();
  } else if (!ours && !payload.empty() && retained) {
    // Kept from an earlier run: only its own topics under this bench are
    // cleared, whatever it holds.
    {
      std::lock_guard hold(CommandLock);
      if (UnservedSeen == kMaxUnservedCleared) return true;
      ++UnservedSeen;
      Unserved.push_back(unitRoot);
    }
    Wake.Signal();
  }
  return true;
}

void LinePublisher::ClearUnservedRoots() {
  std::vector<std::string> taken;
  {
    std::lock_guard hold(CommandLock);
    taken.swap(Unserved);
  }
  StaleRoots.insert(StaleRoots.end(), taken.begin(), taken.end());
}

void LinePublisher::RunCommands() {
  std::vector<Command> taken;
  {
    std::lock_guard hold(CommandLock);
    taken.swap(Commands);
  }
  for (const Command& c : taken) Carry(*Units[c.Unit], c.Payload);
}

void LinePublisher::Carry(Unit& u, const std::string& payload) {
  const char* refused = nullptr;
  BitLine bits{};
  if (!Setup.AllowSet) {
    refused = kSetNotAllowed;
  } else if (!ParseSetPayload(payload, bits)) {
    refused = kBadPayload;
  } else if (!u.Com->IsPortOpen() || !u.Com->SetOutputs(bits, OutputSource::Command)) {
    refused = kPortNotOpen;
  }
  if (refused != nullptr) {
    Send(u.Topics.Error(), ErrorPayload(refused, payload, StampNow().WallUs, WallClockAt), false);
  }
  // A line sent is in the record: the next drain publishes outputs.
}

}  // namespace trelk::line
