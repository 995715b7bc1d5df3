#include "LinePublisher.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <system_error>

#include "ClientId.h"
#include "FailureText.h"
#include "LineNews.h"
#include "LineReport.h"
#include "Payloads.h"
#include "ProcessInstance.h"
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
// Names a unit had before whose edges still wait, at most: past that the
// oldest's are dropped and counted (a pick a second while the broker is
// away). Their edges together are held to one queue's capacity.
constexpr size_t kMaxRetiredNames = 4;

std::atomic<StopLookPause> gStopLookPause{nullptr};
// What one line takes on the wire: a start bit, the data bits and a stop
// bit for each of its bytes (10.4 ms at 9600 baud). A unit's next command
// goes no sooner, so no writer outpaces the line, whatever the driver or a
// pty would buffer.
constexpr auto kLineTime = std::chrono::microseconds(
    int64_t{kLineBytes} * (1 + kUnitLine.DataBits + 1) * 1000000 / kUnitLine.BaudRate);

const char* RefusalOf(TCom::OutputResult result) {
  switch (result) {
    case TCom::OutputResult::Sent:
      return nullptr;
    case TCom::OutputResult::NotOpen:
      return kPortNotOpen;
    case TCom::OutputResult::TimedOut:
      return kWriteTimedOut;
    case TCom::OutputResult::Failed:
      break;
  }
  return kWriteFailed;
}

}  // namespace

void SetStopLookPause(StopLookPause pause) { gStopLookPause.store(pause); }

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
  // Edges of the names the unit had before (the window's port picked
  // anew), still to go out under those names' topics, oldest first.
  struct Retired {
    std::string Topic;
    EdgeQueue Edges;
  };
  std::deque<Retired> Retiring;
  // The record's note (Event::Note) whose port the name was last taken
  // from, and the note of the event that last changed the line state.
  int NoteSeen = -1;
  uint8_t StateNote = 0;
  uint64_t Next = 0;       // the record's next event to read
  uint64_t Missed = 0;     // events the record dropped before we read them
  uint64_t DroppedTold = 0;
  std::string Keyword;     // of the present state
  std::string Text;
  view::LineReporter Reporter;  // what UnitNote tells, and when
  bool StateDirty = true, InputsDirty = false, OutputsDirty = false;
  std::string ErrorTopic;  // fixed at the start: the command threads use it

  // The unit's one command slot: the client's thread puts the latest there
  // (replacing one not carried out yet), the unit's own thread takes it.
  std::mutex CommandLock;
  std::condition_variable CommandCv;
  bool HasPending = false;  // guarded by CommandLock
  BitLine Pending{};        // guarded by CommandLock
  std::thread Commander;
  std::atomic<bool> WroteCommand{false};
  // The stop's all-off did not reach the unit; AllOffWhy is written once,
  // before the flag is set.
  std::atomic<bool> AllOffFailed{false};
  std::string AllOffWhy;
  bool AllOffTold = false;  // publisher thread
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
    // The window's unit is first named by the port of the oldest event it
    // will read: a port picked before the start is taken when its events
    // come.
    int32_t port = u->Com->CurrentPort();
    if (u->FixedName.empty()) {
      std::vector<Event> oldest;
      uint64_t missed = 0;
      u->Com->Events().CopySince(0, oldest, 1, missed);
      if (!oldest.empty()) u->Com->NoteOf(oldest.front().Note, port);
    }
    Rename(*u, u->FixedName.empty() ? ComName(port) : u->FixedName);
    if (u->Name.empty()) {
      why = "a unit's name is empty";
      return false;
    }
    SetTopics.push_back(u->Topics.SetCommand());
    OwnRoots.push_back(u->Topics.Root);
    u->ErrorTopic = u->Topics.Error();
  }
  StaleRoots.clear();
  ClientSettings settings = Setup.Client;
  // One session per program, bench, host and set of units: the broker keeps
  // what it holds for us across our restarts, and two serves of one bench
  // for other units never throw each other off. A window's is its own.
  if (Setup.OwnInstance) {
    settings.ClientId = MakeClientId(Setup.ClientTag, Setup.Bench, HostName(), {}, ProcessInstance());
    settings.CleanSession = true;
  } else {
    settings.ClientId = MakeClientId(Setup.ClientTag, Setup.Bench, HostName(), UnitNames());
  }
  settings.WillTopic = Bench.Status();
  settings.WillPayload = kOffline;
  ClientEvents events;
  // The ID is told so that the operator finds this program in the broker's log.
  events.Connected = [this, id = settings.ClientId] {
    Reconnected.store(true);
    Wake.Signal();
    Tell("connected to the broker as " + id);
    // A serve before the command connection took commands on this one, and
    // its persistent session keeps that subscription: the broker would hand
    // every command (a huge payload too) here as well, and queue them while
    // serve is away. Nothing here reads them; the broker drops it.
    if (Setup.TakeCommands) {
      for (const std::string& topic : SetTopics) Client->Unsubscribe(topic);
    }
    StartCommandClient();
  };
  events.Disconnected = [this] {
    Wake.Signal();
    Tell("lost the broker; reconnecting");
  };
  events.Refused = [this](const std::string& why) {
    Tell("the broker refused us: " + why);
    StartCommandClient();
  };
  events.Unreachable = [this](const std::string& why) {
    Tell("cannot connect to the broker: " + why + "; trying again");
    StartCommandClient();
  };
  events.Delivered = [this](int) {
    if (Unacked.fetch_sub(1) >= kMaxUnacked) Wake.Signal();
  };
  if (Setup.ClearUnserved) {
    // The status connection's only subscription: the states under this
    // bench (OnBenchState).
    events.Message = [this](const std::string& topic, std::string_view payload, bool retained) {
      OnBenchState(topic, payload, retained);
    };
  }
  Client = std::make_unique<BrokerClient>(settings, events);
  if (Setup.TakeCommands) {
    // Commands come on a connection of their own whose session ends with
    // it: the broker has nothing to hand over from while serve was away,
    // whatever it queues for offline clients. The status connection keeps
    // its persistent session for what it publishes.
    ClientSettings c = Setup.Client;
    c.ClientId = MakeClientId(Setup.ClientTag + "-set", Setup.Bench, HostName(), UnitNames());
    c.CleanSession = true;
    ClientEvents ce;
    ce.Connected = [this] {
      SubscribedCount.store(0);
      CommandsLive.store(false);
      for (const std::string& topic : SetTopics) CommandClient->Subscribe(topic, 0);
    };
    ce.Subscribed = [this](bool granted) {
      // Refused, the bench still publishes; no command reaches it, and that
      // is told.
      if (!granted) Tell("the broker refused the subscription to a unit's outputs/set");
      if (SubscribedCount.fetch_add(1) + 1 != SetTopics.size()) return;
      CommandsLive.store(true);
      OnlineDue.store(true);
      Wake.Signal();
    };
    ce.Disconnected = [this] { CommandsLive.store(false); };
    ce.Refused = [this](const std::string& why) {
      Tell("the broker refused the command connection: " + why);
    };
    ce.Message = [this](const std::string& topic, std::string_view payload, bool retained) {
      OnMessage(topic, payload, retained);
    };
    // Started once the status connection has made its first attempt
    // (StartCommandClient): the library sets TLS up on the first connect of
    // the process, and two connects at once each set it up (a leak).
    CommandClient = std::make_unique<BrokerClient>(c, ce);
  }
  // Everything its callbacks use is made: the status connection may start.
  if (!Client->Start(why)) return false;
  if (Setup.TakeCommands && Setup.AllowSet) {
    for (size_t i = 0; i < Units.size(); ++i) {
      Units[i]->Commander = std::thread([this, i] { RunCommands(*Units[i]); });
    }
  }
  Worker = std::thread([this] { Run(); });
  return true;
}

