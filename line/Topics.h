#pragma once
// Where a bench and its units live on the broker:
//   trelk/<bench>/status, trelk/<bench>/info
//   trelk/<bench>/<port>/state, inputs, edge, outputs, dropped, error,
//   outputs/set (the one topic we take commands on), test (the Python
//   plugin's last result)
// A bench or port name is one topic level whatever it holds: every byte
// outside [A-Za-z0-9._-] becomes %XX, so a name with '/', '+', '#' or a
// NUL can neither forge a level nor read as a wildcard. Pure.

#include <string>
#include <string_view>

namespace trelk::line {

inline constexpr char kTopicPrefix[] = "trelk/";

// "%2Fdev%2FttyUSB0" from "/dev/ttyUSB0"; "" stays "" (refused by callers).
std::string EscapeLevel(std::string_view name);

// The name of a unit as trelk-io gives it: "COM3", or the path or address.
std::string ComName(int port);

struct BenchTopics {
  std::string Root;  // "trelk/<bench>/"
  std::string Status() const { return Root + "status"; }
  std::string Info() const { return Root + "info"; }
};

struct UnitTopics {
  std::string Root;  // "trelk/<bench>/<port>/"
  std::string State() const { return Root + "state"; }
  std::string Inputs() const { return Root + "inputs"; }
  std::string Edge() const { return Root + "edge"; }
  std::string Outputs() const { return Root + "outputs"; }
  std::string Dropped() const { return Root + "dropped"; }
  std::string Error() const { return Root + "error"; }
  std::string SetCommand() const { return Root + "outputs/set"; }
  std::string Test() const { return Root + "test"; }
};

// False (and nothing set) for an empty bench name.
bool MakeBenchTopics(std::string_view bench, BenchTopics& out);
// False for an empty bench or port name.
bool MakeUnitTopics(std::string_view bench, std::string_view port, UnitTopics& out);

}  // namespace trelk::line
