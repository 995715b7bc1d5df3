// The unit itself: its thread, the requests it carries out in order, and
// the bookkeeping of what it sent and received. The pty and its alias are in
// Pty.*, the bytes of each mode in Traffic.*.

#include "SimUnit.h"

#include <poll.h>
#include <sys/eventfd.h>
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

#include "Pty.h"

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
constexpr char kLf = '\n';

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// What callers ask of the unit's thread, carried out in the order asked.
struct Request {
  enum class Kind { Raw, HangUp, Unplug, Replug } What;
  std::string Bytes;
  uint64_t Id = 0;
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
  int WakeFd = -1;
  std::string Alias;
  std::string DeadTarget;
  std::string Slave;
  std::string InputBits = kAllOff;
  Mode CurMode = Mode::Normal;
  int64_t PeriodUs = int64_t{kDefaultPeriodMs} * 1000;
  bool PeriodChanged = false;
  std::string Rx;
  std::vector<std::string> Lines;
  std::vector<int64_t> LineTimesUs;  // when each line's LF came in, steady clock
  std::string Partial;  // bytes after the last LF
  std::deque<Request> Requests;
  uint64_t NextId = 1;
  std::map<uint64_t, bool> Results;
  uint64_t Sent = 0;
  LoopbackWiring Wiring;
  std::deque<std::pair<int64_t, std::string>> Reflections;  // (due, outputs) in order

  std::thread Worker;

  // --- Owned by the worker thread (and by Start/Stop while it is not running). ---
  Pty Port;
  std::string Out;                 // bytes being written to the master
  size_t OutPos = 0;               // how much of Out has gone
  std::deque<size_t> OutLineEnds;  // ends of valid lines in Out, in order
  std::string TxRaw;               // raw bytes waiting for Out to empty
  std::string Tail;                // last bytes queued, to keep garbage invalid
  int64_t DueUs = 0;               // when the next timed send is due
  int64_t LastTimedUs = 0;
  bool NoHost = false;  // the master said hang-up: nobody has the slave open now
  bool OnSocket = false;  // a machine's serial line: no alias, no plugging
  std::minstd_rand Rng{std::random_device{}()};

