#include "LinkBench.h"

#include <algorithm>
#include <cstdio>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include "Clock.h"
#include "PortNaming.h"
#include "Proc.h"
#include "TempDir.h"
#include "RsCom.h"
#include "StampClock.h"
#include "ThreadCom.h"
#include "PtyPair.h"
#include "Ser2net.h"
#include "net/PortsFile.h"
#include "Stats.h"
#include "Targets.h"

namespace trelk::bench {

namespace {

const char* TripName(Trip trip) {
  return trip == Trip::SetDo ? "SetDo → output line readable at the unit"
                             : "Input line written by the unit → GetDi shows it";
}

constexpr int kComNo = 1;
constexpr int kOpenWaitMs = 5000;
constexpr int kLineWaitMs = 1000;
constexpr int kShowWaitMs = 1000;
constexpr int kWarmUp = 20;             // samples run first and not kept
constexpr int kMaxPressGapUs = 3000;    // pause before a press: 0 .. this
// Pause before a unit's line, for the link and the plain reader alike: from
// a line right behind the last (the link still in the read after it) to one
// after the link's whole read time-out (asleep in the wait for input).
constexpr int kMaxLineGapUs = 13000;
constexpr int kCheckEveryUs = 100;      // sleep between looks at GetDi
constexpr int kUnitPeriodMs = 200;      // the unit keeps talking during the presses
constexpr int kFloorPollMs = 100;
constexpr unsigned long kFineTimerSlackNs = 1;
constexpr size_t kReadChunk = 64;
constexpr char kLineEnd[] = "\r\n";
constexpr char kIdleInputs[] = "10100101";

int64_t NowNs() { return SteadyNowNs(); }

std::string BitsOf(const std::array<bool, kBitCount>& on) {
  std::string bits(kBitCount, '0');
  for (int i = 0; i < kBitCount; ++i) bits[i] = on[i] ? '1' : '0';
  return bits;
}

// A reader with nothing of the link in it: waits in poll, takes what is
// there, and notes when a line's LF came in.
class PlainReader {
 public:
  explicit PlainReader(int fd) : Fd(fd), Worker([this] { Loop(); }) {}
  ~PlainReader() {
    Stop.store(true);
    Worker.join();
  }
  uint64_t Lines() const { return LineCount.load(); }
  int64_t LastLineNs() const { return LastNs.load(); }

 private:
  void Loop() {
    char buf[kReadChunk];
    while (!Stop.load()) {
      pollfd p{Fd, POLLIN, 0};
      if (poll(&p, 1, kFloorPollMs) <= 0) continue;
      const ssize_t n = read(Fd, buf, sizeof buf);
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') {
          LastNs.store(NowNs());
          LineCount.fetch_add(1);
        }
      }
    }
  }

  int Fd;
  std::atomic<bool> Stop{false};
  std::atomic<uint64_t> LineCount{0};
  std::atomic<int64_t> LastNs{0};
  std::thread Worker;
};

// The unit's end of a pty on COM1 of a private directory, and the link on
// the other end (open, its all-off line read), unless it is a floor run.
struct Bed {
  test::TempDir Dir;
  test::PtyPair Unit;
  StampClock Clock{std::this_thread::get_id()};
  std::unique_ptr<TCom> Link;
  test::Ser2net Server;  // between the link and the pty in a network run
  std::string Error;

  Bed(bool withLink, bool network) {
    // Sleeps of the bench end when asked, not up to 50 µs later.
    prctl(PR_SET_TIMERSLACK, kFineTimerSlackNs);
    if (!Dir.Ok() || (!Unit.Open() || !Unit.Publish(Dir.path(), "COM" + std::to_string(kComNo)))) {
      Error = "cannot make the pseudo-terminal";
      return;
    }
    if (!withLink) return;
    OwnsDeviceDir = true;
    SetSerialDeviceDir(Dir.path().c_str());
    if (network) {
      if (!Server.Start(Dir.path() + "/COM" + std::to_string(kComNo))) {
        Error = "ser2net did not start";
        return;
      }
      net::SetPortMappings({{kComNo, Server.Address(), "bench", 1}});
    }
    Link = std::make_unique<TCom>(false, kComNo, Clock);
    const SteadyTime end = Now() + std::chrono::milliseconds(kOpenWaitMs);
    while (!Link->IsPortOpen() && Now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!Link->IsPortOpen()) {
      Error = "the link did not open the port";
      return;
    }
    if (Unit.Receive(kLineBytes, kLineWaitMs) != std::string(kBitCount, '0') + kLineEnd) {
      Error = "no all-off line after the open";
    }
  }
  ~Bed() {
    Link.reset();
    if (!OwnsDeviceDir) return;  // a floor's bed beside a link's leaves them be
    net::SetPortMappings({});
    SetSerialDeviceDir(nullptr);
  }

