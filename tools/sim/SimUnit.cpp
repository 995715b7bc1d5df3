// The unit itself: its thread, the requests it carries out in order, and
// the state callers share with it. The pty and its alias are in Pty.*, the
// bytes of each mode in Traffic.*, what is still to be written in Outbox.*,
// what came in in Inbox.*, the harness and its delay in Loopback.*.

#include "SimUnit.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "Doorbell.h"
#include "Inbox.h"
#include "Outbox.h"
#include "Pty.h"
#include "SendTimer.h"

namespace trelk::sim {

namespace {

constexpr size_t kReadChunk = 4096;
constexpr int kIdleWaitMs = 100;       // poll bound when nothing is due
// While no host has the slave open the master reports hang-up without end:
// look again after this long instead of spinning on it.
constexpr int kNoHostWaitMs = 10;
constexpr int kRequestWaitMs = 5000;   // bound on HangUp/Replug waiting for the thread
constexpr const char* kAliasPrefix = "COM";
constexpr const char* kUnpluggedSuffix = ".unplugged";  // target of a dangling alias

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What callers ask of the unit's thread, carried out in the order asked.
struct Request {
  enum class Kind { Raw, HangUp, Unplug, Replug } What;
  std::string Bytes;
  uint64_t Id = 0;
};

// What one pass of the unit's thread works from, taken under the lock.
struct Pass {
  std::deque<Request> Requests;
  Mode CurMode = Mode::Normal;
  std::string Bits;  // the inputs as sent, stuck inputs applied
  int64_t PeriodUs = 0;
  bool PeriodChanged = false;
  int64_t ReflectionDueUs = 0;  // 0: none on its way
  int64_t ReadPaceUs = 0;       // µs per byte read; 0: at once
  bool ReadPaused = false;
};

}  // namespace

struct SimUnit::Impl {
  std::mutex Lifecycle;  // one Start or Stop at a time; never taken by the thread

  // --- Shared with callers, under M. ---
  mutable std::mutex M;
  mutable std::condition_variable Cv;  // received lines, finished requests
  bool Running = false;
  bool StopFlag = false;
  bool HungUp = false;
  Doorbell Bell;  // opened and closed under M, so a ring never meets a closed one
  std::string Alias;
  std::string DeadTarget;
  std::string Slave;
  std::string InputBits = kAllOff;
  Mode CurMode = Mode::Normal;
  int64_t PeriodUs = int64_t{kDefaultPeriodMs} * 1000;
  bool PeriodChanged = false;
  Inbox Received;
  std::deque<Request> Requests;
  uint64_t NextId = 1;
  std::map<uint64_t, bool> Results;
  uint64_t Sent = 0;
  int64_t LastSentAtUs = 0;  // when the last of Sent was fully written
  LoopbackWiring Wiring;
  WiringDelay Delay;
  int64_t ReadPaceUs = 0;
  bool ReadPaused = false;

  std::thread Worker;

  // --- Owned by the worker thread (and by Start/Stop while it is not running). ---
  Pty Port;
  Outbox Tx;
  SendTimer Timer;
  bool NoHost = false;  // the master said hang-up: nobody has the slave open now
  bool OnSocket = false;  // a machine's serial line: no alias, no plugging
  int64_t PacedFromUs = 0;  // paced reading: when the next byte may be read
  size_t ReadCount = 0;     // bytes read from the host so far
  std::minstd_rand Rng{std::random_device{}()};

  // Writes what the master takes now; never waits.
  void Pump() {
    if (!Port.IsOpen()) {
      Tx.Drop();
      return;
    }
    const uint64_t completed = Tx.Pump(Port.Master, Port.Socket);
    if (completed == 0) return;
    const int64_t now = NowUs();
    std::lock_guard<std::mutex> lock(M);
    Sent += completed;
    LastSentAtUs = now;
  }

