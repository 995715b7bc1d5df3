#pragma once
// trelk-io's commands against one simulated unit on COM1, as data: the
// unit's set-up, the command line, and what must come of it. A runner on
// another platform drives its own trelk-io and simulated unit with the same
// table; nothing here knows how a unit is started or a program run.

#include <string>
#include <vector>

namespace trelk::test {

// What the unit does while the command runs (the simulated unit's own words).
struct UnitSetup {
  std::string Inputs = "00000000";
  std::string Mode = "normal";
  std::string Loop;   // "1:1,2:2": outputs wired back onto inputs; "" none
  std::string Stuck;  // "2=0": input 2 stuck at 0; "" none
  std::string Cross;  // "1,2": the wires to inputs 1 and 2 swapped; "" none
  int PeriodUs = 0;   // the unit's timer once started; 0: the runner's own period
};

inline UnitSetup Sending(const std::string& inputs, const std::string& mode = "normal") {
  UnitSetup setup;
  setup.Inputs = inputs;
  setup.Mode = mode;
  return setup;
}

// Bytes that never make a line, sent so often that the port is seldom quiet
// for a read's time-out: a command must still keep its deadline.
constexpr int kStreamPeriodUs = 20;
inline UnitSetup Streaming(const std::string& mode) {
  UnitSetup setup = Sending("00000000", mode);
  setup.PeriodUs = kStreamPeriodUs;
  return setup;
}

inline const std::string kGoodLoop = "1:1,2:2,3:3,4:4";

// The mixed model on its harness, with a fault or none.
inline UnitSetup Looped(const std::string& stuck = "", const std::string& cross = "") {
  UnitSetup setup;
  setup.Loop = kGoodLoop;
  setup.Stuck = stuck;
  setup.Cross = cross;
  return setup;
}

struct IoScenario {
  std::string Name;
  UnitSetup Unit;
  std::vector<std::string> Args;  // after the program name
  int Exit = 0;
  std::string OutHas;        // standard output contains this ("" anything)
  std::string ErrHas;        // standard error contains this ("" anything)
  int LinesAtUnit = -1;      // exactly this many lines reach the unit (-1 any)
  std::string LastAtUnit;    // the last line the unit received, CR LF included ("" any)
};

constexpr char kAllOffLine[] = "00000000\r\n";

inline std::vector<IoScenario> IoScenarios() {
  const UnitSetup reading = Sending("10100001");
  const UnitSetup silent = Sending("00000000", "silent");
  const UnitSetup garbage = Sending("00000000", "garbage");
  const UnitSetup loop = Looped();
  return {
      // get: the inputs, nothing sent
      {"GetPrintsTheInputs", reading, {"get"}, 0, "10100001\n", "", 0, ""},
      {"GetAsJson", reading, {"--json", "get"}, 0, "\"inputs\":\"10100001\"", "", 0, ""},
      {"GetOnASilentUnit", silent, {"get", "--timeout", "300"}, 3, "", "no valid line", 0, ""},
      {"GetOnGarbage", garbage, {"get", "--timeout", "300"}, 3, "", "no valid line", 0, ""},
      {"GetOnAGarbageStream", Streaming("garbage"), {"get", "--timeout", "500"}, 3, "",
       "no valid line", 0, ""},
      {"GetWithNoDevice", reading, {"--port", "5", "get"}, 2, "", "COM5", 0, ""},
      // set: exactly the one line asked for
      {"SetSendsOneLine", reading, {"set", "10000001"}, 0, "", "", 1, "10000001\r\n"},
      {"SetAsJson", reading, {"--json", "set", "01000000"}, 0, "\"outputs\":\"01000000\"", "", 1,
       "01000000\r\n"},
      // bad usage: refused before anything is sent
      {"SetShortBits", reading, {"set", "1010"}, 64, "", "BITS", 0, ""},
      {"SetBitsNotBinary", reading, {"set", "1010102x"}, 64, "", "BITS", 0, ""},
      {"PortOutOfRange", reading, {"--port", "21", "set", "10000000"}, 64, "", "--port", 0, ""},
      {"SetOnSeveralUnits", reading, {"--port", "1,2", "set", "10000000"}, 64, "",
       "set drives one unit", 0, ""},
      {"UnknownOption", reading, {"--baud", "9600", "get"}, 64, "", "--baud", 0, ""},
      {"PairRepeated", loop, {"selftest", "--pairs", "1:1,1:2"}, 64, "", "twice", 0, ""},
      {"PairOutOfRange", loop, {"selftest", "--pairs", "1:9"}, 64, "", "1:9", 0, ""},
      // watch: the first line, nothing sent
      {"WatchFirstLine", reading, {"watch", "--count", "1"}, 0, "first", "", 0, ""},
      {"WatchDownOnSilence", silent, {"watch", "--count", "1"}, 0, "down", "", 0, ""},
      {"WatchDownOnAGarbageStream", Streaming("garbage"), {"watch", "--count", "1"}, 0, "down",
       "", 0, ""},
      {"WatchJson", reading, {"--json", "watch", "--count", "1"}, 0,
       "\"event\":\"first\",\"line\":\"normal\",\"inputs\":\"10100001\"", "", 0, ""},
      // selftest on a loopback harness
      {"SelftestPasses", loop, {"selftest"}, 0, "PASS\n", "", -1, kAllOffLine},
      {"SelftestStuckOff", Looped("2=0"), {"selftest"}, 1,
       "input 2 stayed off", "", -1, kAllOffLine},
      {"SelftestStuckOn", Looped("3=1"), {"selftest"}, 1,
       "input 3 on", "", -1, kAllOffLine},
      {"SelftestCrossed", Looped("", "1,2"), {"selftest"}, 1,
       "input 1 stayed off; input 2 on", "", -1, kAllOffLine},
      {"SelftestWireOnUnpairedInput", Looped("", "4,5"), {"selftest"},
       1, "input 4 stayed off; input 5 changed", "", -1, kAllOffLine},
      {"SelftestSilentUnit", silent, {"selftest"}, 3, "FAIL", "no valid line", -1, kAllOffLine},
      {"SelftestOnAGarbageStream", Streaming("garbage"), {"selftest", "--settle", "100"}, 3,
       "FAIL", "no valid line", -1, kAllOffLine},
      {"SelftestJson", loop, {"--json", "selftest", "--pairs", "1:1"}, 0, "\"result\":\"PASS\"", "",
       -1, kAllOffLine},
  };
}

}  // namespace trelk::test