 private:
  bool OwnsDeviceDir = false;
};

void Pause(std::mt19937& rng, int maxUs) {
  std::uniform_int_distribution<int> gap(0, maxUs);
  std::this_thread::sleep_for(std::chrono::microseconds(gap(rng)));
}

bool WriteAll(int fd, const char* bytes, size_t count) {
  return write(fd, bytes, count) == static_cast<ssize_t>(count);
}

}  // namespace

LatencyRun MeasureSetDo(int presses, unsigned seed, bool floor, bool network) {
  LatencyRun run;
  Bed bed(!floor, network);
  if (!bed.Error.empty()) {
    run.Error = bed.Error;
    return run;
  }
  std::mt19937 rng(seed);
  std::array<bool, kBitCount> wanted{};
  const std::string input = std::string(kIdleInputs) + kLineEnd;
  SteadyTime nextInput = Now();
  run.Micros.reserve(static_cast<size_t>(presses));
  for (int i = -kWarmUp; i < presses; ++i) {
    Pause(rng, kMaxPressGapUs);
    if (!floor && Now() >= nextInput) {
      bed.Unit.Send(input);
      nextInput += std::chrono::milliseconds(kUnitPeriodMs);
    }
    const int n = (i + kWarmUp) % kBitCount;
    wanted[n] = !wanted[n];
    const std::string bits = BitsOf(wanted);
    const std::string expected = bits + kLineEnd;

    SteadyTime last;
    const SteadyTime start = Now();
    if (floor) {
      // As the port writes the line: eight bytes, then CR LF.
      WriteAll(bed.Unit.SlaveFd(), bits.data(), kBitCount);
      WriteAll(bed.Unit.SlaveFd(), kLineEnd, 2);
    } else {
      bed.Link->SetDo(n, wanted[n]);
    }
    const std::string got = bed.Unit.Receive(kLineBytes, kLineWaitMs, &last);
    if (got != expected) {
      run.Error = "press " + std::to_string(i) + ": the unit got \"" + got + "\"";
      return run;
    }
    if (i >= 0) run.Micros.push_back(MicrosBetween(start, last));
  }
  return run;
}

namespace {

// One side of the GetDi trip: the link on its pty, or a plain reader of a
// pty of its own (the floor).
class GetDiSide {
 public:
  GetDiSide(bool floor, bool network, unsigned seed) : Floor(floor), Setup(!floor, network), Rng(seed) {
    if (floor && Setup.Error.empty()) Reader = std::make_unique<PlainReader>(Setup.Unit.SlaveFd());
  }
  const std::string& Error() const { return Setup.Error; }

  // The unit writes a line that changes something, after a random pause, and
  // the moment it shows is taken; false with Error set when it never does.
  bool Line(int i, double& micros) {
    int next = Shown;
    while (next == Shown) next = Pattern(Rng);  // every line must change something
    std::array<bool, kBitCount> on{};
    for (int b = 0; b < kBitCount; ++b) on[b] = (next >> b) & 1;
    const std::string line = BitsOf(on) + kLineEnd;
    Pause(Rng, kMaxLineGapUs);

    const uint64_t readerLines = Reader ? Reader->Lines() : 0;
    const int64_t startNs = NowNs();
    const SteadyTime end = Now() + std::chrono::milliseconds(kShowWaitMs);
    if (!Setup.Unit.Send(line)) {
      Setup.Error = "the unit could not write";
      return false;
    }
    // Wait, sleeping, until the line is there; the moment it arrived is the
    // reader's or the link's own note of it.
    int64_t arrivedNs = 0;
    for (;;) {
      if (Floor) {
        if (Reader->Lines() > readerLines) arrivedNs = Reader->LastLineNs();
      } else {
        bool all = true;
        for (int b = 0; b < kBitCount && all; ++b) all = Setup.Link->GetDi(b) == on[b];
        if (all) arrivedNs = Setup.Clock.LastStampNs();
      }
      if (arrivedNs != 0) break;
      if (Now() >= end) {
        Setup.Error = "line " + std::to_string(i) + " never showed";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(kCheckEveryUs));
    }
    Shown = next;
    micros = static_cast<double>(arrivedNs - startNs) / 1000.0;
    return true;
  }