  // budget: bytes to read at most (paced reading); the rest waits in the pty.
  void ReadMaster(size_t budget = SIZE_MAX) {
    std::string got;
    char buf[kReadChunk];
    while (got.size() < budget) {
      const ssize_t n = read(Port.Master, buf, std::min(sizeof buf, budget - got.size()));
      if (n > 0) {
        got.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      const bool ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      if (ended && Port.Socket) {
        // The machine closed its serial line (it powered off): nothing
        // comes back on this socket.
        Port.Close();
        Tx.Drop();
        std::lock_guard<std::mutex> lock(M);
        Slave.clear();
        HungUp = true;
        break;
      }
      // EIO: no host has the slave open. What is written meanwhile waits
      // in the pty for the next one.
      if (ended) NoHost = true;
      break;
    }
    if (got.empty()) return;
    ReadCount += got.size();
    const int64_t readAt = NowUs();
    {
      std::lock_guard<std::mutex> lock(M);
      for (const std::string& line : Received.Add(got, readAt)) Delay.Note(line, readAt, Wiring);
    }
    Cv.notify_all();
  }

  // The pty goes away; the alias dangles (a stale link) or, as udev does
  // on a real unplug, is removed. The alias lets go of the pty's name first:
  // once the master is closed the kernel gives that pts number to the next
  // pty made on the machine (another test's unit), and a link reopening by
  // the alias in between would take that unit for ours.
  void Unplug(bool removeAlias) {
    Pump();  // what was asked for before the unplug goes first, as far as it fits
    if (removeAlias) {
      unlink(AliasSnapshot().c_str());
    } else {
      PointAlias(AliasSnapshot(), DeadTargetSnapshot());
    }
    Port.Close();
    Tx.Drop();
    NoHost = false;
    std::lock_guard<std::mutex> lock(M);
    Slave.clear();
    HungUp = true;
  }

  bool Plug() {
    if (Port.IsOpen()) Unplug(false);
    Pty fresh;
    if (!fresh.Open()) return false;
    if (!PointAlias(AliasSnapshot(), fresh.SlavePath)) {
      fresh.Close();
      return false;
    }
    Port = fresh;
    NoHost = false;
    Timer.DueNow(NowUs());  // a unit that comes up starts talking at once
    std::lock_guard<std::mutex> lock(M);
    Slave = Port.SlavePath;
    HungUp = false;
    return true;
  }

  std::string AliasSnapshot() {
    std::lock_guard<std::mutex> lock(M);
    return Alias;
  }
  std::string DeadTargetSnapshot() {
    std::lock_guard<std::mutex> lock(M);
    return DeadTarget;
  }

  void Finish(uint64_t id, bool ok) {
    {
      std::lock_guard<std::mutex> lock(M);
      Results[id] = ok;
    }
    Cv.notify_all();
  }

  // Queues a request for the unit's thread and waits, bounded, for its result.
  bool RunOnThread(Request::Kind kind) {
    std::unique_lock<std::mutex> lock(M);
    if (!Running) return false;
    const uint64_t id = NextId++;
    Requests.push_back({kind, {}, id});
    Bell.Ring();
    Cv.wait_for(lock, std::chrono::milliseconds(kRequestWaitMs),
                [&] { return !Running || Results.count(id) > 0; });
    const auto found = Results.find(id);
    if (found == Results.end()) return false;
    const bool ok = found->second;
    Results.erase(found);
    return ok;
  }

  bool Launch(const Pty& port, const std::string& alias, int periodMs);

  // What this pass works from; false once the unit is to stop.
  bool TakePass(Pass& pass) {
    std::lock_guard<std::mutex> lock(M);
    if (StopFlag) return false;
    pass.Requests.clear();
    pass.Requests.swap(Requests);
    pass.CurMode = CurMode;
    InputBits = Delay.Apply(NowUs(), InputBits, Wiring, pass.ReflectionDueUs);
    pass.Bits = ApplyStuck(InputBits, Wiring);
    pass.PeriodUs = PeriodUs;
    pass.PeriodChanged = PeriodChanged;
    PeriodChanged = false;
    pass.ReadPaceUs = ReadPaceUs;
    pass.ReadPaused = ReadPaused;
    return true;
  }

  void CarryOut(const std::deque<Request>& requests) {
    for (const Request& request : requests) {
      switch (request.What) {
        case Request::Kind::Raw:
          if (Port.IsOpen()) Tx.QueueRaw(request.Bytes);
          break;
        case Request::Kind::HangUp:
        case Request::Kind::Unplug:
          if (OnSocket) {
            Finish(request.Id, false);
            break;
          }
          if (Port.IsOpen()) Unplug(request.What == Request::Kind::Unplug);
          Finish(request.Id, true);
          break;
        case Request::Kind::Replug:
          Finish(request.Id, !OnSocket && Plug());
          break;
      }
    }
  }

  // Sends what is due on the unit's timer, after raw bytes asked for.
  void SendDue(const Pass& pass) {
    if (pass.PeriodChanged) Timer.PeriodChanged(pass.PeriodUs);
    if (!Port.IsOpen()) return;
    Tx.TakeRaw();
    // A line still stuck in a full pty means this period's line is dropped.
    if (Timer.Fire(NowUs(), pass.CurMode, pass.PeriodUs) && Tx.Empty()) {
      const Chunk chunk = TimedChunk(pass.CurMode, pass.Bits, Tx.Tail(), Rng);
      if (!chunk.Bytes.empty()) Tx.Queue(chunk.Bytes, chunk.LineEnds);
    }
    Pump();
  }

  // Sleeps until the host writes, the master takes more, a caller rings,
  // the next line or reflection is due, or the idle bound passes.
  void Wait(const Pass& pass) {
    pollfd fds[2] = {{Bell.Fd(), POLLIN, 0}, {-1, 0, 0}};
    const bool watchMaster = Port.IsOpen() && !NoHost;
    const int64_t now = NowUs();
    // Paced: the next byte is read once its time has come, not before.
    const bool paced = pass.ReadPaceUs > 0;
    if (paced && PacedFromUs < now - pass.ReadPaceUs) PacedFromUs = now - pass.ReadPaceUs;
    const bool readable = !pass.ReadPaused && (!paced || PacedFromUs <= now);
    if (watchMaster) {
      fds[1].fd = Port.Master;
      fds[1].events = static_cast<short>((readable ? POLLIN : 0) | (Tx.Empty() ? 0 : POLLOUT));
    }
    int64_t waitUs = int64_t{watchMaster ? kIdleWaitMs : kNoHostWaitMs} * 1000;
    if (watchMaster && !pass.ReadPaused && !readable) waitUs = std::min(waitUs, PacedFromUs - now);
    if (Port.IsOpen()) waitUs = Timer.WaitUs(now, pass.CurMode, !Tx.Empty(), waitUs);
    if (pass.ReflectionDueUs > 0) {
      waitUs = std::min(waitUs, std::max<int64_t>(0, pass.ReflectionDueUs - now));
    }
    const timespec timeout{static_cast<time_t>(waitUs / 1000000),
                           static_cast<long>((waitUs % 1000000) * 1000)};
    const int ready = ppoll(fds, 2, &timeout, nullptr);
    NoHost = false;  // look at the master again on the next pass
    const bool hungUp = (fds[1].revents & (POLLHUP | POLLERR)) != 0;
    // Not reading now, and no host: look again after kNoHostWaitMs, not at once.
    if (!readable && hungUp) NoHost = true;
    if (ready > 0 && fds[1].fd >= 0 && ((fds[1].revents & POLLIN) || (readable && hungUp))) {
      if (!paced) {
        ReadMaster();
        return;
      }
      // As many bytes as their times have come since the last one read.
      const int64_t at = NowUs();
      const size_t budget = static_cast<size_t>((at - PacedFromUs) / pass.ReadPaceUs) + 1;
      const size_t before = ReadCount;
      ReadMaster(budget);
      PacedFromUs += static_cast<int64_t>(ReadCount - before) * pass.ReadPaceUs;
    }
  }

  void Loop() {
    for (Pass pass; TakePass(pass);) {
      Bell.Drain();
      CarryOut(pass.Requests);
      SendDue(pass);
      Wait(pass);
    }
  }
};

SimUnit::SimUnit() : P(new Impl) {}

SimUnit::~SimUnit() {
  Stop();
  delete P;
}

bool SimUnit::Start(const std::string& dir, int comNo, int periodMs) {
  if (comNo < 1 || periodMs <= 0 || dir.empty()) return false;
  std::lock_guard<std::mutex> lifecycle(P->Lifecycle);
  {
    std::lock_guard<std::mutex> lock(P->M);
    if (P->Running) return false;
  }
  const std::string alias = dir + "/" + kAliasPrefix + std::to_string(comNo);
  Pty port;
  if (!port.Open()) return false;
  if (!PointAlias(alias, port.SlavePath)) {
    port.Close();
    return false;
  }
  if (!P->Launch(port, alias, periodMs)) {
    port.Close();
    unlink(alias.c_str());
    return false;
  }
  return true;
}

bool SimUnit::StartOnSocket(const std::string& path, int periodMs) {
  if (periodMs <= 0 || path.empty()) return false;
  std::lock_guard<std::mutex> lifecycle(P->Lifecycle);
  {
    std::lock_guard<std::mutex> lock(P->M);
    if (P->Running) return false;
  }
  Pty port;
  if (!port.Connect(path)) return false;
  if (!P->Launch(port, "", periodMs)) {
    port.Close();
    return false;
  }
  return true;
}

// Caller holds Lifecycle and has made sure the unit is not running.
bool SimUnit::Impl::Launch(const Pty& port, const std::string& alias, int periodMs) {
  Doorbell bell;
  if (!bell.Open()) return false;
  Port = port;
  OnSocket = port.Socket;
  Tx.Drop();
  NoHost = false;
  Timer.Start(NowUs());
  {
    std::lock_guard<std::mutex> lock(M);
    Bell = bell;
    Alias = alias;
    DeadTarget = alias.empty() ? "" : alias + kUnpluggedSuffix;
    Slave = port.SlavePath;
    PeriodUs = int64_t{periodMs} * 1000;
    PeriodChanged = false;
    StopFlag = false;
    HungUp = false;
    Requests.clear();
    Running = true;
  }
  Worker = std::thread([this] { Loop(); });
  return true;
}

void SimUnit::Stop() {
  std::lock_guard<std::mutex> lifecycle(P->Lifecycle);
  {
    std::lock_guard<std::mutex> lock(P->M);
    if (!P->Running) return;
    P->StopFlag = true;
    P->Bell.Ring();
  }
  if (P->Worker.joinable()) P->Worker.join();
  // A host that wrote its line and closed just before the stop is still
  // heard: the line waits in the master, and the unit received it.
  if (P->Port.IsOpen()) P->ReadMaster();
  std::string alias;
  std::string dead;
  std::string slave;
  {
    std::lock_guard<std::mutex> lock(P->M);
    alias = P->Alias;
    dead = P->DeadTarget;
    slave = P->Slave;
  }
  // Remove the alias only while it is still ours (to our pty or to the
  // unplugged marker); someone else's alias of the same name stays. Before
  // the master is closed, as at an unplug: the pts number is free for the
  // next pty on the machine from then on.
  if (!alias.empty()) {  // on a socket: no alias
    const std::string target = ReadLink(alias);
    if (!target.empty() && (target == dead || target == slave)) unlink(alias.c_str());
  }
  P->Port.Close();
  P->Tx.Drop();
  {
    std::lock_guard<std::mutex> lock(P->M);
    P->Bell.Close();
    P->Slave.clear();
    P->Requests.clear();
    P->Running = false;
  }
  P->Cv.notify_all();
}

bool SimUnit::IsRunning() const {
  std::lock_guard<std::mutex> lock(P->M);
  return P->Running;
}

std::string SimUnit::AliasPath() const {
  std::lock_guard<std::mutex> lock(P->M);
  return P->Alias;
}

std::string SimUnit::SlavePath() const {
  std::lock_guard<std::mutex> lock(P->M);
  return P->Slave;
}

void SimUnit::SetInputs(const std::string& bits) {
  if (!IsBitLine(bits)) return;
  std::lock_guard<std::mutex> lock(P->M);
  P->InputBits = bits;
}

std::string SimUnit::Inputs() const {
  std::lock_guard<std::mutex> lock(P->M);
  return P->InputBits;
}

void SimUnit::SetMode(Mode mode) {
  std::lock_guard<std::mutex> lock(P->M);
  P->CurMode = mode;
  P->Bell.Ring();
}

SimUnit::Mode SimUnit::CurrentMode() const {
  std::lock_guard<std::mutex> lock(P->M);
  return P->CurMode;
}

void SimUnit::SetPeriodUs(int64_t periodUs) {
  if (periodUs <= 0) return;
  std::lock_guard<std::mutex> lock(P->M);
  P->PeriodUs = periodUs;
  P->PeriodChanged = true;
  P->Bell.Ring();
}

void SimUnit::SetReadPaceUs(int64_t usPerByte) {
  std::lock_guard<std::mutex> lock(P->M);
  P->ReadPaceUs = std::max<int64_t>(0, usPerByte);
  P->Bell.Ring();
}

void SimUnit::PauseReading(bool paused) {
  std::lock_guard<std::mutex> lock(P->M);
  P->ReadPaused = paused;
  P->Bell.Ring();
}

void SimUnit::SendRaw(const std::string& bytes) {
  if (bytes.empty()) return;
  std::lock_guard<std::mutex> lock(P->M);
  if (!P->Running) return;
  P->Requests.push_back({Request::Kind::Raw, bytes, 0});
  P->Bell.Ring();
}

bool SimUnit::HangUp() { return P->RunOnThread(Request::Kind::HangUp); }

bool SimUnit::IsHungUp() const {
  std::lock_guard<std::mutex> lock(P->M);
  return P->HungUp;
}

bool SimUnit::Replug() { return P->RunOnThread(Request::Kind::Replug); }

void SimUnit::SetLoopback(const LoopbackWiring& wiring) {
  std::lock_guard<std::mutex> lock(P->M);
  P->Wiring = wiring;
  if (!wiring.Enabled) P->Delay.Clear();
  P->Bell.Ring();
}

LoopbackWiring SimUnit::Loopback() const {
  std::lock_guard<std::mutex> lock(P->M);
  return P->Wiring;
}

bool SimUnit::Unplug() { return P->RunOnThread(Request::Kind::Unplug); }

bool SimUnit::Plug() { return P->RunOnThread(Request::Kind::Replug); }

std::string SimUnit::Received() const {
  std::lock_guard<std::mutex> lock(P->M);
  return P->Received.Bytes();
}

std::vector<std::string> SimUnit::ReceivedLines() const {
  std::lock_guard<std::mutex> lock(P->M);
  return P->Received.Lines();
}

std::vector<std::string> SimUnit::ReceivedLinesFrom(size_t first) const {
  std::lock_guard<std::mutex> lock(P->M);
  const std::vector<std::string>& lines = P->Received.Lines();
  if (first >= lines.size()) return {};
  return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(first),
                                  lines.end());
}

std::vector<int64_t> SimUnit::ReceivedLineTimesUs() const {
  std::lock_guard<std::mutex> lock(P->M);
  return P->Received.LineTimesUs();
}

bool SimUnit::WaitForLines(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(P->M);
  return P->Cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return P->Received.Lines().size() >= count; });
}

void SimUnit::ClearReceived() {
  std::lock_guard<std::mutex> lock(P->M);
  P->Received.Clear();
}

uint64_t SimUnit::LinesSent() const {
  std::lock_guard<std::mutex> lock(P->M);
  return P->Sent;
}

int64_t SimUnit::LastLineSentUs() const {
  std::lock_guard<std::mutex> lock(P->M);
  return P->LastSentAtUs;
}

}  // namespace trelk::sim