void LinePublisher::StartCommandClient() {
  std::lock_guard hold(CommandClientLock);
  if (!CommandClient || CommandClientStarted || CommandsStopped.load()) return;
  CommandClientStarted = true;
  std::string why;
  if (!CommandClient->Start(why)) Tell("cannot take commands: " + why);
}

void LinePublisher::StopCommands() {
  {
    // No command connection starts after this.
    std::lock_guard hold(CommandClientLock);
    CommandsStopped.store(true);
  }
  for (auto& u : Units) {
    // Under the slot's lock: a thread between its look at the flag and its
    // wait cannot miss the wake-up.
    { std::lock_guard hold(u->CommandLock); }
    u->CommandCv.notify_all();
  }
  for (auto& u : Units) {
    if (u->Commander.joinable()) u->Commander.join();
  }
}

bool LinePublisher::Switched(size_t unit) const {
  return unit < Units.size() && Units[unit]->WroteCommand.load();
}

void LinePublisher::AllOffFailed(size_t unit, const std::string& why) {
  if (unit >= Units.size() || Units[unit]->AllOffFailed.load()) return;
  Units[unit]->AllOffWhy = why;
  Units[unit]->AllOffFailed.store(true);
  Wake.Signal();
}

void LinePublisher::Stop() {
  StopCommands();
  // Beside the status connection's last messages: the two stops' waits on
  // a broker that does not answer overlap instead of adding up.
  std::thread commandsEnd;
  if (CommandClient) {
    try {
      commandsEnd = std::thread([this] { CommandClient->Stop(); });
    } catch (const std::system_error&) {
      CommandClient->Stop();
    }
  }
  if (Worker.joinable()) {
    Stopping.store(true);
    Wake.Signal();
    Worker.join();
  }
  if (Client) Client->Stop();
  if (commandsEnd.joinable()) commandsEnd.join();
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
    if (const StopLookPause pause = gStopLookPause.load()) pause(Wake.Native());
    if (Stopping.load()) break;
    for (size_t i = 0; i < Units.size(); ++i) {
      if (fired[i + 1]) Units[i]->Com->Events().TakeAddedSignal();
      Drain(*Units[i]);
    }
    Flush();
    WaitAny(handles, kWaitForever, &fired);
  }
  // The last events (a stop's all-off line), then the bench goes offline.
  for (auto& u : Units) Drain(*u);
  Flush();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopFlushMs);
  while (Client->Connected() && std::chrono::steady_clock::now() < until) {
    bool pending = Unacked.load() > 0;
    for (auto& u : Units) pending = pending || !u->Edges.Empty() || !u->Retiring.empty();
    if (!pending) break;
    Flush();
    Wake.Wait(10);
  }
  if (Client->Connected()) Send(Bench.Status(), kOffline, true);
}