 private:
  bool Floor;
  Bed Setup;
  std::unique_ptr<PlainReader> Reader;
  std::mt19937 Rng;
  std::uniform_int_distribution<int> Pattern{0, (1 << kBitCount) - 1};
  int Shown = 0;  // all off since the open
};

}  // namespace

LatencyRun MeasureGetDi(int lines, unsigned seed, bool floor, bool network) {
  LatencyRun run;
  GetDiSide side(floor, network, seed);
  run.Micros.reserve(static_cast<size_t>(lines));
  for (int i = -kWarmUp; i < lines && side.Error().empty(); ++i) {
    double micros = 0;
    if (side.Line(i, micros) && i >= 0) run.Micros.push_back(micros);
  }
  run.Error = side.Error();
  return run;
}

GetDiPair MeasureGetDiSideBySide(int lines, unsigned seed) {
  GetDiPair pair;
  GetDiSide link(false, false, seed);
  GetDiSide floor(true, false, seed);
  pair.Link.Micros.reserve(static_cast<size_t>(lines));
  pair.Floor.Micros.reserve(static_cast<size_t>(lines));
  for (int i = -kWarmUp; i < lines && link.Error().empty() && floor.Error().empty(); ++i) {
    double micros = 0;
    if (link.Line(i, micros) && i >= 0) pair.Link.Micros.push_back(micros);
    if (floor.Line(i, micros) && i >= 0) pair.Floor.Micros.push_back(micros);
  }
  pair.Link.Error = link.Error();
  pair.Floor.Error = floor.Error();
  return pair;
}

LatencyRun MeasureEdgeToRecord(int lines, unsigned seed) {
  LatencyRun run;
  Bed bed(true, false);
  if (!bed.Error.empty()) {
    run.Error = bed.Error;
    return run;
  }
  const EventRing& record = bed.Link->Events();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pattern(0, (1 << kBitCount) - 1);
  int shown = -1;  // the first line is a normal line, not edges
  run.Micros.reserve(static_cast<size_t>(lines));
  for (int i = -kWarmUp; i < lines; ++i) {
    int next = shown;
    while (next == shown) next = pattern(rng);
    std::array<bool, kBitCount> on{};
    for (int b = 0; b < kBitCount; ++b) on[b] = (next >> b) & 1;
    const std::string line = BitsOf(on) + kLineEnd;
    Pause(rng, kMaxLineGapUs);

    const uint64_t held = record.Added();
    const int64_t startNs = NowNs();
    const SteadyTime end = Now() + std::chrono::milliseconds(kShowWaitMs);
    if (!bed.Unit.Send(line)) {
      run.Error = "the unit could not write";
      return run;
    }
    while (record.Added() == held) {
      if (Now() >= end) {
        run.Error = "line " + std::to_string(i) + " never reached the record";
        return run;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(kCheckEveryUs));
    }
    std::vector<Event> events;
    uint64_t missed = 0;
    record.CopySince(held, events, 1, missed);
    shown = next;
    if (i >= 0 && !events.empty()) {
      run.Micros.push_back(static_cast<double>(events.front().Time.MonoUs * 1000 - startNs) /
                           1000.0);
    }
  }
  return run;
}