  void Wake() {
    // Caller holds M, so WakeFd cannot close underneath.
    if (WakeFd < 0) return;
    const uint64_t one = 1;
    ssize_t n;
    do {
      n = write(WakeFd, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
  }

  void DrainWake() {
    uint64_t count;
    ssize_t n;
    do {
      n = read(WakeFd, &count, sizeof count);
    } while (n < 0 && errno == EINTR);
  }

  // Queues a chunk for the master; `lineEnds` are the ends of the valid lines in it.
  void QueueOut(const std::string& chunk, const std::vector<size_t>& lineEnds) {
    const size_t base = Out.size();
    Out += chunk;
    for (size_t end : lineEnds) OutLineEnds.push_back(base + end);
    Tail += chunk;
    if (Tail.size() > kLineLength) Tail.erase(0, Tail.size() - kLineLength);
  }

  void DropOut() {
    Out.clear();
    OutPos = 0;
    OutLineEnds.clear();
    TxRaw.clear();
    Tail.clear();
  }

  // Writes what the master takes now; never waits.
  void Pump() {
    if (!Port.IsOpen()) {
      DropOut();
      return;
    }
    uint64_t completed = 0;
    while (OutPos < Out.size()) {
      const ssize_t n = write(Port.Master, Out.data() + OutPos, Out.size() - OutPos);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        // The pty is gone: nothing of this will arrive.
        Out.clear();
        OutPos = 0;
        OutLineEnds.clear();
        break;
      }
      OutPos += static_cast<size_t>(n);
      while (!OutLineEnds.empty() && OutLineEnds.front() <= OutPos) {
        OutLineEnds.pop_front();
        ++completed;
      }
    }
    if (OutPos >= Out.size()) {
      Out.clear();
      OutPos = 0;
    }
    if (completed > 0) {
      std::lock_guard<std::mutex> lock(M);
      Sent += completed;
    }
  }

  void ReadMaster() {
    std::string got;
    char buf[kReadChunk];
    for (;;) {
      const ssize_t n = read(Port.Master, buf, sizeof buf);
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
        DropOut();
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
    const int64_t readAt = NowUs();
    {
      std::lock_guard<std::mutex> lock(M);
      Rx += got;
      for (char c : got) {
        Partial.push_back(c);
        if (c == kLf) {
          NoteOutputLine(Partial);
          Lines.push_back(std::move(Partial));
          LineTimesUs.push_back(readAt);
          Partial.clear();
        }
      }
    }
    Cv.notify_all();
  }

  // Caller holds M. A valid output line reaches the inputs after the delay.
  void NoteOutputLine(const std::string& line) {
    if (!Wiring.Enabled) return;
    const std::string outputs = OutputBitsOf(line);
    if (outputs.empty()) return;
    Reflections.emplace_back(NowUs() + int64_t{Wiring.DelayMs} * 1000, outputs);
  }

  // Caller holds M. Applies the reflections that are due; returns when the
  // next one is (0: none pending).
  int64_t ApplyReflections(int64_t now) {
    while (!Reflections.empty() && Reflections.front().first <= now) {
      InputBits = ReflectOutputs(Reflections.front().second, InputBits, Wiring);
      Reflections.pop_front();
    }
    return Reflections.empty() ? 0 : Reflections.front().first;
  }

  // Queues what the unit sends on its timer in `mode`.
  void QueueTimed(Mode mode, const std::string& bits) {
    const Chunk chunk = TimedChunk(mode, bits, Tail, Rng);
    if (!chunk.Bytes.empty()) QueueOut(chunk.Bytes, chunk.LineEnds);
  }

  // The pty goes away; the alias dangles (a stale link) or, as udev does
  // on a real unplug, is removed.
  void Unplug(bool removeAlias) {
    Pump();  // what was asked for before the unplug goes first, as far as it fits
    Port.Close();
    DropOut();
    NoHost = false;
    if (removeAlias) {
      unlink(AliasSnapshot().c_str());
    } else {
      PointAlias(AliasSnapshot(), DeadTargetSnapshot());
    }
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
    DueUs = NowUs();  // a unit that comes up starts talking at once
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
    Wake();
    Cv.wait_for(lock, std::chrono::milliseconds(kRequestWaitMs),
                [&] { return !Running || Results.count(id) > 0; });
    const auto found = Results.find(id);
    if (found == Results.end()) return false;
    const bool ok = found->second;
    Results.erase(found);
    return ok;
  }

  bool Launch(const Pty& port, const std::string& alias, int periodMs);

  void Loop() {
    for (;;) {
      std::deque<Request> requests;
      Mode mode;
      std::string bits;
      int64_t period;
      bool periodChanged;
      int64_t reflectionDue;
      {
        std::lock_guard<std::mutex> lock(M);
        if (StopFlag) break;
        requests.swap(Requests);
        mode = CurMode;
        reflectionDue = ApplyReflections(NowUs());
        bits = ApplyStuck(InputBits, Wiring);
        period = PeriodUs;
        periodChanged = PeriodChanged;
        PeriodChanged = false;
      }
      DrainWake();

      for (auto& request : requests) {
        switch (request.What) {
          case Request::Kind::Raw:
            if (Port.IsOpen()) TxRaw += request.Bytes;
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

      int64_t now = NowUs();
      if (periodChanged) DueUs = LastTimedUs + period;
      if (Port.IsOpen()) {
        if (Out.empty() && !TxRaw.empty()) {
          QueueOut(TxRaw, {});
          TxRaw.clear();
        }
        const bool due = mode == Mode::Flood || now >= DueUs;
        if (due && mode != Mode::Silent) {
          // A line still stuck in a full pty means this period's line is dropped.
          if (Out.empty()) QueueTimed(mode, bits);
          LastTimedUs = now;
          DueUs += period;
          if (DueUs <= now) DueUs = now + period;  // fell behind: do not burst
        }
        Pump();
      }

      pollfd fds[2] = {{WakeFd, POLLIN, 0}, {-1, 0, 0}};
      const bool watchMaster = Port.IsOpen() && !NoHost;
      if (watchMaster) {
        fds[1].fd = Port.Master;
        fds[1].events = static_cast<short>(POLLIN | (Out.empty() ? 0 : POLLOUT));
      }
      now = NowUs();
      int64_t waitUs = int64_t{watchMaster ? kIdleWaitMs : kNoHostWaitMs} * 1000;
      if (Port.IsOpen() && mode != Mode::Silent) {
        if (mode == Mode::Flood) {
          if (Out.empty()) waitUs = 0;
        } else {
          waitUs = std::min(waitUs, std::max<int64_t>(0, DueUs - now));
        }
      }
      if (reflectionDue > 0) waitUs = std::min(waitUs, std::max<int64_t>(0, reflectionDue - now));
      const timespec timeout{static_cast<time_t>(waitUs / 1000000),
                             static_cast<long>((waitUs % 1000000) * 1000)};
      const int ready = ppoll(fds, 2, &timeout, nullptr);
      NoHost = false;  // look at the master again on the next pass
      if (ready > 0 && fds[1].fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        ReadMaster();
      }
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
  const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) return false;
  Port = port;
  OnSocket = port.Socket;
  DropOut();
  NoHost = false;
  DueUs = NowUs();
  LastTimedUs = DueUs;
  {
    std::lock_guard<std::mutex> lock(M);
    WakeFd = wake;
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
    P->Wake();
  }
  if (P->Worker.joinable()) P->Worker.join();
  // A host that wrote its line and closed just before the stop is still
  // heard: the line waits in the master, and the unit received it.
  if (P->Port.IsOpen()) P->ReadMaster();
  P->Port.Close();
  P->DropOut();
  std::string alias;
  std::string dead;
  std::string slave;
  {
    std::lock_guard<std::mutex> lock(P->M);
    CloseFd(P->WakeFd);
    alias = P->Alias;
    dead = P->DeadTarget;
    slave = P->Slave;
    P->Slave.clear();
    P->Requests.clear();
    P->Running = false;
  }
  P->Cv.notify_all();
  // Remove the alias only while it is still ours (to our pty or to the
  // unplugged marker); someone else's alias of the same name stays.
  if (alias.empty()) return;  // on a socket: no alias
  const std::string target = ReadLink(alias);
  if (!target.empty() && (target == dead || target == slave)) unlink(alias.c_str());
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
  P->Wake();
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
  P->Wake();
}

void SimUnit::SendRaw(const std::string& bytes) {
  if (bytes.empty()) return;
  std::lock_guard<std::mutex> lock(P->M);
  if (!P->Running) return;
  P->Requests.push_back({Request::Kind::Raw, bytes, 0});
  P->Wake();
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
  if (!wiring.Enabled) P->Reflections.clear();
  P->Wake();
}

LoopbackWiring SimUnit::Loopback() const {
  std::lock_guard<std::mutex> lock(P->M);
  return P->Wiring;
}

bool SimUnit::Unplug() { return P->RunOnThread(Request::Kind::Unplug); }

bool SimUnit::Plug() { return P->RunOnThread(Request::Kind::Replug); }

std::string SimUnit::Received() const {
  std::lock_guard<std::mutex> lock(P->M);
  return P->Rx;
}

std::vector<std::string> SimUnit::ReceivedLines() const {
  std::lock_guard<std::mutex> lock(P->M);
  return P->Lines;
}

std::vector<std::string> SimUnit::ReceivedLinesFrom(size_t first) const {
  std::lock_guard<std::mutex> lock(P->M);
  if (first >= P->Lines.size()) return {};
  return std::vector<std::string>(P->Lines.begin() + static_cast<std::ptrdiff_t>(first),
                                  P->Lines.end());
}

std::vector<int64_t> SimUnit::ReceivedLineTimesUs() const {
  std::lock_guard<std::mutex> lock(P->M);
  return P->LineTimesUs;
}

bool SimUnit::WaitForLines(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(P->M);
  return P->Cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return P->Lines.size() >= count; });
}

void SimUnit::ClearReceived() {
  std::lock_guard<std::mutex> lock(P->M);
  P->Rx.clear();
  P->Lines.clear();
  P->LineTimesUs.clear();
  P->Partial.clear();
}

uint64_t SimUnit::LinesSent() const {
  std::lock_guard<std::mutex> lock(P->M);
  return P->Sent;
}

}  // namespace trelk::sim
