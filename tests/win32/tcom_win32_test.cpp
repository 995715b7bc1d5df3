// The link thread on Windows, run under Wine by tests/wine against the
// simulated unit (ports passed in the environment, see rscom_win32_test.cpp).
// The driving test checks the output lines the unit received: all off after
// each open, and the one click.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "ThreadCom.h"
#include "Wait.h"

namespace {

using trelk::TCom;
using trelk::test::WaitUntil;

int EnvInt(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : 0;
}

std::string Inputs(const TCom& com) {
  std::string s;
  for (int i = 0; i < trelk::kBitCount; ++i) s += com.GetDi(i) ? '1' : '0';
  return s;
}

TEST(Win32Link, OpensReadsSwitchesAndChangesPort) {
  if (std::getenv("TRELK_TEST_REPLUG") != nullptr) GTEST_SKIP() << "the replug run";
  const int talking = EnvInt("TRELK_TEST_COM_TALKING");
  const int absent = EnvInt("TRELK_TEST_COM_ABSENT");
  ASSERT_GT(talking, 0) << "run through the Wine driver, which sets the ports";
  ASSERT_GT(absent, 0);

  auto com = std::make_unique<TCom>(false, talking);
  ASSERT_TRUE(WaitUntil([&] { return com->IsPortOpen(); }));
  EXPECT_TRUE(WaitUntil([&] { return Inputs(*com) == "01101001" && !com->IsLinkDown(); }));

  com->SetDo(2, true);  // output 3 on
  EXPECT_TRUE(com->GetDo(2));

  // A port without a device: the link fails and sleeps until the next pick.
  com->ChangePort(absent);
  EXPECT_TRUE(WaitUntil([&] { return com->CurrentState() == trelk::kStateFailed; }));
  EXPECT_FALSE(com->IsPortOpen());

  // The pick wakes it; the port opens again with every output off.
  com->ChangePort(talking);
  ASSERT_TRUE(WaitUntil([&] { return com->IsPortOpen(); }));
  EXPECT_FALSE(com->GetDo(2));

  // A failed link stops at once: its thread sleeps on the wake-up only.
  com->ChangePort(absent);
  EXPECT_TRUE(WaitUntil([&] { return com->CurrentState() == trelk::kStateFailed; }));
  com.reset();
}

}  // namespace

namespace {

// The unit is unplugged and plugged in again while the link is open; the
// driving test does both when this side says so on standard output.
TEST(Win32Link, ReconnectsAfterTheDeviceComesBack) {
  const int talking = EnvInt("TRELK_TEST_COM_TALKING");
  ASSERT_GT(talking, 0) << "run through the Wine driver, which sets the ports";
  if (std::getenv("TRELK_TEST_REPLUG") == nullptr) GTEST_SKIP() << "needs the replugging driver";

  TCom com(false, talking);
  ASSERT_TRUE(WaitUntil([&] { return com.IsPortOpen() && !com.IsLinkDown(); }));
  std::printf("unplug now\n");
  std::fflush(stdout);
  ASSERT_TRUE(WaitUntil([&] { return com.IsLinkDown(); }));
  std::printf("plug in now\n");
  std::fflush(stdout);
  // Back by itself, without a pick: the same COM n, tried every 250 ms.
  EXPECT_TRUE(WaitUntil([&] { return com.IsPortOpen() && !com.IsLinkDown(); }));
  com.SetDo(0, true);  // the driving test looks for it at the unit
}

}  // namespace
