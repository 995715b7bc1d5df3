// The link thread on Windows, run under Wine by tests/wine against the
// simulated unit (ports passed in the environment, see rscom_win32_test.cpp).
// The driving test checks the output lines the unit received: all off after
// each open, and the one click.

#include <gtest/gtest.h>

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
