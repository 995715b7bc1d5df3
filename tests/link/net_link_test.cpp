// The link on a COM n that the ports file maps to ser2net on 127.0.0.1 in
// front of the simulated unit: the same promises as on a local port.

#include <gtest/gtest.h>

#include "FailureText.h"
#include "Ser2net.h"
#include "net/PortsFile.h"
#include "support/LinkFixture.h"

namespace trelk::test {
namespace {

using Lines = std::vector<std::string>;
constexpr int32_t kNetCom = 7;

class NetLinkTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    if (!Ser2net::Available()) GTEST_SKIP() << "ser2net is not installed (scripts/setup.sh)";
    Unit = StartUnit(1, 50);
    Unit->SetInputs("10010000");
    ASSERT_TRUE(Server.Start(Unit->AliasPath()));
    net::SetPortMappings({{kNetCom, Server.Address(), "test", 1}});
  }
  void TearDown() override {
    Com.reset();
    net::SetPortMappings({});
    LinkTest::TearDown();
  }

  std::unique_ptr<sim::SimUnit> Unit;
  Ser2net Server;
};

TEST_F(NetLinkTest, OpensWithTheAllOffLineAndCarriesInputsAndClicks) {
  StartLink(kNetCom);
  ASSERT_TRUE(WaitOpen()) << DescribeFailure(Com->LastFailure());
  ASSERT_TRUE(Unit->WaitForLines(1, kGenerousMs));
  EXPECT_EQ(Unit->ReceivedLines(), Lines{AllOff()});
  EXPECT_TRUE(WaitUntil([&] { return Inputs() == "10010000"; }));
  Unit->SetInputs("01100001");
  EXPECT_TRUE(WaitUntil([&] { return Inputs() == "01100001"; }));

  Com->SetDo(2, true);
  ASSERT_TRUE(Unit->WaitForLines(2, kGenerousMs));
  EXPECT_EQ(Unit->ReceivedLines().back(), "00100000\r\n");
  EXPECT_EQ(Com->LastFailure().Cause, FailureCause::None);
}

TEST_F(NetLinkTest, SilenceShowsTheLinkDownAfterTheLimit) {
  StartLink(kNetCom);
  ASSERT_TRUE(WaitOpen());
  ASSERT_TRUE(WaitUntil([&] { return Inputs() == "10010000"; }));
  Unit->SetMode(sim::Mode::Silent);
  // A line already on its way may still come: the clock starts after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int64_t last = Clock.Get();
  Clock.Set(last + kSilenceLimitMs - 1);
  EXPECT_FALSE(Com->IsLinkDown());
  Clock.Set(last + kSilenceLimitMs);
  EXPECT_TRUE(Com->IsLinkDown());
  EXPECT_TRUE(Com->IsPortOpen());
}

TEST_F(NetLinkTest, ServerKilledThenBackReopensByItself) {
  StartLink(kNetCom);
  ASSERT_TRUE(WaitOpen());
  ASSERT_TRUE(Unit->WaitForLines(1, kGenerousMs));

  Server.Kill();
  // A hang-up: the port is let go and the link says why it waits; the state
  // stays open, so the silence limit shows it down.
  ASSERT_TRUE(WaitUntil([&] { return Com->LastFailure().Cause == FailureCause::Refused; }))
      << CauseKeyword(Com->LastFailure().Cause);
  EXPECT_EQ(Com->CurrentState(), kStateOpen);
  const int64_t last = Clock.Get();
  Clock.Set(last + kSilenceLimitMs);
  EXPECT_TRUE(Com->IsLinkDown());

  Unit->SetInputs("00000011");
  ASSERT_TRUE(Server.Restart());
  ASSERT_TRUE(Unit->WaitForLines(2, kGenerousMs)) << "not reopened after the restart";
  EXPECT_EQ(Unit->ReceivedLines(), (Lines{AllOff(), AllOff()}));
  EXPECT_TRUE(WaitUntil([&] { return Inputs() == "00000011" && !Com->IsLinkDown(); }));
  EXPECT_EQ(Com->LastFailure().Cause, FailureCause::None);
}

TEST_F(NetLinkTest, ASecondUserIsInUseAndWaitsForAPick) {
  StartLink(kNetCom);
  ASSERT_TRUE(WaitOpen());
  TCom second(false, kNetCom, Clock);
  ASSERT_TRUE(WaitUntil([&] { return second.CurrentState() == kStateFailed; }));
  EXPECT_EQ(second.LastFailure().Cause, FailureCause::InUse);
  EXPECT_STREQ(CauseKeyword(second.LastFailure().Cause), "in-use");

  Com.reset();  // the first lets go; the second does not retry by itself
  EXPECT_FALSE(WaitUntil([&] { return second.IsPortOpen(); }, 700));
  second.ChangePort(kNetCom);
  EXPECT_TRUE(WaitUntil([&] { return second.IsPortOpen(); }));
}

TEST_F(NetLinkTest, APortWithoutADeviceBehindItIsWaitedFor) {
  Ser2net empty;
  ASSERT_TRUE(empty.Start(Dir.path() + "/COM9"));
  net::SetPortMappings({{8, empty.Address(), "test", 1}});
  StartLink(8);
  ASSERT_TRUE(WaitUntil([&] { return Com->LastFailure().Cause == FailureCause::NoDevice; }));
  EXPECT_FALSE(Com->IsPortOpen());
  auto late = StartUnit(9, 50);  // the server's device appears
  ASSERT_TRUE(WaitOpen()) << "not opened by itself";
  EXPECT_TRUE(late->WaitForLines(1, kGenerousMs));
}

}  // namespace
}  // namespace trelk::test
