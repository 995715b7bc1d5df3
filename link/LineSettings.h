#pragma once
// The serial line's settings, one home for every backend: what CCRsCom::Open
// takes and what the link opens the unit's port with. No platform headers
// here, so a termios mapping and a DCB mapping both build on it.

#include <cstdint>

namespace trelk {

enum ParityArg : uint8_t { kParityNone = 0, kParityOdd, kParityEven, kParityMark, kParitySpace };
enum StopBitsArg : uint8_t { kStopOne = 0, kStopOneAndHalf = 1, kStopTwo = 2 };
enum FlowArg : int32_t { kFlowNone = 0, kFlowRtsCts = 1, kFlowXonXoff = 2 };

// Everything CCRsCom::Open takes besides the port, as one value.
struct LineSettings {
  uint32_t BaudRate = 0;
  uint8_t DataBits = 0;  // 5..8
  uint8_t Parity = 0;    // ParityArg: 0 none (scheme kept), 1 odd, 2 even, 3 mark, 4 space
  uint8_t StopBits = 0;  // StopBitsArg: 0 one, 1 one and a half, 2 two
  int32_t Flow = 0;      // FlowArg: 1 RTS/CTS, 2 XON/XOFF, anything else none
  // A read ends ConstantMs plus MultiplierMs a byte after it started, or
  // once ReadIntervalMs pass between two bytes; a write ends within the same
  // total for its count.
  uint32_t ReadIntervalMs = 0;
  uint32_t MultiplierMs = 0;
  uint32_t ConstantMs = 0;
};

// The unit's line: 9600 baud, 8 data bits, no parity checking (the port's
// scheme kept), one stop bit, no flow control. A read ends 10 ms plus 1 ms a
// byte after it started; the interval between bytes is not limited.
constexpr LineSettings kUnitLine{9600, 8, kParityNone, kStopOne, kFlowNone, 0xFFFF, 1, 10};

}  // namespace trelk
