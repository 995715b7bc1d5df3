#pragma once
// The line settings as CCRsCom::Open receives them, shared by the termios
// and the Win32 mappings. No platform header here.

#include <cstdint>

namespace trelk {

struct LineSettings {
  uint32_t BaudRate = 0;
  uint8_t DataBits = 0;  // 5..8
  uint8_t Parity = 0;    // 0 none (scheme kept), 1 odd, 2 even, 3 mark, 4 space
  uint8_t StopBits = 0;  // 0 one, 1 one and a half, 2 two
  int32_t Flow = 0;      // 1 RTS/CTS, 2 XON/XOFF, anything else none
};

enum ParityArg : uint8_t { kParityNone = 0, kParityOdd, kParityEven, kParityMark, kParitySpace };
enum StopBitsArg : uint8_t { kStopOne = 0, kStopOneAndHalf = 1, kStopTwo = 2 };
enum FlowArg : int32_t { kFlowNone = 0, kFlowRtsCts = 1, kFlowXonXoff = 2 };

}  // namespace trelk