Rows LatencyRows(Trip trip, const Plan& plan) {
  const bool setDo = trip == Trip::SetDo;
  const char* name = TripName(trip);
  const double target = setDo ? kSetDoP99Us : kGetDiP99Us;
  Row median(std::string(name) + ", median", "µs");
  median.HasTarget = false;
  Row p99(std::string(name) + ", p99", "µs");
  p99.Target = target;
  Row floor(std::string(name) + ", p99 without the link (floor)", "µs");
  floor.HasTarget = false;
  double pressureLo = 100;
  double pressureHi = 0;
  std::string strays;  // runs whose p99 missed the target, with their floor
  // The machine's load while `measure` ran: its load average at the start,
  // and how much of the time some task waited for a CPU.
  struct Measured {
    LatencyRun Run;
    double Load = 0;
    double Pressure = 0;
  };
  const auto measured = [](const std::function<void(Measured&)>& measure, Measured& m) {
    m.Load = LoadAverage();
    const int64_t pressure0 = CpuPressureUs();
    const SteadyTime start = Now();
    measure(m);
    m.Pressure =
        static_cast<double>(CpuPressureUs() - pressure0) / MicrosBetween(start, Now()) * 100.0;
  };
  for (int r = 0; r < plan.Runs; ++r) {
    const unsigned seed = plan.Seed + static_cast<unsigned>(r);
    double runP99 = -1;
    double runPressure = 0;
    // The link's side, then the floor's: SetDo one after the other, GetDi
    // line by line in turn, both under the same load.
    Measured sides[2];
    if (setDo) {
      for (bool plain : {false, true}) {
        measured([&](Measured& m) { m.Run = MeasureSetDo(plan.Samples, seed, plain); },
                 sides[plain]);
      }
    } else {
      measured(
          [&](Measured& m) {
            GetDiPair pair = MeasureGetDiSideBySide(plan.Samples, seed);
            m.Run = std::move(pair.Link);
            sides[1].Run = std::move(pair.Floor);
          },
          sides[0]);
      sides[1].Load = sides[0].Load;
      sides[1].Pressure = sides[0].Pressure;
    }
    for (bool plain : {false, true}) {
      const LatencyRun& run = sides[plain].Run;
      const double load = sides[plain].Load;
      const double pressure = sides[plain].Pressure;
      if (!run.Error.empty()) {
        (plain ? floor : p99).Valid = false;
        (plain ? floor : p99).Note = run.Error;
        if (!plain) median.Valid = false;
        continue;
      }
      const Summary s = Summarize(run.Micros);
      if (!plan.DumpPrefix.empty()) {
        const std::string file = plan.DumpPrefix + (setDo ? "-setdo" : "-getdi") +
                                 (plain ? "-floor-" : "-") + std::to_string(r + 1) + ".txt";
        if (FILE* f = std::fopen(file.c_str(), "w")) {
          for (double v : run.Micros) std::fprintf(f, "%.1f\n", v);
          std::fclose(f);
        }
      }
      if (plain) {
        floor.Runs.push_back(s.P99);
        if (runP99 >= target) {
          char text[160];
          std::snprintf(text, sizeof text, "%srun %d %.0f µs (floor %.0f µs, CPU pressure %.0f %%)",
                        strays.empty() ? "" : "; ", r + 1, runP99, s.P99, runPressure);
          strays += text;
        }
      } else {
        median.Runs.push_back(s.Median);
        p99.Runs.push_back(s.P99);
        runP99 = s.P99;
        runPressure = pressure;
        pressureLo = std::min(pressureLo, pressure);
        pressureHi = std::max(pressureHi, pressure);
      }
      std::fprintf(stderr,
                   "  run %d%s: n=%zu median %.1f µs, p99 %.1f µs, max %.1f µs "
                   "(load %.2f, CPU pressure %.0f %%)\n",
                   r + 1, plain ? ", floor" : "", s.Count, s.Median, s.P99, s.Max, load, pressure);
    }
  }
  if (!p99.Runs.empty() && p99.Note.empty()) {
    char note[160];
    std::snprintf(note, sizeof note,
                  "some task waited for a CPU during %.0f–%.0f %% of the runs (/proc/pressure/cpu)",
                  pressureLo, pressureHi);
    p99.Note = note;
    if (!strays.empty()) p99.Note += "; above the target: " + strays;
  }
  return {median, p99, floor};
}

Rows NetworkLatencyRows(Trip trip, const Plan& plan) {
  const bool setDo = trip == Trip::SetDo;
  const char* name = TripName(trip);
  const double target = setDo ? kSetDoP99Us : kGetDiP99Us;
  Row median(std::string(name) + ", over RFC 2217 (ser2net, loopback), median", "µs");
  median.HasTarget = false;
  Row p99(std::string(name) + ", over RFC 2217 (ser2net, loopback), p99", "µs");
  p99.Target = target;
  for (int r = 0; r < plan.Runs; ++r) {
    const unsigned seed = plan.Seed + static_cast<unsigned>(r);
    const double load = LoadAverage();
    const LatencyRun run = setDo ? MeasureSetDo(plan.Samples, seed, false, true)
                                 : MeasureGetDi(plan.Samples, seed, false, true);
    if (!run.Error.empty()) {
      median.Valid = p99.Valid = false;
      p99.Note = run.Error;
      std::fprintf(stderr, "  run %d: %s\n", r + 1, run.Error.c_str());
      continue;
    }
    const Summary s = Summarize(run.Micros);
    median.Runs.push_back(s.Median);
    p99.Runs.push_back(s.P99);
    std::fprintf(stderr, "  run %d: n=%zu median %.1f µs, p99 %.1f µs, max %.1f µs (load %.2f)\n",
                 r + 1, s.Count, s.Median, s.P99, s.Max, load);
  }
  return {median, p99};
}

}  // namespace trelk::bench
