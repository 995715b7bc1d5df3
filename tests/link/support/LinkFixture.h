#pragma once
// A link on a real pseudo-terminal with the simulated unit at the far end,
// and a clock the test moves by hand.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Clock.h"
#include "PortNaming.h"
#include "RsCom.h"
#include "SimUnit.h"
#include "TempDir.h"
#include "ThreadCom.h"
#include "Wait.h"

namespace trelk::test {

class FakeClock final : public MonotonicClock {
 public:
  int64_t NowMs() const override {
    if (HoldArmed.load() && std::this_thread::get_id() != HoldSkips && !HoldTaken.exchange(true)) {
      Holding.store(true);
      WaitUntil([&] { return HoldReleased.load(); });
    }
    return Now.load();
  }
  void Set(int64_t ms) { Now.store(ms); }
  void Advance(int64_t ms) { Now.fetch_add(ms); }
  int64_t Get() const { return Now.load(); }

  // Holds the first reading made by a thread other than the caller's (the
  // link thread's stamp at the end of an open) until ReleaseHeld(), so a
  // test acts at that very moment. Arm it before the link starts. The state
  // lives in the clock, not in the test body, because the link thread reads
  // the clock until the fixture's tear-down has joined it.
  void HoldFirstOtherReading() {
    HoldSkips = std::this_thread::get_id();
    HoldArmed.store(true);
  }
  bool WaitHeld() const {
    return WaitUntil([&] { return Holding.load(); });
  }
  void ReleaseHeld() { HoldReleased.store(true); }

 private:
  std::atomic<int64_t> Now{1'000'000};
  std::thread::id HoldSkips;
  std::atomic<bool> HoldArmed{false};
  mutable std::atomic<bool> HoldTaken{false};
  mutable std::atomic<bool> Holding{false};
  std::atomic<bool> HoldReleased{false};
};

inline std::string AllOff() { return "00000000\r\n"; }

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Dir.path().empty());
    SetSerialDeviceDir(Dir.path().c_str());
  }
  void TearDown() override {
    Clock.ReleaseHeld();  // a test that stopped early leaves no link held
    Com.reset();
    SetSerialDeviceDir("/dev");
  }

  // Starts a unit on COM<n> in the test's directory.
  std::unique_ptr<sim::SimUnit> StartUnit(int comNo, int periodMs = 200) {
    auto unit = std::make_unique<sim::SimUnit>();
    EXPECT_TRUE(unit->Start(Dir.path(), comNo, periodMs));
    return unit;
  }
  void StartLink(int portNo) { Com = std::make_unique<TCom>(false, portNo, Clock); }
  bool WaitOpen() {
    return WaitUntil([&] { return Com->IsPortOpen(); });
  }
  std::string Outputs() const {
    std::string s;
    for (int i = 0; i < kBitCount; ++i) s += Com->GetDo(i) ? '1' : '0';
    return s;
  }
  std::string Inputs() const {
    std::string s;
    for (int i = 0; i < kBitCount; ++i) s += Com->GetDi(i) ? '1' : '0';
    return s;
  }

  TempDir Dir;
  FakeClock Clock;
  std::unique_ptr<TCom> Com;
};

}  // namespace trelk::test
