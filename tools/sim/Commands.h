#pragma once
// The language of trelk-unit-sim: the commands an operator or a test types
// on its standard input, the values its options take, and the lines it
// prints for what the host sent. Pure, so the language is a table test; the
// program only carries a parsed command out on the unit.

#include <string>

#include "Loopback.h"
#include "Traffic.h"

namespace trelk::sim {

enum class CommandKind {
  Nothing,  // an empty line
  Quit,
  Inputs,   // in BITS
  SetMode,  // mode MODE
  Period,   // period MS
  Raw,      // raw HEX
  Wiring,   // loop, delay, stuck, cross: the whole new wiring
  HangUp,
  Unplug,
  Replug,   // replug and plug
  Bad,      // malformed or unknown: Error says why
};

struct Command {
  CommandKind Kind = CommandKind::Nothing;
  std::string Word;  // the command word as typed
  std::string Rest;  // what followed it
  std::string Bits;  // Inputs
  Mode RunMode = Mode::Normal;
  int PeriodMs = 0;
  std::string Bytes;  // Raw
  LoopbackWiring NewWiring;
  std::string Error;
};

// One line of standard input (without its line end). The loopback commands
// change one part of `wiring`, the unit's wiring now, and carry the result.
Command ParseCommand(const std::string& line, const LoopbackWiring& wiring);

// 1..1000000 in decimal, nothing else.
bool ParseCount(const std::string& text, int& value);
// 0 or a count: a delay may be none.
bool ParseDelay(const std::string& text, int& value);
// "30 31 0d0a" -> "01\r\n"; spaces between bytes are optional, at least one byte.
bool ParseHex(const std::string& text, std::string& bytes);
// Input `input` (1..8) stuck at "0" or "1", or free again ("off").
bool ParseStuck(const std::string& input, const std::string& value, LoopbackWiring& wiring);
// The wires to inputs a and b (1..8, different) swapped.
bool ParseCross(const std::string& a, const std::string& b, LoopbackWiring& wiring);

// The printout of one line the host sent: "outputs BITS" for a valid output
// line, "line <bytes escaped>" for anything else.
std::string DescribeHostLine(const std::string& line);

}  // namespace trelk::sim