void LinePublisher::Rename(Unit& u, const std::string& name) {
  if (name == u.Name) return;
  if (!u.Name.empty()) {
    StaleRoots.push_back(u.Topics.Root);
    // Another port is another unit: its edges go out under the old name,
    // and nothing of the old unit is told as the new one's.
    if (!u.Edges.Empty()) {
      u.Retiring.push_back({u.Topics.Edge(), std::move(u.Edges)});
      size_t held = 0;
      for (const Unit::Retired& r : u.Retiring) held += r.Edges.Size();
      while (!u.Retiring.empty() &&
             (u.Retiring.size() > kMaxRetiredNames || held > Setup.EdgeCapacity)) {
        EdgeQueue& oldest = u.Retiring.front().Edges;
        oldest.Pop();
        --held;
        ++u.Missed;
        if (oldest.Empty()) u.Retiring.pop_front();
      }
    }
    u.Edges = EdgeQueue(Setup.EdgeCapacity);
    u.Fold = UnitFold(StampNow().WallUs);
    u.Keyword.clear();
    u.Text.clear();
  }
  u.Name = name;
  u.Reporter = view::LineReporter(Setup.ClientTag + ": serve", name);
  MakeUnitTopics(Setup.Bench, name, u.Topics);
  u.StateDirty = true;
  u.InputsDirty = u.Fold.InputsKnown();
  u.OutputsDirty = u.Fold.OutputsKnown();
  InfoDirty = true;
}

void LinePublisher::Drain(Unit& u) {
  const EventRing& ring = u.Com->Events();
  for (;;) {
    std::vector<Event> events;
    uint64_t missed = 0;
    u.Next = ring.CopySince(u.Next, events, kEventReadBatch, missed);
    u.Missed += missed;
    if (events.empty()) break;
    FoldChanges changes;
    for (const Event& e : events) {
      // The window's unit is named by the port the event came from, not
      // the port the link has now: an event of COM1 read after the pick
      // of COM3 is COM1's. A note too old to be held keeps the name.
      int32_t port = 0;
      if (u.FixedName.empty() && e.Note != u.NoteSeen && u.Com->NoteOf(e.Note, port)) {
        u.NoteSeen = e.Note;
        if (ComName(port) != u.Name) {
          Absorb(u, changes);
          Rename(u, ComName(port));
        }
      }
      const bool stated = changes.State;
      changes.State = false;
      u.Fold.Apply(e, changes);
      if (changes.State) u.StateNote = e.Note;
      changes.State = changes.State || stated;
    }
    Absorb(u, changes);
  }
}

