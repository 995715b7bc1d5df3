#pragma once
// The unit's line, the same both ways: eight '0'/'1' characters, channel 1
// first, then CR LF. The one home of its shape and of how long the unit may
// stay silent before the line counts as down, for the link, the window and
// trelk-io alike.

#include <array>
#include <cstdint>

namespace trelk {

constexpr int kBitCount = 8;  // channels per direction
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr int kLineBytes = kBitCount + 2;  // the bits, CR, LF
constexpr char kBitOff = '0';
constexpr char kBitOn = '1';

// The unit sends more often than once a second: a longer silence means the
// unit is gone (unplugged, unpowered, a broken wire).
constexpr int64_t kSilenceLimitMs = 1000;

using BitLine = std::array<char, kBitCount>;
using OutputLine = std::array<char, kLineBytes>;

// The line that sets the unit's outputs to `bits`, ready for one write.
constexpr OutputLine MakeOutputLine(const BitLine& bits) {
  OutputLine line{};
  for (int i = 0; i < kBitCount; ++i) line[i] = bits[i];
  line[kBitCount] = kCr;
  line[kBitCount + 1] = kLf;
  return line;
}

}  // namespace trelk
