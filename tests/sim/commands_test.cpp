// The simulated unit's command language as tables: what each line typed on
// its standard input asks of the unit, what is refused and why, and the
// printout of what the host sent.

#include <gtest/gtest.h>

#include <string>

#include "Commands.h"

namespace trelk::sim {
namespace {

// Limits shown by the refused lines: channels end at 8, a period is above 0 and below 1000001 with
// no unit, a crossing needs two different channels, and words are in lower case. A hex byte may
// not be split by a space, so "raw 3 0" is refused while "0d0a" is two bytes.
TEST(SimCommands, EachCommandAndItsValue) {
  const LoopbackWiring none;
  const struct {
    const char* Line;
    CommandKind Kind;
  } cases[] = {
      {"", CommandKind::Nothing},
      {"quit", CommandKind::Quit},
      {"in 01101001", CommandKind::Inputs},
      {"mode flood", CommandKind::SetMode},
      {"period 50", CommandKind::Period},
      {"raw 30 31 0d0a", CommandKind::Raw},
      {"loop 1:2,3:4", CommandKind::Wiring},
      {"loop off", CommandKind::Wiring},
      {"delay 0", CommandKind::Wiring},
      {"stuck 3 1", CommandKind::Wiring},
      {"cross 2 5", CommandKind::Wiring},
      {"cross off", CommandKind::Wiring},
      {"hangup", CommandKind::HangUp},
      {"unplug", CommandKind::Unplug},
      {"replug", CommandKind::Replug},
      {"plug", CommandKind::Replug},
      // Refused, with the reason on the program's standard error.
      {"in 0110100", CommandKind::Bad},
      {"in 0110100x", CommandKind::Bad},
      {"mode loud", CommandKind::Bad},
      {"period 0", CommandKind::Bad},
      {"period -5", CommandKind::Bad},
      {"period 1000001", CommandKind::Bad},
      {"period 10ms", CommandKind::Bad},
      {"raw 3", CommandKind::Bad},
      {"raw 3 0", CommandKind::Bad},
      {"raw zz", CommandKind::Bad},
      {"raw", CommandKind::Bad},
      {"loop 1:9", CommandKind::Bad},
      {"stuck 9 1", CommandKind::Bad},
      {"stuck 3 2", CommandKind::Bad},
      {"cross 2 2", CommandKind::Bad},
      {"cross 2", CommandKind::Bad},
      {"delay -1", CommandKind::Bad},
      {"IN 01101001", CommandKind::Bad},
      {"sing", CommandKind::Bad},
  };
  for (const auto& c : cases) {
    const Command got = ParseCommand(c.Line, none);
    EXPECT_EQ(got.Kind, c.Kind) << '"' << c.Line << '"';
    // The error text is set exactly when the command is refused; an empty line is neither an error
    // nor a command.
    EXPECT_EQ(got.Kind == CommandKind::Bad, !got.Error.empty()) << '"' << c.Line << '"';
  }

  EXPECT_EQ(ParseCommand("in 01101001", none).Bits, "01101001");
  EXPECT_EQ(ParseCommand("mode nocr", none).RunMode, Mode::NoCr);
  EXPECT_EQ(ParseCommand("period 50", none).PeriodMs, 50);
  EXPECT_EQ(ParseCommand("raw 30 31 0d0a", none).Bytes, "01\r\n");
  // The length is given because the second byte is zero and would end a plain literal after one
  // byte.
  EXPECT_EQ(ParseCommand("raw FF00", none).Bytes, std::string("\xff\0", 2));
  EXPECT_NE(ParseCommand("sing", none).Error.find("sing"), std::string::npos);
}

// A wiring command changes its own part of the unit's wiring and keeps the rest.
TEST(SimCommands, WiringCommandsChangeOnePartOfTheWiring) {
  // Each part is set to something other than its cleared value, so that a command which resets a
  // part it should keep is noticed. Stuck counts from 0, so index 4 is channel 5.
  LoopbackWiring now;
  now.Enabled = true;
  now.Pairs = {{1, 1}};
  now.DelayMs = 7;
  now.Stuck[4] = '0';
  now.CrossA = 2;
  now.CrossB = 3;

  // NewWiring is a complete wiring, built from the one passed in. Each command below starts from
  // the same now, so results do not add up from one to the next.
  LoopbackWiring w = ParseCommand("loop 1:2,3:4", now).NewWiring;
  EXPECT_TRUE(w.Enabled);
  EXPECT_EQ(w.Pairs, (std::vector<std::pair<int, int>>{{1, 2}, {3, 4}}));
  EXPECT_EQ(w.DelayMs, 7);

  // Switching the loop off keeps its pairs; only Enabled changes.
  w = ParseCommand("loop off", now).NewWiring;
  EXPECT_FALSE(w.Enabled);
  EXPECT_EQ(w.Pairs, now.Pairs);

  EXPECT_EQ(ParseCommand("delay 0", now).NewWiring.DelayMs, 0);
  EXPECT_EQ(ParseCommand("delay 25", now).NewWiring.DelayMs, 25);

  // Channel 8 is index 7, and channel 5 stays stuck at 0: several channels can be stuck at once.
  // The stored value is the character '0' or '1', with '\0' for a channel that is not stuck.
  w = ParseCommand("stuck 8 1", now).NewWiring;
  EXPECT_EQ(w.Stuck[7], '1');
  EXPECT_EQ(w.Stuck[4], '0');
  EXPECT_EQ(ParseCommand("stuck 5 off", now).NewWiring.Stuck[4], '\0');

  // The two channels are kept in the order typed, not sorted. Off sets both to 0, which is no
  // channel number, and leaves the loop enabled.
  w = ParseCommand("cross 6 1", now).NewWiring;
  EXPECT_EQ(w.CrossA, 6);
  EXPECT_EQ(w.CrossB, 1);
  w = ParseCommand("cross off", now).NewWiring;
  EXPECT_EQ(w.CrossA, 0);
  EXPECT_EQ(w.CrossB, 0);
  EXPECT_TRUE(w.Enabled);
}

// Only eight digits of 0 or 1 followed by CR LF count as outputs. Any other line is printed whole
// with its line end visible, so a missing CR or a short line can be told apart. A backslash is
// doubled, which keeps a typed \x01 distinct from the byte 1.
TEST(SimCommands, PrintoutOfTheHostsLines) {
  const struct {
    std::string Line;
    const char* Printed;
  } cases[] = {
      {"00100000\r\n", "outputs 00100000"},
      {"0010000\r\n", "line 0010000\\r\\n"},
      {"00100000\n", "line 00100000\\n"},
      {"0010000x\r\n", "line 0010000x\\r\\n"},
      {std::string("a\\\x01\xff", 4), "line a\\\\\\x01\\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribeHostLine(c.Line), c.Printed) << c.Printed;
}

}  // namespace
}  // namespace trelk::sim
