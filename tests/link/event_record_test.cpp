// The record's pure parts: edges between lines, the recorder's events for a
// sequence of what the link saw, and the ring's bound.

#include <gtest/gtest.h>

#include <poll.h>

#include <string>
#include <vector>

#include "Edges.h"
#include "EventRecorder.h"
#include "EventRing.h"

namespace trelk {
namespace {

// Feeds hand-written lines and times to the edge extraction, the recorder and the ring, and
// compares what comes out. Bits and At turn short literals into a line and a time stamp, so the
// tests need no port and no waiting. The recorder tests make their calls in the order the link
// would, then read the events back from the ring with CopyAll. The ring tests track a reader by
// the total number of events added, a position that keeps its meaning after old events are
// dropped.
BitLine Bits(const std::string& text) {
  BitLine bits;
  // The leftmost character is channel 0. The text must hold at least kBitCount characters, since
  // nothing here checks its length.
  for (int i = 0; i < kBitCount; ++i) bits[i] = text[i];
  return bits;
}

// The two clocks differ by a fixed offset, so a test can tell them apart: At(40) is 40 on the
// monotonic clock and 1'700'000'000'000'040 on the wall clock.
EventTime At(int64_t us) { return {us, 1'700'000'000'000'000 + us}; }

// ---- edges between two valid lines

struct EdgeCase {
  const char* Before;
  const char* After;
  // The flag of each edge is the new level: true for 0 to 1, false for 1 to 0.
  std::vector<ChannelEdge> Edges;
};

TEST(ExtractEdges, OneEdgePerChangedChannelInChannelOrder) {
  const EdgeCase cases[] = {
      {"00000000", "00000000", {}},
      {"10110001", "10110001", {}},
      {"00000000", "10000000", {{0, true}}},
      {"10000000", "00000000", {{0, false}}},
      {"00000001", "00000000", {{7, false}}},
      {"01010101", "10101010",
       {{0, true}, {1, false}, {2, true}, {3, false}, {4, true}, {5, false}, {6, true}, {7, false}}},
      {"11110000", "11101000", {{3, false}, {4, true}}},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(std::string(c.Before) + " -> " + c.After);
    const EdgeList list = ExtractEdges(Bits(c.Before), Bits(c.After));
    // Only the first Count items are the result; whatever Items holds beyond them must not enter
    // the comparison.
    const std::vector<ChannelEdge> got(list.Items.begin(), list.Items.begin() + list.Count);
    EXPECT_EQ(got, c.Edges);
  }
}

// ---- the recorder: what the link saw -> events

class Recorder : public ::testing::Test {
 protected:
  std::vector<Event> Events() const { return Ring.CopyAll(); }
  // Larger than the number of events a recorder test produces, so none is dropped. It must stay
  // declared before Rec, which is constructed from it.
  EventRing Ring{64};
  EventRecorder Rec{Ring};
};

TEST_F(Recorder, FirstLineIsANormalLineThenEdgesOnlyForChanges) {
  Rec.Opened();
  Rec.Sent(Bits("00000000"), OutputSource::Open, At(0));
  Rec.Line(Bits("10100000"), At(10));
  Rec.Line(Bits("10100000"), At(20));  // a steady unit adds nothing
  Rec.Line(Bits("10100000"), At(30));
  // Against 10100000, channel 0 falls, channel 2 stays and channel 3 rises: two edges with the
  // same time.
  Rec.Line(Bits("00110000"), At(40));
  Rec.Line(Bits("00110000"), At(50));

  const std::vector<Event> events = Events();
  // Output, normal line and two edges. Stops here on a wrong count, because the checks below index
  // the events.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].Kind, EventKind::Output);
  EXPECT_EQ(events[0].Source, OutputSource::Open);
  EXPECT_EQ(events[1].Kind, EventKind::Line);
  EXPECT_EQ(events[1].State, LineState::Normal);
  EXPECT_EQ(events[1].Bits, Bits("10100000"));
  EXPECT_EQ(events[1].Time.MonoUs, 10);
  EXPECT_EQ(events[2].Kind, EventKind::Edge);
  EXPECT_EQ(events[2].Channel, 0);
  EXPECT_FALSE(events[2].Level);
  EXPECT_EQ(events[3].Channel, 3);
  EXPECT_TRUE(events[3].Level);
  EXPECT_EQ(events[3].Time.MonoUs, 40);
  EXPECT_EQ(events[3].Time.WallUs, At(40).WallUs);
}

TEST_F(Recorder, SilenceOnceThenNormalCarriesTheInputsAsTheyAreNow) {
  Rec.Opened();
  Rec.Line(Bits("10000000"), At(0));
  Rec.Silent(At(1000));
  Rec.Silent(At(1500));  // still the same silence
  // Compared with the line before the silence this would be two edges, on channels 0 and 1; a
  // fresh normal line is expected instead.
  Rec.Line(Bits("01000000"), At(2000));
  // The comparison base is now the first line after the silence, so only channel 7 changes.
  Rec.Line(Bits("01000001"), At(2100));

  const std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].State, LineState::Down);
  EXPECT_STREQ(ReasonKeyword(events[1]), "silent");
  EXPECT_EQ(events[2].State, LineState::Normal);
  EXPECT_EQ(events[2].Bits, Bits("01000000"));  // no edges guessed inside the silence
  EXPECT_EQ(events[3].Kind, EventKind::Edge);
  EXPECT_EQ(events[3].Channel, 7);
}

TEST_F(Recorder, FailuresOncePerStateAndCause) {
  Rec.Lost(LineState::Failed, FailureCause::NoDevice, At(0));
  Rec.Lost(LineState::Failed, FailureCause::NoDevice, At(250));  // retried: nothing new
  Rec.Lost(LineState::Failed, FailureCause::InUse, At(500));
  // Adds no event itself: the five expected below come from the other calls.
  Rec.Opened();
  Rec.Silent(At(1500));  // opened, then nothing came: down, not failed
  Rec.Line(Bits("00000000"), At(1600));
  Rec.Lost(LineState::Down, FailureCause::AliasGone, At(1700));  // unplugged while open

  const std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_STREQ(ReasonKeyword(events[0]), "no-device");
  EXPECT_STREQ(ReasonKeyword(events[1]), "in-use");
  EXPECT_EQ(events[1].State, LineState::Failed);
  EXPECT_EQ(events[2].State, LineState::Down);
  EXPECT_STREQ(ReasonKeyword(events[2]), "silent");
  // A normal line has an empty keyword, not a null pointer.
  EXPECT_STREQ(ReasonKeyword(events[3]), "");
  EXPECT_EQ(events[4].State, LineState::Down);
  EXPECT_STREQ(ReasonKeyword(events[4]), "alias-gone");
}

// ---- the ring's bound

TEST(EventRing, KeepsTheLastEventsDropsAndCountsTheOldestMemoryFixed) {
  EventRing ring(100);
  EXPECT_EQ(ring.MemoryBytes(), 100 * sizeof(Event));
  EXPECT_LE(sizeof(Event), 32u);
  for (int i = 0; i < 1000; ++i) {
    Event e;
    e.Time = At(i);
    ring.Add(e);
  }
  // Added counts dropped events too: 1000 added less 900 dropped leaves the 100 kept.
  EXPECT_EQ(ring.Added(), 1000u);
  EXPECT_EQ(ring.Dropped(), 900u);
  EXPECT_EQ(ring.Capacity(), 100u);
  EXPECT_EQ(ring.MemoryBytes(), 100 * sizeof(Event));

  const std::vector<Event> all = ring.CopyAll();
  ASSERT_EQ(all.size(), 100u);
  EXPECT_EQ(all.front().Time.MonoUs, 900);
  EXPECT_EQ(all.back().Time.MonoUs, 999);

  // A reader that fell behind learns how many it missed and goes on from
  // the oldest kept.
  std::vector<Event> out;
  uint64_t missed = 0;
  // Position 850 lies before the oldest kept event, 900, so 50 are missed. The ten copied are 900
  // to 909, and the next position is 910.
  const uint64_t next = ring.CopySince(850, out, 10, missed);
  EXPECT_EQ(missed, 50u);
  EXPECT_EQ(next, 910u);
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(out.front().Time.MonoUs, 900);

  // Up to date: nothing more.
  out.clear();
  EXPECT_EQ(ring.CopySince(1000, out, 10, missed), 1000u);
  EXPECT_TRUE(out.empty());
  // The count is set anew by each call; the 50 from the call above must not linger.
  EXPECT_EQ(missed, 0u);
}

TEST(EventRing, AReaderTakesABoundedBatchPerLock) {
  EventRing ring(3 * kEventReadBatch);
  for (size_t i = 0; i < 3 * kEventReadBatch; ++i) ring.Add(Event{});
  std::vector<Event> out;
  uint64_t missed = 0;
  // The caller allows ten batches and the ring holds three, so only the batch limit itself can
  // stop the copy at one.
  EXPECT_EQ(ring.CopySince(0, out, 10 * kEventReadBatch, missed), kEventReadBatch);
  EXPECT_EQ(out.size(), kEventReadBatch);
  EXPECT_EQ(ring.CopyAll().size(), 3 * kEventReadBatch);
}

// Whether the reader's handle is signalled now, without waiting.
bool Signalled(WakeHandle handle) {
  // A zero time-out makes poll return at once: 1 if the handle has something to report, 0 if not.
  pollfd fd{static_cast<int>(handle), POLLIN, 0};
  return poll(&fd, 1, 0) == 1;
}

TEST(EventRing, AWatchingReaderIsSignalledOnceUntilItTakesTheSignal) {
  EventRing ring(8);
  ring.Add(Event{});  // before anyone watches: nothing to signal
  const WakeHandle handle = ring.AddedSignal();
  EXPECT_FALSE(Signalled(handle));
  ring.Add(Event{});
  EXPECT_TRUE(Signalled(handle));
  ring.Add(Event{});  // still pending: the link adds no second signal
  ring.TakeAddedSignal();
  EXPECT_FALSE(Signalled(handle)) << "one signal for the two adds";
  ring.Add(Event{});
  EXPECT_TRUE(Signalled(handle)) << "an add after the take signals again";
  EXPECT_EQ(ring.AddedSignal(), handle) << "one handle for the ring's life";
}

}  // namespace
}  // namespace trelk
