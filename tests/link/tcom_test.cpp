// The link against the simulated unit on a real pseudo-terminal.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/LinkFixture.h"

namespace trelk::test {
namespace {

using Lines = std::vector<std::string>;

TEST_F(LinkTest, OpenSendsTheAllOffLineAndShowsTheUnitsInputs) {
  auto unit = StartUnit(1);
  unit->SetInputs("01101001");
  StartLink(1);
  ASSERT_TRUE(WaitOpen());
  ASSERT_TRUE(unit->WaitForLines(1, kGenerousMs));
  EXPECT_EQ(unit->ReceivedLines(), Lines{AllOff()});
  ASSERT_TRUE(WaitUntil([&] { return Inputs() == "01101001"; })) << Inputs();
  EXPECT_EQ(Outputs(), "00000000");
  EXPECT_FALSE(Com->IsLinkDown());
}

TEST_F(LinkTest, AUnitByItsPathTakesAllOutputsInOneLineRecordedAsACommand) {
  auto unit = StartUnit(1);
  unit->SetInputs("00000011");
  Com = std::make_unique<TCom>(false, unit->AliasPath(), Clock);
  ASSERT_TRUE(WaitOpen());
  ASSERT_TRUE(WaitUntil([&] { return Inputs() == "00000011"; }));
  ASSERT_TRUE(Com->SetOutputs({'1', '0', '1', '0', '0', '0', '0', '1'}, OutputSource::Command));
  ASSERT_TRUE(unit->WaitForLines(2, kGenerousMs));
  EXPECT_EQ(unit->ReceivedLines(), (Lines{AllOff(), "10100001\r\n"}));
  EXPECT_EQ(Outputs(), "10100001");
  const std::vector<Event> events = Com->Events().CopyAll();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().Kind, EventKind::Output);
  EXPECT_EQ(events.back().Source, OutputSource::Command);
  // Unplugged: refused, nothing sent; back by itself on the same path.
  ASSERT_TRUE(unit->Unplug());
  ASSERT_TRUE(WaitUntil([&] {
    return !Com->SetOutputs({'1', '1', '1', '1', '1', '1', '1', '1'}, OutputSource::Command) &&
           Com->LastFailure().Cause != FailureCause::None;
  }));
  const size_t before = unit->ReceivedLines().size();
  ASSERT_TRUE(unit->Plug());
  ASSERT_TRUE(unit->WaitForLines(before + 1, kGenerousMs));
  EXPECT_EQ(unit->ReceivedLines().back(), AllOff());
}

TEST_F(LinkTest, IndexesOutsideTheEightChannelsReadFalseAndSendNothing) {
  auto unit = StartUnit(1);
  unit->SetInputs("11111111");
  StartLink(1);
  ASSERT_TRUE(WaitOpen());
  ASSERT_TRUE(WaitUntil([&] { return Inputs() == "11111111"; }));
  ASSERT_TRUE(unit->WaitForLines(1, kGenerousMs));

  for (int n : {-1, 8, 1000}) {
    EXPECT_FALSE(Com->GetDi(n)) << n;
    Com->SetDo(n, true);
    EXPECT_FALSE(Com->GetDo(n)) << n;
  }
  // The next line the unit gets is this one: the calls above sent nothing.
  Com->SetDo(0, true);
  ASSERT_TRUE(unit->WaitForLines(2, kGenerousMs));
  EXPECT_EQ(unit->ReceivedLines(), (Lines{AllOff(), "10000000\r\n"}));
}

TEST_F(LinkTest, SetDoSendsTheWholeLineOnEveryCallAsTenBytes) {
  auto unit = StartUnit(1);
  StartLink(1);
  ASSERT_TRUE(WaitOpen());
  Com->SetDo(3, true);
  Com->SetDo(3, true);  // unchanged, sent again
  Com->SetDo(7, true);
  Com->SetDo(3, false);
  ASSERT_TRUE(unit->WaitForLines(5, kGenerousMs));
  EXPECT_EQ(unit->Received(),
            AllOff() + "00010000\r\n" + "00010000\r\n" + "00010001\r\n" + "00000001\r\n");
  EXPECT_EQ(Outputs(), "00000001");
}

// A click at the very moment the state turns open is sent by the clicker or
// by the link thread's look for clicks made during the open, never by both.
// The moment is nanoseconds wide, so the test opens many times and clicks
// as soon as it sees the state open.
TEST_F(LinkTest, AClickAsThePortOpensIsSentOnce) {
  constexpr int kOpens = 200;
  auto unit = StartUnit(1);
  StartLink(1);
  Lines expected;
  for (int i = 0; i < kOpens; ++i) {
    if (i > 0) Com->ChangePort(1);
    while (!Com->IsPortOpen()) {
      // No sleep: the click must land next to the state's change.
    }
    Com->SetDo(i % kBitCount, true);
    std::string click(kBitCount, '0');
    click[i % kBitCount] = '1';
    expected.push_back(AllOff());
    expected.push_back(click + "\r\n");
    ASSERT_TRUE(unit->WaitForLines(expected.size(), kGenerousMs)) << "open " << i;
  }
  // One more open: a second copy of the last click would come before its
  // all-off line.
  Com->ChangePort(1);
  expected.push_back(AllOff());
  ASSERT_TRUE(unit->WaitForLines(expected.size(), kGenerousMs));
  ASSERT_TRUE(WaitOpen());
  EXPECT_EQ(unit->ReceivedLines().size(), expected.size()) << "a click sent twice";
  EXPECT_EQ(unit->ReceivedLines(), expected);
}

TEST_F(LinkTest, OutputsSetWhileThePortFailedAreDroppedByTheNextOpen) {
  StartLink(2);  // nothing behind COM2 yet
  ASSERT_TRUE(WaitUntil([&] { return Com->CurrentState() == kStateFailed; }));
  EXPECT_FALSE(Com->IsPortOpen());
  Com->SetDo(0, true);
  EXPECT_TRUE(Com->GetDo(0));

  auto unit = StartUnit(2);
  Com->ChangePort(2);
  ASSERT_TRUE(WaitOpen());
  EXPECT_FALSE(Com->GetDo(0));
  ASSERT_TRUE(unit->WaitForLines(1, kGenerousMs));
  // The unit's arrival may open the port by itself before the pick reopens
  // it: one all-off line or two, never the stored output.
  for (const std::string& line : unit->ReceivedLines()) EXPECT_EQ(line, AllOff());
}

TEST_F(LinkTest, ChangePortToTheOpenPortReopensWithOutputsOff) {
  auto unit = StartUnit(1);
  StartLink(1);
  ASSERT_TRUE(WaitOpen());
  Com->SetDo(2, true);
  ASSERT_TRUE(unit->WaitForLines(2, kGenerousMs));

  Com->ChangePort(1);
  EXPECT_FALSE(Com->IsPortOpen());
  ASSERT_TRUE(unit->WaitForLines(3, kGenerousMs));
  ASSERT_TRUE(WaitOpen());
  EXPECT_EQ(unit->ReceivedLines(), (Lines{AllOff(), "00100000\r\n", AllOff()}));
  EXPECT_EQ(Outputs(), "00000000");
}

TEST_F(LinkTest, SilenceCountsFromTheOpenToTheMillisecond) {
  auto unit = StartUnit(1);
  unit->SetMode(sim::SimUnit::Mode::Silent);
  StartLink(1);
  ASSERT_TRUE(WaitOpen());

  // The fake clock stood still, so the open was stamped with its time.
  Clock.Advance(kSilenceLimitMs - 1);
  EXPECT_FALSE(Com->IsLinkDown());
  Clock.Advance(1);
  EXPECT_TRUE(Com->IsLinkDown());
  Clock.Advance(int64_t{10} * 24 * 3600 * 1000);  // ten days
  EXPECT_TRUE(Com->IsLinkDown());

  unit->SetMode(sim::SimUnit::Mode::Normal);  // a valid line restamps
  EXPECT_TRUE(WaitUntil([&] { return !Com->IsLinkDown(); }));
  Clock.Advance(kSilenceLimitMs - 1);
  EXPECT_FALSE(Com->IsLinkDown());
}

TEST_F(LinkTest, OnlyValidLinesRestampTheSilence) {
  auto unit = StartUnit(1);
  unit->SetMode(sim::SimUnit::Mode::Silent);
  StartLink(1);
  ASSERT_TRUE(WaitOpen());
  Clock.Advance(kSilenceLimitMs);
  ASSERT_TRUE(Com->IsLinkDown());

  for (auto mode : {sim::SimUnit::Mode::Garbage, sim::SimUnit::Mode::Overlong,
                    sim::SimUnit::Mode::NoCr}) {
    unit->SetMode(mode);
    unit->SendRaw("0110100\r\n" "01101001\n" "0112\r\n");
    // A valid line behind the bad ones shows they were all read, and that
    // they left nothing behind that spoils it.
    unit->SendRaw("\n00000001\r\n");
    ASSERT_TRUE(WaitUntil([&] { return Inputs() == "00000001"; }));
    EXPECT_FALSE(Com->IsLinkDown());
    Clock.Advance(kSilenceLimitMs);
    EXPECT_TRUE(Com->IsLinkDown());
    unit->SendRaw("\n00000000\r\n");
    ASSERT_TRUE(WaitUntil([&] { return Inputs() == "00000000"; }));
    Clock.Advance(kSilenceLimitMs);
  }
}

// A port change that arrives while the link thread is finishing an open must
// still move the link to the new port.
TEST_F(LinkTest, PortChangeDuringAnOpenIsNotLost) {
  auto unit1 = StartUnit(1);
  auto unit2 = StartUnit(2);
  // The link thread's first clock reading is the stamp at the end of an open.
  Clock.HoldFirstOtherReading();
  StartLink(1);
  ASSERT_TRUE(Clock.WaitHeld());
  // The all-off line went out before that stamp. Let the unit take it while
  // the link is held: a pseudo-terminal drops what its far end has not read
  // when the port closes for the change.
  ASSERT_TRUE(unit1->WaitForLines(1, kGenerousMs));
  Com->ChangePort(2);
  Clock.ReleaseHeld();

  ASSERT_TRUE(unit2->WaitForLines(1, kGenerousMs)) << "the new port was never opened";
  ASSERT_TRUE(WaitOpen());
  EXPECT_EQ(Com->CurrentPort(), 2);
  EXPECT_EQ(unit2->ReceivedLines(), Lines{AllOff()});
  EXPECT_EQ(unit1->ReceivedLines(), Lines{AllOff()});
}

TEST_F(LinkTest, UnitStreamingWithoutPauseDoesNotHoldOffAPortChange) {
  auto flooding = StartUnit(1);
  flooding->SetInputs("11111111");
  flooding->SetMode(sim::SimUnit::Mode::Flood);
  auto quiet = StartUnit(2);
  quiet->SetInputs("00000011");
  StartLink(1);
  ASSERT_TRUE(WaitOpen());
  ASSERT_TRUE(WaitUntil([&] { return Inputs() == "11111111"; }));

  Com->ChangePort(2);
  ASSERT_TRUE(quiet->WaitForLines(1, kGenerousMs));
  EXPECT_TRUE(WaitUntil([&] { return Com->IsPortOpen() && Inputs() == "00000011"; }));
}

// A writer of its own (serve's commands): each line waits until it has
// left; a line that takes nothing is told as timed out, not as a port that
// is not open. Finish then writes the last line after everything else, and
// nothing after it; a line it cannot write is told.
TEST_F(LinkTest, CarriedLinesTellWhyTheyFailedAndFinishSendsTheLastLineLast) {
  using Result = TCom::OutputResult;
  auto unit = StartUnit(1);
  StartLink(1);
  ASSERT_TRUE(WaitOpen());
  ASSERT_TRUE(unit->WaitForLines(1, kGenerousMs));
  const BitLine on{'1', '0', '0', '0', '0', '0', '0', '1'};
  EXPECT_EQ(Com->CarryOutputs(on, OutputSource::Command, 250), Result::Sent);
  ASSERT_TRUE(unit->WaitForLines(2, kGenerousMs));
  EXPECT_EQ(unit->ReceivedLines().back(), "10000001\r\n");

  // The far end stops reading: the pty fills (some 2000 lines), then the
  // line takes nothing.
  unit->PauseReading(true);
  Result last = Result::Sent;
  for (int i = 0; i < 20000 && last == Result::Sent; ++i) {
    last = Com->CarryOutputs(on, OutputSource::Command, 250);
  }
  EXPECT_EQ(last, Result::TimedOut);
  EXPECT_TRUE(Com->IsPortOpen());
  const BitLine allOff{'0', '0', '0', '0', '0', '0', '0', '0'};
  EXPECT_EQ(Com->Finish(&allOff, 250), Result::TimedOut);
  // Finished: nothing more goes, whoever asks.
  EXPECT_EQ(Com->CarryOutputs(on, OutputSource::Command, 250), Result::NotOpen);
  EXPECT_FALSE(Com->SetOutputs(on, OutputSource::Command));
  Com.reset();

  // A unit that reads at the line's pace: the last line is the finish's,
  // kept through the close until it has left.
  auto paced = StartUnit(2);
  paced->SetReadPaceUs(1042);
  StartLink(2);
  ASSERT_TRUE(WaitOpen());
  ASSERT_TRUE(paced->WaitForLines(1, kGenerousMs));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Com->CarryOutputs(on, OutputSource::Command, 250), Result::Sent);
  EXPECT_EQ(Com->Finish(&allOff, 250), Result::Sent);
  Com->SetDo(3, true);
  ASSERT_TRUE(WaitUntil([&] { return paced->ReceivedLines().back() == AllOff(); }));
  paced->Stop();
  EXPECT_EQ(paced->ReceivedLines().size(), 7u);
  EXPECT_EQ(paced->ReceivedLines().back(), AllOff());

