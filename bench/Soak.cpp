#include "PortNaming.h"
#include "Soak.h"

#include <QComboBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <deque>
#include <thread>

#include "AppHost.h"
#include "Clock.h"
#include "Event.h"
#include "EventRing.h"
#include "Proc.h"
#include "TempDir.h"
#include "RsCom.h"
#include "SimUnit.h"
#include "ThreadCom.h"
#include "UnitMain.h"

namespace trelk::bench {

namespace {

constexpr int kComNo = 1;
// 8N1 puts 10 bits on the wire per byte, so a line is 100 bits: 100 / 9600 s = 10.417 ms, about 96
// lines a second.
constexpr int64_t kFullRateUs = 10417;  // one 10-byte line at 9600 baud, 8N1
constexpr int kClickEveryMs = 50;       // 20 toggles a second
constexpr int kInputsEveryMs = 100;     // the unit's inputs move on
constexpr int kSampleEveryMs = 100;
constexpr int kCheckEveryMs = 10000;
constexpr int kFirstMinuteMs = 60000;
constexpr int kOpenWaitMs = 5000;
constexpr int kDeliverWaitMs = 2000;
constexpr int kQuietMs = 300;
constexpr int kOutputModel = 1;  // output-only: all eight lamps react
constexpr char kLineEnd[] = "\r\n";

// The link's own clock with a count of the stamps its thread takes: the link
// stamps once per successful open and once per accepted input line.
class CountingClock final : public MonotonicClock {
 public:
  explicit CountingClock(std::thread::id window) : Window(window) {}
  int64_t NowMs() const override {
    // Calls from the window's thread are left out, or they would pass for input lines. Relaxed
    // order is enough for a plain count.
    if (std::this_thread::get_id() != Window) LinkStamps.fetch_add(1, std::memory_order_relaxed);
    return SteadyClock().NowMs();
  }
  uint64_t Stamps() const { return LinkStamps.load(); }

