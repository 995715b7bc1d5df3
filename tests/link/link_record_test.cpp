// The link's record against the simulated unit on a real pseudo-terminal:
// what the unit did and what was sent, as events, and nothing for a unit
// that repeats itself.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FailureText.h"
#include "support/LinkFixture.h"

namespace trelk::test {
namespace {

// Judges the link by its public state and the events it recorded, while a simulated unit plays the
// other end. Each test provokes a change and waits for its event before the next, which fixes the
// order and makes exact counts possible. The waits poll fresh copies of the record in real time,
// but the silence limit runs on the fixture's Clock, which a test advances by hand.
constexpr int kFastPeriodMs = 20;

std::string Text(const BitLine& bits) { return std::string(bits.begin(), bits.end()); }

class LinkRecordTest : public LinkTest {
 protected:
  std::vector<Event> Events() const { return Com->Events().CopyAll(); }
  std::string Dump() const {
    std::string s;
    for (const Event& e : Events()) {
      s += std::to_string(e.Time.MonoUs) + " " + KindKeyword(e.Kind) + " " +
           StateKeyword(e.State) + " " + ReasonKeyword(e) + " " + Text(e.Bits) + "\n";
    }
    return s;
  }
  // Waits for an event that `match` accepts; returns it (or a default one).
  template <typename Match>
  bool WaitForEvent(Match match, Event* found = nullptr) {
    // Each poll scans from the oldest event, so one recorded before the call counts too and the
    // first match wins. On a time-out `found` stays as it was.
    return WaitUntil([&] {
      for (const Event& e : Events()) {
        if (match(e)) {
          if (found != nullptr) *found = e;
          return true;
        }
      }
      return false;
    });
  }
};

TEST_F(LinkRecordTest, EdgesClicksAndTheOpenLineInTimeOrderASteadyUnitAddsNothing) {
  sim::SimUnit unit;
  unit.SetInputs("10000000");  // from its very first line
  ASSERT_TRUE(unit.Start(Dir.path(), 1, kFastPeriodMs));
  StartLink(1);
  ASSERT_TRUE(WaitOpen());
  Event normal;
  ASSERT_TRUE(WaitForEvent(
      [](const Event& e) { return e.Kind == EventKind::Line && e.State == LineState::Normal; },
      &normal));
  EXPECT_EQ(Text(normal.Bits), "10000000");

  // Only the second character changes, so a single edge is due: channel 1, counted from zero,
  // going high.
  unit.SetInputs("11000000");
  ASSERT_TRUE(WaitForEvent([](const Event& e) { return e.Kind == EventKind::Edge; }));
  Com->SetDo(2, true);
  // The open has already recorded an Output of its own, so the kind alone would match at once; the
  // source tells the click apart.
  ASSERT_TRUE(WaitForEvent([](const Event& e) { return e.Kind == EventKind::Output &&
                                                       e.Source == OutputSource::Click; }));

  // Many more lines, all alike: no event.
  const size_t held = Events().size();
  const uint64_t sent = unit.LinesSent();
  ASSERT_TRUE(WaitUntil([&] { return unit.LinesSent() >= sent + 10; }));
  const std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), held) << Dump();

  // Fatal, because the checks below index up to events[3].
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].Kind, EventKind::Output);
  EXPECT_EQ(events[0].Source, OutputSource::Open);
  EXPECT_EQ(Text(events[0].Bits), "00000000");
  EXPECT_EQ(events[1].Kind, EventKind::Line);
  EXPECT_EQ(events[2].Kind, EventKind::Edge);
  EXPECT_EQ(events[2].Channel, 1);
  EXPECT_TRUE(events[2].Level);
  EXPECT_EQ(Text(events[3].Bits), "00100000");
  // Equal times pass: is_sorted fails only where a later event has a smaller time than the one
  // before it.
  EXPECT_TRUE(std::is_sorted(events.begin(), events.end(), [](const Event& a, const Event& b) {
    return a.Time.MonoUs < b.Time.MonoUs;
  }));
  EXPECT_EQ(Com->Events().Dropped(), 0u);
}

TEST_F(LinkRecordTest, SilenceIsRecordedWhenTheWindowShowsItDownNotLater) {
  auto unit = StartUnit(1, kFastPeriodMs);
  StartLink(1);
  ASSERT_TRUE(WaitOpen());
  ASSERT_TRUE(WaitForEvent([](const Event& e) { return e.Kind == EventKind::Line; }));
  unit->SetMode(sim::SimUnit::Mode::Silent);
  // The clock stands still: however long it really takes, no down yet.
  ASSERT_TRUE(WaitUntil([&] { return unit->LinesSent() > 0; }));
  const uint64_t sent = unit->LinesSent();
  // 100 ms is five periods of this unit, so a count that stays put shows it has stopped sending.
  EXPECT_FALSE(WaitUntil([&] { return unit->LinesSent() > sent; }, 100));
  for (const Event& e : Events()) EXPECT_NE(e.State, LineState::Down);

  Clock.Advance(kSilenceLimitMs);
  ASSERT_TRUE(Com->IsLinkDown());
  Event down;
  ASSERT_TRUE(WaitForEvent(
      [](const Event& e) { return e.Kind == EventKind::Line && e.State == LineState::Down; },
      &down));
  EXPECT_STREQ(ReasonKeyword(down), "silent");

  unit->SetMode(sim::SimUnit::Mode::Normal);
  ASSERT_TRUE(WaitUntil([&] { return !Com->IsLinkDown(); }));
  // The Normal event from before the silence is still in the record; without the time comparison
  // it would match at once and prove nothing about the recovery.
  ASSERT_TRUE(WaitForEvent([&](const Event& e) {
    return e.Kind == EventKind::Line && e.State == LineState::Normal &&
           e.Time.MonoUs > down.Time.MonoUs;
  }));
}