void LinePublisher::Absorb(Unit& u, FoldChanges& changes) {
  for (const EdgeNote& edge : changes.Edges) {
    u.Edges.Push(EdgePayload(edge.Channel, edge.Level, edge.WallUs, edge.Seq, WallClockAt));
  }
  if (changes.State) {
    // The reason as the window's tooltip tells it, of the open before the
    // event that changed the state (the link's note of it); the link's
    // last reason only when that note is too old to be held.
    const LineNow& now = u.Fold.Now();
    OpenFailure failure;
    int32_t port = 0;
    if (!u.Com->NoteOf(u.StateNote, port, &failure)) failure = u.Com->LastFailure();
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
    TellState(u);
  }
  u.InputsDirty = u.InputsDirty || changes.Inputs;
  u.OutputsDirty = u.OutputsDirty || changes.Outputs;
  changes = FoldChanges{};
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
    }
    // The retained states under this bench come back at once: those of
    // units not served now are cleared (ClearUnservedRoots).
    if (Setup.ClearUnserved) Client->Subscribe(Bench.Root + "+/state", 1);
    OnlineDue.store(true);
    InfoDirty = true;
  }
  if (ClearedByOther.exchange(false)) {
    for (auto& u : Units) {
      u->StateDirty = true;
      u->InputsDirty = u->Fold.InputsKnown();
      u->OutputsDirty = u->Fold.OutputsKnown();
    }
  }
  // Once the commands' subscriptions are acknowledged: a bench that says it
  // is online takes commands.
  if (OnlineDue.load() && (!Setup.TakeCommands || CommandsLive.load())) {
    OnlineDue.store(false);
    Send(Bench.Status(), kOnline, true);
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
  while (!u.Retiring.empty()) {
    Unit::Retired& r = u.Retiring.front();
    while (!r.Edges.Empty() && room()) {
      if (!Send(r.Topic, r.Edges.Front(), false)) return;
      r.Edges.Pop();
    }
    if (!r.Edges.Empty()) return;
    u.Retiring.pop_front();
  }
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
  if (u.AllOffFailed.load() && !u.AllOffTold) {
    u.AllOffTold = true;
    u.OutputsDirty = true;
  }
  if (u.OutputsDirty && room()) {
    const std::string payload =
        u.AllOffTold ? OutputsPayload(u.Fold.Outputs(), u.Fold.OutputsBy(), u.Fold.OutputsWallUs(),
                                      u.AllOffWhy, WallClockAt)
                     : OutputsPayload(u.Fold.Outputs(), u.Fold.OutputsBy(),
                                      u.Fold.OutputsWallUs(), WallClockAt);
    u.OutputsDirty = !Send(u.Topics.Outputs(), payload, true);
  }
}

void LinePublisher::OnMessage(const std::string& topic, std::string_view payload,
                              bool retained) {
  // A retained command is an old one the broker keeps: never carried out.
  if (retained || CommandsStopped.load()) return;
  for (size_t i = 0; i < SetTopics.size(); ++i) {
    if (topic != SetTopics[i]) continue;
    Unit& u = *Units[i];
    BitLine bits{};
    if (!Setup.AllowSet) {
      Refuse(u, kSetNotAllowed, payload);
    } else if (!ParseSetPayload(payload, bits)) {
      // By its length first: a huge payload is looked at, never copied.
      Refuse(u, kBadPayload, payload);
    } else {
      {
        std::lock_guard hold(u.CommandLock);
        u.Pending = bits;  // last wins: one not carried out yet is replaced
        u.HasPending = true;
      }
      u.CommandCv.notify_one();
    }
    return;
  }
}

bool LinePublisher::OnBenchState(const std::string& topic, std::string_view payload,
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
      std::lock_guard hold(UnservedLock);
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
    std::lock_guard hold(UnservedLock);
    taken.swap(Unserved);
  }
  StaleRoots.insert(StaleRoots.end(), taken.begin(), taken.end());
}

void LinePublisher::Refuse(const Unit& u, const char* why, std::string_view payload) {
  // A flood of refusals costs bounded memory: past the broker's backlog
  // they are dropped, as edges would be held back.
  if (Unacked.load() >= kMaxUnacked) return;
  Send(u.ErrorTopic, ErrorPayload(why, payload, StampNow().WallUs, WallClockAt), false);
}

void LinePublisher::RunCommands(Unit& u) {
  using Steady = std::chrono::steady_clock;
  Steady::time_point lineFree{};  // when the line has carried the last line
  std::unique_lock hold(u.CommandLock);
  for (;;) {
    u.CommandCv.wait(hold, [&] { return u.HasPending || CommandsStopped.load(); });
    if (CommandsStopped.load()) return;
    // A command before the line has carried the last one waits for it; one
    // that comes meanwhile replaces it.
    if (u.CommandCv.wait_until(hold, lineFree, [&] { return CommandsStopped.load(); })) return;
    const BitLine bits = u.Pending;
    u.HasPending = false;
    hold.unlock();
    const Steady::time_point started = Steady::now();
    const TCom::OutputResult result = u.Com->CarryOutputs(bits, OutputSource::Command, kCommandLeftMs);
    if (result != TCom::OutputResult::NotOpen) u.WroteCommand.store(true);
    lineFree = started + kLineTime;
    // A line sent is in the record: the next drain publishes outputs.
    if (const char* refused = RefusalOf(result)) {
      Refuse(u, refused, std::string_view(bits.data(), bits.size()));
    }
    hold.lock();
  }
}

}  // namespace trelk::line
