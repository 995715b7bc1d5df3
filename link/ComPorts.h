#pragma once
// The COM ports for trelk-io's port table: COM1 to COM20 as in the window,
// and any higher COM<n> Windows has a DOS device name for, each with the
// device it names. Windows tells no holder of a port to an ordinary user; a
// port someone holds shows as in use. Windows only (win32/ComPorts.cpp): the
// link's public platform header for trelk-io's ports table, beside naming.

#include <cstdint>
#include <string>
#include <vector>

namespace trelk {

enum class ComPortState : uint8_t {
  Absent,  // no such port now
  Free,    // opens: nobody holds it
  InUse,   // another program holds it (Windows refuses a second open)
  Failed,  // does not open for another reason; Error says which
};

struct ComPortInfo {
  int32_t Number = 0;
  std::string Target;  // the kernel device it names, e.g. \Device\Serial0; "" if none
  ComPortState State = ComPortState::Failed;
  uint32_t Error = 0;  // GetLastError of the probe when Failed
};

// "COM7" (any letter case, no leading zeros) -> 7. False for anything else
// ("COM0", "COM07", "COM1A", "LPT1").
bool ParseComName(const std::wstring& name, int32_t& number);

// COM1 to COM20 and every higher COM<n> with a DOS device name, in the
// order of n. Each is probed with an open and an immediate close (no
// settings change), which is how a held port shows.
std::vector<ComPortInfo> ListComPorts();

}  // namespace trelk