TEST_F(LinkRecordTest, AFailedPortAndAnUnplugCarryTheirReasonOnce) {
  StartLink(3);  // nothing there
  ASSERT_TRUE(WaitUntil([&] { return Com->CurrentState() == kStateFailed; }));
  Event failed;
  // Takes a Line event in whatever state, so the check for Failed also proves that no other state
  // was recorded first.
  ASSERT_TRUE(WaitForEvent([](const Event& e) { return e.Kind == EventKind::Line; }, &failed));
  EXPECT_EQ(failed.State, LineState::Failed);
  EXPECT_STREQ(ReasonKeyword(failed), "no-device");

  auto unit = StartUnit(3, kFastPeriodMs);
  ASSERT_TRUE(WaitOpen());
  ASSERT_TRUE(WaitForEvent(
      [](const Event& e) { return e.Kind == EventKind::Line && e.State == LineState::Normal; }));
  unit->Unplug();
  Event gone;
  ASSERT_TRUE(WaitForEvent(
      [](const Event& e) { return e.Kind == EventKind::Line && e.State == LineState::Down; },
      &gone));
  EXPECT_STREQ(ReasonKeyword(gone), "alias-gone");
  ASSERT_TRUE(unit->Plug());
  ASSERT_TRUE(WaitForEvent([&](const Event& e) {
    return e.Kind == EventKind::Line && e.State == LineState::Normal &&
           e.Time.MonoUs > gone.Time.MonoUs;
  }));
  const std::vector<Event> events = Events();
  // One Failed and one Down: waiting for the missing device must add no further events.
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const Event& e) {
                            return e.Kind == EventKind::Line && e.State != LineState::Normal;
                          }),
            2);
  // One for each successful open, when the unit appears and again after it is plugged back in; the
  // failed start adds none.
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const Event& e) {
                            return e.Kind == EventKind::Output && e.Source == OutputSource::Open;
                          }),
            2);
}

// Each event carries what the link said of its port when it came: the COM n
// and the reason of its open, still told after the operator picked another
// port; the link keeps the last kLinkNotes of them, and says so of an older
// one instead of telling a newer port's.
TEST_F(LinkRecordTest, EachEventCarriesThePortAndReasonItCameWith) {
  sim::SimUnit unit;
  ASSERT_TRUE(unit.Start(Dir.path(), 1, kFastPeriodMs));
  // COM2 is no serial device, COM3 names nothing.
  ASSERT_EQ(symlink("/dev/null", (Dir.path() + "/COM2").c_str()), 0);
  const auto failed = [&] { return WaitUntil([&] { return Com->CurrentState() == kStateFailed; }); };
  StartLink(2);
  ASSERT_TRUE(failed());
  const OpenFailure com2 = Com->LastFailure();
  Com->ChangePort(1);
  ASSERT_TRUE(WaitOpen());
  unit.SetInputs("00000001");
  ASSERT_TRUE(WaitForEvent([](const Event& e) { return e.Kind == EventKind::Edge; }));
  Com->ChangePort(3);
  ASSERT_TRUE(WaitUntil([&] { return Com->LastFailure().Cause == FailureCause::NoDevice; }));
  ASSERT_TRUE(failed());
  ASSERT_NE(com2.Cause, FailureCause::NoDevice);

  std::vector<std::string> seen;
  for (const Event& e : Events()) {
    int32_t port = 0;
    OpenFailure failure;
    ASSERT_TRUE(Com->NoteOf(e.Note, port, &failure)) << Dump();
    seen.push_back(std::to_string(port) + " " + KindKeyword(e.Kind) + " " + ReasonKeyword(e));
    if (e.Kind == EventKind::Line && e.State == LineState::Failed) {
      // The reason the event's own open had, whatever the link has now.
      EXPECT_EQ(failure.Cause, e.Cause) << seen.back();
      if (port == 2) {
        EXPECT_STREQ(failure.Device, com2.Device);
      }
    }
    if (port == 1) {
      EXPECT_EQ(failure.Step, OpenStep::None) << seen.back();
    }
  }
  ASSERT_GE(seen.size(), 5u) << Dump();
  EXPECT_EQ(seen.front(), std::string("2 line ") + CauseKeyword(com2.Cause));
  EXPECT_EQ(seen[1], "1 output ");
  EXPECT_EQ(seen.back(), "3 line no-device");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "1 edge "), seen.end());

  // Ports picked anew past what the link keeps: the first note is gone,
  // told as gone.
  const uint8_t first = Events().front().Note;
  for (int i = 0; i < kLinkNotes; ++i) {
    const uint64_t before = Com->Events().Added();
    Com->ChangePort(i % 2 == 0 ? 2 : 3);
    ASSERT_TRUE(WaitUntil([&] { return Com->Events().Added() > before; }));
  }
  int32_t port = 0;
  EXPECT_FALSE(Com->NoteOf(first, port));
}

}  // namespace
}  // namespace trelk::test
