#pragma once
// Pure mappings from the port's line settings and from errno values to what
// CCRsCom does with them. No system calls here, so every case is a table test.

#include <termios.h>

#include <cstdint>

namespace trelk {

// The line settings as CCRsCom::Open receives them.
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

// Standard rate in bits per second -> termios speed. False when the rate has
// no standard constant (0 included: B0 would hang the line up).
bool BaudToSpeed(uint32_t baud, speed_t& speed);

// `current` with the given line settings applied for raw, unaltered bytes.
// False when termios cannot express the rate or the combination.
bool MakeTermios(const termios& current, const LineSettings& settings, termios& out);

// True when every field that MakeTermios set in `wanted` reads back the same
// in `got`. tcsetattr succeeds if any part applied, so this is the real test.
bool TermiosTook(const termios& wanted, const termios& got);

// What a read or write does after the call failed with errno `err`.
enum class IoErrorAction { Retry, Fail };
IoErrorAction ClassifyIoError(int err);

}  // namespace trelk
