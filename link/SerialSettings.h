#pragma once
// Pure mappings from the port's line settings and from errno values to what
// CCRsCom does with them. No system calls here, so every case is a table test.

#include <termios.h>

#include <cstdint>

#include "LineSettings.h"

namespace trelk {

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