  // A unit that went away: the last line cannot reach it, and Finish says so.
  auto gone = StartUnit(3);
  StartLink(3);
  ASSERT_TRUE(WaitOpen());
  ASSERT_TRUE(gone->HangUp());
  ASSERT_TRUE(WaitUntil([&] { return Com->CarryOutputs(on, OutputSource::Command, 250) != Result::Sent; }));
  EXPECT_NE(Com->Finish(&allOff, 250), Result::Sent);
}

enum class Before { Failed, OpenQuiet, OpenFlooded };

class LinkTeardown : public LinkTest, public ::testing::WithParamInterface<Before> {};

TEST_P(LinkTeardown, DestructorStopsTheThreadAndFreesThePort) {
  std::unique_ptr<sim::SimUnit> unit;
  if (GetParam() == Before::Failed) {
    StartLink(1);
    ASSERT_TRUE(WaitUntil([&] { return Com->CurrentState() == kStateFailed; }));
  } else {
    unit = StartUnit(1);
    if (GetParam() == Before::OpenFlooded) unit->SetMode(sim::SimUnit::Mode::Flood);
    StartLink(1);
    ASSERT_TRUE(WaitOpen());
    ASSERT_TRUE(unit->WaitForLines(1, kGenerousMs));
  }
  auto done = std::async(std::launch::async, [&] { Com.reset(); });
  ASSERT_EQ(done.wait_for(std::chrono::milliseconds(kGenerousMs)), std::future_status::ready)
      << "the destructor did not return";
  if (unit) {
    CCRsCom again;
    EXPECT_EQ(again.Open(1, kUnitLine), kOpenOk)
        << "the port is still held";
    EXPECT_EQ(unit->ReceivedLines(), Lines{AllOff()}) << "nothing is sent at the end";
  }
}

INSTANTIATE_TEST_SUITE_P(States, LinkTeardown,
                         ::testing::Values(Before::Failed, Before::OpenQuiet, Before::OpenFlooded));

}  // namespace
}  // namespace trelk::test
