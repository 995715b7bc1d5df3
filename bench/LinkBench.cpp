#include "LinkBench.h"

#include <array>
#include <memory>
#include <random>
#include <thread>

#include "Proc.h"
#include "RsCom.h"
#include "ThreadCom.h"
#include "UnitPty.h"

namespace trelk::bench {

namespace {

constexpr int kComNo = 1;
constexpr int kOpenWaitMs = 5000;
constexpr int kLineWaitMs = 1000;
constexpr int kShowWaitMs = 1000;
constexpr int kWarmUp = 20;                // samples run first and not kept
constexpr int kMaxPressGapUs = 3000;       // pause before a press: 0 .. this
constexpr int kMaxLineGapUs = 13000;       // covers a whole read time-out and pass
constexpr int kUnitPeriodMs = 200;         // the unit keeps talking during the presses
constexpr size_t kLineBytes = kBitCount + 2;
constexpr char kLineEnd[] = "\r\n";
constexpr char kIdleInputs[] = "10100101";

std::string BitsOf(const std::array<bool, kBitCount>& on) {
  std::string bits(kBitCount, '0');
  for (int i = 0; i < kBitCount; ++i) bits[i] = on[i] ? '1' : '0';
  return bits;
}

// The link on COM1 of a private directory, open, with the all-off line read.
struct Bed {
  TempDir Dir;
  UnitPty Unit;
  std::unique_ptr<TCom> Link;
  std::string Error;

  Bed() {
    if (!Dir.Ok() || !Unit.Open(Dir.Path(), kComNo)) {
      Error = "cannot make the pseudo-terminal";
      return;
    }
    SetSerialDeviceDir(Dir.Path().c_str());
    Link = std::make_unique<TCom>(false, kComNo);
    const SteadyTime end = Now() + std::chrono::milliseconds(kOpenWaitMs);
    while (!Link->IsPortOpen() && Now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!Link->IsPortOpen()) {
      Error = "the link did not open the port";
      return;
    }
    if (Unit.Read(kLineBytes, kLineWaitMs) != std::string(kBitCount, '0') + kLineEnd) {
      Error = "no all-off line after the open";
    }
  }
  ~Bed() {
    Link.reset();
    SetSerialDeviceDir(nullptr);
  }
};

void Pause(std::mt19937& rng, int maxUs) {
  std::uniform_int_distribution<int> gap(0, maxUs);
  std::this_thread::sleep_for(std::chrono::microseconds(gap(rng)));
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

LatencyRun MeasureSetDo(int presses, unsigned seed) {
  LatencyRun run;
  Bed bed;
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
    if (Now() >= nextInput) {
      bed.Unit.Write(input);
      nextInput += std::chrono::milliseconds(kUnitPeriodMs);
    }
    const int n = (i + kWarmUp) % kBitCount;
    wanted[n] = !wanted[n];
    const std::string expected = BitsOf(wanted) + kLineEnd;

    SteadyTime last;
    const SteadyTime start = Now();
    bed.Link->SetDo(n, wanted[n]);
    const std::string got = bed.Unit.Read(kLineBytes, kLineWaitMs, &last);
    if (got != expected) {
      run.Error = "press " + std::to_string(i) + ": the unit got \"" + got + "\"";
      return run;
    }
    if (i >= 0) run.Micros.push_back(MicrosBetween(start, last));
  }
  return run;
}

LatencyRun MeasureGetDi(int lines, unsigned seed) {
  LatencyRun run;
  Bed bed;
  if (!bed.Error.empty()) {
    run.Error = bed.Error;
    return run;
  }
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pattern(0, (1 << kBitCount) - 1);
  int shown = 0;  // all off since the open
  run.Micros.reserve(static_cast<size_t>(lines));
  for (int i = -kWarmUp; i < lines; ++i) {
    int next = shown;
    while (next == shown) next = pattern(rng);  // every line must change something
    std::array<bool, kBitCount> on{};
    for (int b = 0; b < kBitCount; ++b) on[b] = (next >> b) & 1;
    const std::string line = BitsOf(on) + kLineEnd;
    Pause(rng, kMaxLineGapUs);

    const SteadyTime start = Now();
    const SteadyTime end = start + std::chrono::milliseconds(kShowWaitMs);
    if (!bed.Unit.Write(line)) {
      run.Error = "the unit could not write";
      return run;
    }
    SteadyTime seen;
    for (;;) {
      bool all = true;
      for (int b = 0; b < kBitCount && all; ++b) all = bed.Link->GetDi(b) == on[b];
      seen = Now();
      if (all) break;
      if (seen >= end) {
        run.Error = "line " + std::to_string(i) + " never showed";
        return run;
      }
      CpuRelax();
    }
    shown = next;
    if (i >= 0) run.Micros.push_back(MicrosBetween(start, seen));
  }
  return run;
}

}  // namespace trelk::bench
