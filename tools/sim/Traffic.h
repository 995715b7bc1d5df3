#pragma once
// What the simulated unit puts on the wire in each of its modes, and what it
// makes of the host's lines: pure functions (the randomness comes in as a
// generator), so each mode's bytes are a table test without a pty.

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "UnitLine.h"

namespace trelk::sim {

// How the unit behaves on its own timer.
enum class Mode {
  Normal,    // its input line ("xxxxxxxx\r\n") every period
  Silent,    // sends nothing
  Garbage,   // random bytes every period, never a valid line
  Overlong,  // 150 '1' then CR LF every period
  NoCr,      // eight bits then LF only, every period
  Flood,     // valid input lines back to back, without any pause
};

// The line's shape is the link's (UnitLine.h): the unit speaks what the
// host reads.
inline constexpr size_t kLineLength = kLineBytes;
inline const std::string kAllOff(kBitCount, kBitOff);
inline constexpr size_t kOverlongOnes = 150;
inline constexpr int kFloodBatchLines = 64;  // lines queued per refill in Flood mode

// Bytes for the wire and the ends of the valid input lines among them (for
// counting the lines that went out whole).
struct Chunk {
  std::string Bytes;
  std::vector<size_t> LineEnds;
};

// What the unit sends when its timer is due in `mode` with inputs `bits`.
// `tail` is the end of what it sent before: garbage never completes a valid
// line with it.
Chunk TimedChunk(Mode mode, const std::string& bits, const std::string& tail,
                 std::minstd_rand& rng);

// Mostly bits, CR and LF, so that it looks close to real lines, with NULs,
// 0xFF and random bytes among them; an LF never follows eight bits and CR,
// counting `tail` before it.
std::string GarbageChunk(const std::string& tail, std::minstd_rand& rng);

// True when `stream` ends in eight bits and CR, so that an LF would complete
// a valid line.
bool EndsInBitsAndCr(const std::string& stream);

// The eight bits of a valid output line ("xxxxxxxx\r\n"); "" for anything else.
std::string OutputBitsOf(const std::string& line);

// True for exactly eight characters, each '0' or '1'.
bool IsBitLine(const std::string& bits);

// Parses a mode name as the program takes it ("normal", "silent", "garbage",
// "overlong", "nocr", "flood"). False for anything else.
bool ParseMode(const std::string& name, Mode& mode);
const char* ModeName(Mode mode);

}  // namespace trelk::sim
