// trelk-io's command line: what each input becomes, and that every bad one
// is refused with a message naming what was wrong.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Options.h"

namespace trelk::cli {
namespace {

using Args = std::vector<std::string>;

// Every row states port, device and JSON flag even when its arguments omit them, so the defaults
// (COM1, no device, plain output) are checked along with the values given. The rows also fix the
// accepted spellings: options before or after the command, and a value after a space or an equals
// sign.
TEST(OptionsTest, GoodCommandLines) {
  struct Case {
    Args In;
    Command Cmd;
    int Port;
    std::string Device;
    bool Json;
  };
  // Naming a device leaves Port at its default: the /dev/ttyUSB0 row still expects 1, so a
  // non-empty Device is what tells the two ways of choosing a unit apart.
  const Case cases[] = {
      {{"get"}, Command::Get, 1, "", false},
      {{"--port", "20", "get"}, Command::Get, 20, "", false},
      {{"--port=3", "--json", "watch"}, Command::Watch, 3, "", true},
      {{"get", "--port", "2"}, Command::Get, 2, "", false},
      {{"--device", "/dev/ttyUSB0", "set", "10000000"}, Command::Set, 1, "/dev/ttyUSB0", false},
      {{"ports", "--json"}, Command::Ports, 1, "", true},
      {{"selftest"}, Command::Selftest, 1, "", false},
  };
  for (const auto& c : cases) {
    // Puts the row's arguments into a failure's output, since the checks below are the same lines
    // for every row.
    SCOPED_TRACE(::testing::PrintToString(c.In));
    const ParseResult r = ParseArgs(c.In);
    // ASSERT leaves the whole test at the first refused row, because the option values compared
    // below are only of interest after a successful parse. The parser's own message is printed as
    // the reason.
    ASSERT_EQ(r.Outcome, ParseOutcome::Run) << r.Message;
    EXPECT_EQ(r.Options.Cmd, c.Cmd);
    EXPECT_EQ(r.Options.Port, c.Port);
    EXPECT_EQ(r.Options.Device, c.Device);
    EXPECT_EQ(r.Options.Json, c.Json);
  }
}

// One result variable is reassigned by each parse, so every group of checks refers to the latest
// ParseArgs call above it. Options set in one group must not show up in the next.
TEST(OptionsTest, CommandValuesAndDefaults) {
  ParseResult r = ParseArgs({"get"});
  EXPECT_EQ(r.Options.TimeoutMs, 1000);
  r = ParseArgs({"get", "--timeout", "250"});
  EXPECT_EQ(r.Options.TimeoutMs, 250);

  // The duration is given in seconds, with a fraction allowed, and kept in whole milliseconds: 2.5
  // becomes 2500, and 0.5 further down becomes 500.
  r = ParseArgs({"watch", "--count", "5", "--duration", "2.5"});
  ASSERT_EQ(r.Outcome, ParseOutcome::Run) << r.Message;
  EXPECT_EQ(r.Options.Count, 5);
  EXPECT_EQ(r.Options.DurationMs, 2500);

  r = ParseArgs({"record"});
  ASSERT_EQ(r.Outcome, ParseOutcome::Run) << r.Message;
  EXPECT_EQ(r.Options.Format, RecordFormat::Text);
  EXPECT_EQ(r.Options.Times, TimeStyle::Iso);
  // Times already holds Iso when no option was given, so the style alone cannot tell a default
  // from a choice. TimesGiven carries that difference: false here, true after the explicit
  // "relative" below.
  EXPECT_FALSE(r.Options.TimesGiven);
  EXPECT_EQ(r.Options.OutputPath, "");
  r = ParseArgs({"record", "--format", "vcd", "--output", "a.vcd", "--count", "3", "--duration",
                 "0.5", "--timestamps", "epoch"});
  ASSERT_EQ(r.Outcome, ParseOutcome::Run) << r.Message;
  EXPECT_EQ(r.Options.Format, RecordFormat::Vcd);
  EXPECT_EQ(r.Options.OutputPath, "a.vcd");
  EXPECT_EQ(r.Options.Count, 3);
  EXPECT_EQ(r.Options.DurationMs, 500);
  EXPECT_EQ(r.Options.Times, TimeStyle::Epoch);
  r = ParseArgs({"watch", "--timestamps", "relative"});
  EXPECT_EQ(r.Options.Times, TimeStyle::Relative);
  EXPECT_TRUE(r.Options.TimesGiven);

  // Outputs count from 1, so "3" is stored as 3 and not as an index from 0. The starting state
  // stays text, one character per channel.
  r = ParseArgs({"pulse", "3", "--ms", "250", "--from", "10000001"});
  ASSERT_EQ(r.Outcome, ParseOutcome::Run) << r.Message;
  EXPECT_EQ(r.Options.Channel, 3);
  EXPECT_EQ(r.Options.PulseMs, 250);
  EXPECT_EQ(r.Options.FromBits, "10000001");
  // Output 8 is the top of the range 1..8. Without --from the starting state is all outputs off,
  // spelled out as eight zeros and not left empty.
  r = ParseArgs({"blink", "8", "--period", "100", "--count", "4"});
  ASSERT_EQ(r.Outcome, ParseOutcome::Run) << r.Message;
  EXPECT_EQ(r.Options.Channel, 8);
  EXPECT_EQ(r.Options.PeriodMs, 100);
  EXPECT_EQ(r.Options.Count, 4);
  EXPECT_EQ(r.Options.FromBits, "00000000");
  // Only the name is checked here; the test writes no such file and looks at none of its steps.
  r = ParseArgs({"pattern", "steps.txt"});
  ASSERT_EQ(r.Outcome, ParseOutcome::Run) << r.Message;
  EXPECT_EQ(r.Options.PatternPath, "steps.txt");

  r = ParseArgs({"set", "01010101"});
  EXPECT_EQ(r.Options.Bits, "01010101");

  r = ParseArgs({"selftest"});
  EXPECT_EQ(r.Options.Pairs, DefaultPairs());
  // The comparison with DefaultPairs() would follow any change of the default list; the fixed size
  // makes a change in the number of pairs fail here.
  EXPECT_EQ(r.Options.Pairs.size(), 4u);
  EXPECT_EQ(r.Options.SettleMs, 300);
  // 0 means that no input port was named. It cannot be mistaken for a real one, as COM numbers run
  // from 1 to 20.
  EXPECT_EQ(r.Options.InPort, 0);

  // A pair is output first, then input. Channels 1 and 8 each appear twice here, but once per
  // side, which is allowed; "1:1,1:2" is refused below because output 1 repeats.
  r = ParseArgs({"selftest", "--pairs", "1:8,8:1", "--in-port", "4", "--settle", "50"});
  ASSERT_EQ(r.Outcome, ParseOutcome::Run) << r.Message;
  EXPECT_EQ(r.Options.Pairs, (std::vector<ChannelPair>{{1, 8}, {8, 1}}));
  EXPECT_EQ(r.Options.InPort, 4);
  EXPECT_EQ(r.Options.SettleMs, 50);

  // Several units: a list of COM numbers, or --device again.
  r = ParseArgs({"--port", "1,2,5", "get"});
  ASSERT_EQ(r.Outcome, ParseOutcome::Run) << r.Message;
  EXPECT_EQ(r.Options.Ports, (std::vector<int>{1, 2, 5}));
  // With several units the single-unit field holds the first of the list, here COM1 of 1, 2 and 5.
  // Device does the same for repeated --device options.
  EXPECT_EQ(r.Options.Port, 1);
  EXPECT_EQ(UnitCount(r.Options), 3u);
  r = ParseArgs({"--device", "/dev/ttyUSB0", "--device", "rfc2217://127.0.0.1:4001", "record"});
  ASSERT_EQ(r.Outcome, ParseOutcome::Run) << r.Message;
  EXPECT_EQ(r.Options.Devices,
            (std::vector<std::string>{"/dev/ttyUSB0", "rfc2217://127.0.0.1:4001"}));
  EXPECT_EQ(r.Options.Device, "/dev/ttyUSB0");
  EXPECT_EQ(UnitCount(r.Options), 2u);
  // With neither option given the count is still one, for the default COM1, not zero for an empty
  // list.
  EXPECT_EQ(UnitCount(ParseArgs({"get"}).Options), 1u);
  // A self-test takes several units as long as no separate input unit is named; the table of
  // refusals below has the same command with --in-port added.
  EXPECT_EQ(ParseArgs({"--port", "3,4", "selftest", "--report", "r.json"}).Outcome,
            ParseOutcome::Run);

  // Help needs no command, although an empty command line is refused with "no command".
  EXPECT_EQ(ParseArgs({"--help"}).Outcome, ParseOutcome::Help);
  EXPECT_EQ(ParseArgs({"get", "--help"}).Outcome, ParseOutcome::Help);
  // As trelk-check takes it.
  EXPECT_EQ(ParseArgs({"-h"}).Outcome, ParseOutcome::Help);
  EXPECT_EQ(ParseArgs({"selftest", "-h"}).Outcome, ParseOutcome::Help);
  EXPECT_EQ(ParseArgs({"--version"}).Outcome, ParseOutcome::Version);
}

// Each row needs both the Usage outcome and a message containing the given text. A bare option
// name only requires that the message mentions it; a longer text also fixes the wording or the
// range shown.
TEST(OptionsTest, BadUsageIsRefusedWithAMessage) {
  struct Case {
    Args In;
    std::string MessageHas;
  };
  // Many rows sit just outside a limit: ports 0 and 21 around 1..20, or 31536001 seconds, one more
  // than 365 days of 86400. Others depend on defaults: "selftest --in-port 1" names no output
  // unit, so the output is COM1 and collides with the input. A trailing comma counts as one more,
  // empty item, hence the empty name in the message for "1:1,".
  const Case cases[] = {
      {{}, "no command"},
      {{"flash"}, "unknown command \"flash\""},
      {{"--baud", "9600", "get"}, "unknown option --baud"},
      {{"-p", "1", "get"}, "unknown option -p"},
      {{"get", "--port"}, "--port needs a value"},
      {{"--port", "0", "get"}, "--port"},
      {{"--port", "21", "get"}, "1..20"},
      {{"--port", "-1", "get"}, "--port"},
      {{"--port", "1x", "get"}, "--port"},
      {{"--port", "", "get"}, "--port"},
      {{"--port", "2", "--device", "/dev/ttyS0", "get"}, "not both"},
      {{"--device", "", "get"}, "--device"},
      {{"--json=yes", "get"}, "takes no value"},
      {{"--json", "--json", "get"}, "twice"},
      {{"set"}, "set needs BITS"},
      {{"set", "1010"}, "bad BITS \"1010\""},
      {{"set", "101010101"}, "bad BITS"},
      {{"set", "1010101x"}, "bad BITS"},
      {{"set", "10101012"}, "bad BITS"},
      {{"set", "10101010", "more"}, "unexpected argument \"more\""},
      {{"get", "extra"}, "unexpected argument"},
      {{"get", "--timeout", "0"}, "--timeout"},
      {{"get", "--timeout", "abc"}, "--timeout"},
      {{"watch", "--timeout", "5"}, "--timeout belongs to get"},
      {{"get", "--count", "5"}, "--count belongs to watch, record and blink, not to get"},
      {{"record", "--format", "xml"}, "bad value for --format: \"xml\" (text, csv, jsonl or vcd)"},
      {{"record", "--output", ""}, "--output"},
      {{"watch", "--format", "csv"}, "--format belongs to record"},
      {{"watch", "--timestamps", "local"}, "(iso, epoch or relative)"},
      // The range, not "more than 0", where the value is past its top.
      {{"watch", "--duration", "31536001"},
       "bad value for --duration: \"31536001\" (seconds, 0.001..31536000: a year at most)"},
      {{"record", "--duration", "0"}, "(seconds, 0.001..31536000: a year at most)"},
      {{"watch", "--count", "1000000001"},
       "bad value for --count: \"1000000001\" (a count, 1..1000000000)"},
      {{"blink", "1", "--period", "100", "--count", "0"}, "(a count, 1..1000000000)"},
      {{"-hx", "get"}, "unknown option -hx"},
      {{"get", "--timestamps", "iso"}, "--timestamps belongs to watch and record"},
      {{"pulse", "--ms", "5"}, "pulse needs the output N"},
      {{"pulse", "0", "--ms", "5"}, "bad output \"0\": 1..8"},
      {{"pulse", "9", "--ms", "5"}, "bad output \"9\""},
      {{"pulse", "2"}, "pulse needs --ms MS"},
      {{"pulse", "2", "--ms", "0"}, "--ms"},
      {{"blink", "2"}, "blink needs --period MS"},
      {{"blink", "2", "--period", "1"}, "--period"},
      {{"blink", "2", "--period", "10", "--count", "0"}, "--count"},
      {{"pulse", "2", "--ms", "5", "--count", "3"}, "--count belongs to watch, record and blink"},
      {{"pulse", "2", "--ms", "5", "--from", "1x000000"}, "--from"},
      {{"pattern"}, "pattern needs FILE"},
      {{"pattern", "a", "b"}, "unexpected argument \"b\""},
      {{"set", "10000000", "--from", "00000000"}, "--from belongs to pulse, blink and pattern"},
      {{"watch", "--count", "0"}, "--count"},
      {{"watch", "--duration", "0"}, "--duration"},
      {{"watch", "--duration", "1.2.3"}, "--duration"},
      {{"watch", "--duration", "-1"}, "--duration"},
      {{"set", "10000000", "--pairs", "1:1"}, "--pairs belongs to selftest"},
      {{"selftest", "--pairs", "0:1"}, "bad pair \"0:1\""},
      {{"selftest", "--pairs", "1:9"}, "bad pair \"1:9\""},
      {{"selftest", "--pairs", "1-1"}, "bad pair"},
      {{"selftest", "--pairs", "1:1,"}, "bad pair \"\""},
      {{"selftest", "--pairs", ""}, "bad pair"},
      {{"selftest", "--pairs", "1:1,1:2"}, "output 1 is paired twice"},
      {{"selftest", "--pairs", "1:2,3:2"}, "input 2 is paired twice"},
      {{"selftest", "--in-port", "21"}, "--in-port"},
      {{"selftest", "--in-port", "2", "--in-device", "/dev/x"}, "not both"},
      {{"selftest", "--in-port", "1"}, "the input unit is the output unit"},
      {{"--port", "3", "selftest", "--in-port", "3"}, "the input unit is the output unit"},
      {{"--device", "/dev/x", "selftest", "--in-device", "/dev/x"}, "the input unit"},
      {{"selftest", "--settle", "0"}, "--settle"},
      // several units
      {{"--port", "1,1", "get"}, "COM1 is named twice in --port"},
      {{"--port", "1,,2", "get"}, "bad value for --port: \"1,,2\""},
      {{"--port", "1,2,", "get"}, "--port"},
      {{"--port", "1,21", "get"}, "1..20"},
      {{"--port", "1", "--port", "2", "get"}, "--port given twice"},
      {{"--device", "/dev/a", "--device", "/dev/a", "get"}, "--device /dev/a given twice"},
      {{"--port", "1,2", "--device", "/dev/a", "get"}, "not both"},
      {{"--port", "1,2", "set", "10000000"}, "set drives one unit"},
      {{"--device", "/dev/a", "--device", "/dev/b", "pulse", "1", "--ms", "5"},
       "pulse drives one unit"},
      {{"--port", "1,2", "blink", "1", "--period", "10"}, "blink drives one unit"},
      {{"--port", "1,2", "pattern", "p.txt"}, "pattern drives one unit"},
      {{"--port", "1,2", "selftest", "--in-port", "3"}, "--in-port/--in-device"},
      {{"--port", "1,2", "selftest", "--in-device", "/dev/x"}, "--in-port/--in-device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.In));
    const ParseResult r = ParseArgs(c.In);
    // EXPECT lets the loop go on, so one run reports every row that fails, and the message is
    // still compared when the outcome is wrong.
    EXPECT_EQ(r.Outcome, ParseOutcome::Usage);
    EXPECT_NE(r.Message.find(c.MessageHas), std::string::npos) << r.Message;
  }
}

}  // namespace
}  // namespace trelk::cli