 private:
  std::thread::id Window;
  mutable std::atomic<uint64_t> LinkStamps{0};
};

std::string Pattern(unsigned value) {
  std::string bits(kBitCount, '0');
  // Bit 0 goes to the first character: 11 gives 11010000.
  for (int b = 0; b < kBitCount; ++b) bits[b] = (value >> b) & 1 ? '1' : '0';
  return bits;
}

bool WellFormed(const std::string& line) {
  // The length test comes first because compare throws when its start lies past the end of the
  // string.
  if (line.size() != kLineBytes || line.compare(kBitCount, 2, kLineEnd) != 0) return false;
  for (int b = 0; b < kBitCount; ++b) {
    if (line[b] != '0' && line[b] != '1') return false;
  }
  return true;
}

constexpr long kPageKb = 4;

struct Sample {
  long RssKb = -1;
  int Fds = -1;
  long RingKb = 0;  // the record's slots filled so far, bounded by its capacity
};

// The record's ring takes its pages only as events fill them, so the
// process grows by up to its capacity (3.2 MB) until the ring is full, and
// must not grow at all after that.
long RingKb(const EventRing& ring) {
  const uint64_t held = std::min<uint64_t>(ring.Added(), ring.Capacity());
  return static_cast<long>(held * sizeof(Event) / 1024);
}

Sample Take(const EventRing& ring) {
  return {StatusKb(getpid(), "VmRSS"), OpenFdCount(getpid()), RingKb(ring)};
}

// What the process may have grown between two samples: the pages the ring
// filled in between (and the page it was filling at each end); nothing once
// it was full at the first.
long AllowedGrowthKb(const Sample& from, const Sample& to) {
  const long ring = to.RingKb - from.RingKb;
  if (ring <= 0) return 0;
  return (ring + kPageKb - 1) / kPageKb * kPageKb + 2 * kPageKb;
}

}  // namespace

bool RunSoak(double minutes) {
  const int durationMs = static_cast<int>(minutes * 60000);
  EnsureApplication();
  test::TempDir dir;
  SetSerialDeviceDir(dir.path().c_str());
  CountingClock clock(std::this_thread::get_id());
  sim::SimUnit unit;
  unit.SetMode(sim::SimUnit::Mode::Silent);  // quiet until the counts are taken
  if (!unit.Start(dir.path(), kComNo)) {
    std::printf("soak: the simulated unit did not start\n");
    return false;
  }

  auto form = std::make_unique<TFormMain>();
  ShowExposed(*form);
  // The window's link, with a clock that counts the accepted lines.
  form->Com.reset();
  form->Com = std::make_unique<TCom>(false, kComNo, clock);
  if (!PumpUntil([&] { return form->Com->IsPortOpen(); }, kOpenWaitMs)) {
    std::printf("soak: the port did not open\n");
    return false;
  }
  Pump(kQuietMs);
  unit.ClearReceived();  // the all-off lines of the opens
  form->ComboBoxType->setCurrentIndex(kOutputModel);
  form->ComboBoxTypeChange();
  if (form->TypeNo != kOutputModel) {
    std::printf("soak: the model selector did not select output-only\n");
    return false;
  }

  const uint64_t stamps0 = clock.Stamps();
  const uint64_t sent0 = unit.LinesSent();
  unsigned inputValue = 0;
  std::string lastInputs = Pattern(inputValue);
  unit.SetInputs(lastInputs);
  unit.SetPeriodUs(kFullRateUs);
  unit.SetMode(sim::SimUnit::Mode::Normal);

  std::array<bool, kBitCount> wanted{};
  std::deque<std::string> expected;
  uint64_t clicks = 0;
  uint64_t outputsChecked = 0;
  uint64_t outputsBad = 0;
  uint64_t outputsMissing = 0;
  uint64_t outputsExtra = 0;
  uint64_t downSamples = 0;
  // Memory and descriptors at the end must equal those after the first
  // minute; a run shorter than two minutes compares with its first check.
  const int baselineMs = durationMs >= 2 * kFirstMinuteMs ? kFirstMinuteMs : kCheckEveryMs;
  Sample firstMinute;
  Sample last;
  const SteadyTime start = Now();

  // Every line the unit got must be the next one expected, whole. Called on
  // the window's thread between clicks, so no output line is under way.
  auto checkOutputs = [&] {
    if (!unit.WaitForLines(expected.size(), kDeliverWaitMs)) {
      // Counted below as missing.
    }
    const std::vector<std::string> lines = unit.ReceivedLines();
    unit.ClearReceived();
    size_t i = 0;
    for (; i < lines.size(); ++i) {
      if (i >= expected.size()) {
        ++outputsExtra;
        continue;
      }
      ++outputsChecked;
      if (!WellFormed(lines[i]) || lines[i] != expected[i]) ++outputsBad;
    }
    if (lines.size() < expected.size()) outputsMissing += expected.size() - lines.size();
    expected.clear();
  };

  QTimer click;
  QObject::connect(&click, &QTimer::timeout, [&] {
    const int n = static_cast<int>(clicks % kBitCount);
    TShape* lamps[kBitCount] = {form->ShapeDO1, form->ShapeDO2, form->ShapeDO3, form->ShapeDO4,
                                form->ShapeDO5, form->ShapeDO6, form->ShapeDO7, form->ShapeDO8};
    QTest::mouseClick(lamps[n], Qt::LeftButton);
    wanted[n] = !wanted[n];
    std::string line(kBitCount, '0');
    for (int b = 0; b < kBitCount; ++b) line[b] = wanted[b] ? '1' : '0';
    expected.push_back(line + kLineEnd);
    ++clicks;
  });
  QTimer inputs;
  QObject::connect(&inputs, &QTimer::timeout, [&] {
    inputValue = (inputValue * 37 + 11) & 0xFF;  // walks all 256 patterns
    lastInputs = Pattern(inputValue);
    unit.SetInputs(lastInputs);
  });
  QTimer sample;
  QObject::connect(&sample, &QTimer::timeout, [&] {
    if (!form->Com->IsPortOpen() || form->Com->IsLinkDown()) ++downSamples;
  });
  QTimer check;
  bool firstMinuteTaken = false;
  QObject::connect(&check, &QTimer::timeout, [&] {
    checkOutputs();
    last = Take(form->Com->Events());
    const double at = MillisBetween(start, Now()) / 1000.0;
    if (!firstMinuteTaken && at * 1000 >= baselineMs) {
      firstMinute = last;
      firstMinuteTaken = true;
    }
    std::printf(
        "soak %6.0f s: RSS %ld kB, %d fds, record %ld of %zu kB, %llu input lines accepted, "
        "%llu clicks\n",
        at, last.RssKb, last.Fds, last.RingKb, form->Com->Events().MemoryBytes() / 1024,
        static_cast<unsigned long long>(clock.Stamps() - stamps0),
        static_cast<unsigned long long>(clicks));
    std::fflush(stdout);
  });
  click.start(kClickEveryMs);
  inputs.start(kInputsEveryMs);
  sample.start(kSampleEveryMs);
  check.start(kCheckEveryMs);
  Pump(durationMs);
  click.stop();
  inputs.stop();
  sample.stop();
  check.stop();

  // Let the unit send its last inputs, then fall quiet and let the link
  // take in whatever is still on the way.
  Pump(kQuietMs);
  unit.SetMode(sim::SimUnit::Mode::Silent);
  uint64_t before = clock.Stamps();
  for (;;) {
    Pump(kQuietMs);
    const uint64_t now = clock.Stamps();
    if (now == before) break;
    before = now;
  }
  checkOutputs();
  const Sample end = Take(form->Com->Events());
  const uint64_t accepted = clock.Stamps() - stamps0;
  const uint64_t sent = unit.LinesSent() - sent0;
  std::string shown;
  for (int b = 0; b < kBitCount; ++b) shown += form->Com->GetDi(b) ? '1' : '0';
  const double seconds = MillisBetween(start, Now()) / 1000.0;

  const long grownKb = end.RssKb - firstMinute.RssKb;
  const long allowedKb = AllowedGrowthKb(firstMinute, end);
  const bool ringFull = firstMinute.RingKb == end.RingKb &&
                        end.RingKb == static_cast<long>(form->Com->Events().MemoryBytes() / 1024);
  const bool flat = firstMinuteTaken && grownKb <= allowedKb && end.Fds == firstMinute.Fds;
  const bool inputsWhole = accepted == sent && shown == lastInputs;
  const bool outputsWhole = outputsBad == 0 && outputsMissing == 0 && outputsExtra == 0 &&
                            outputsChecked == clicks;
  std::printf("\nsoak result after %.0f s\n", seconds);
  std::printf("  input lines: sent %llu (%.1f per second), accepted %llu; last inputs %s shown %s\n",
              static_cast<unsigned long long>(sent), static_cast<double>(sent) / seconds,
              static_cast<unsigned long long>(accepted), lastInputs.c_str(), shown.c_str());
  std::printf("  output lines: %llu clicks, %llu lines checked, %llu wrong, %llu missing, %llu extra\n",
              static_cast<unsigned long long>(clicks), static_cast<unsigned long long>(outputsChecked),
              static_cast<unsigned long long>(outputsBad),
              static_cast<unsigned long long>(outputsMissing),
              static_cast<unsigned long long>(outputsExtra));
  std::printf("  link down or port closed in %llu of the 10 Hz samples\n",
              static_cast<unsigned long long>(downSamples));
  std::printf("  after %d s: RSS %ld kB, %d fds; at the end: RSS %ld kB, %d fds; peak %ld kB\n",
              baselineMs / 1000, firstMinute.RssKb, firstMinute.Fds, end.RssKb, end.Fds,
              StatusKb(getpid(), "VmHWM"));
  std::printf("  record: %ld kB after %d s, %ld kB at the end (%s); RSS grew %ld kB, "
              "at most %ld kB allowed (the pages the record filled meanwhile)\n",
              firstMinute.RingKb, baselineMs / 1000, end.RingKb,
              ringFull ? "full all along: RSS must not move" : "still filling", grownKb, allowedKb);
  const bool ok = flat && inputsWhole && outputsWhole && downSamples == 0;
  std::printf("  %s: memory and descriptors %s, input lines %s, output lines %s\n",
              ok ? "PASS" : "FAIL", flat ? "flat" : "NOT flat", inputsWhole ? "whole" : "NOT whole",
              outputsWhole ? "whole" : "NOT whole");

  form.reset();
  unit.Stop();
  SetSerialDeviceDir(nullptr);
  return ok;
}

}  // namespace trelk::bench
