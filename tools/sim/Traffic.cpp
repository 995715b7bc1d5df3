/*
 * Turns a mode into the bytes the simulated unit sends when its timer is due, and checks the lines
 * the host sends. TimedChunk leaves garbage to GarbageChunk, which asks EndsInBitsAndCr about each
 * LF it draws; that test and OutputBitsOf share IsBitLine. Nothing is kept between calls: only the
 * caller's generator moves on.
 */
#include "Traffic.h"

namespace trelk::sim {

namespace {

constexpr size_t kGarbageMinBytes = 4;
constexpr size_t kGarbageMaxBytes = 24;

struct ModeNameEntry {
  Mode Value;
  const char* Name;
};
constexpr ModeNameEntry kModeNames[] = {
    {Mode::Normal, "normal"},     {Mode::Silent, "silent"}, {Mode::Garbage, "garbage"},
    {Mode::Overlong, "overlong"}, {Mode::NoCr, "nocr"},     {Mode::Flood, "flood"},
};

}  // namespace

Chunk TimedChunk(Mode mode, const std::string& bits, const std::string& tail,
                 std::minstd_rand& rng) {
  const std::string line = bits + kCr + kLf;
  Chunk chunk;
  switch (mode) {
    case Mode::Normal:
      chunk.Bytes = line;
      chunk.LineEnds = {line.size()};
      break;
    case Mode::Flood:
      for (int i = 0; i < kFloodBatchLines; ++i) {
        chunk.Bytes += line;
        // Ends are offsets into the whole batch: ten-byte lines give 10, 20 and so on up to 640.
        chunk.LineEnds.push_back(chunk.Bytes.size());
      }
      break;
    case Mode::Garbage:
      chunk.Bytes = GarbageChunk(tail, rng);
      break;
    case Mode::Overlong:
      chunk.Bytes = std::string(kOverlongOnes, kBitOn) + kCr + kLf;
      break;
    case Mode::NoCr:
      chunk.Bytes = bits + kLf;
      break;
    case Mode::Silent:
      break;
  }
  return chunk;
}

std::string GarbageChunk(const std::string& tail, std::minstd_rand& rng) {
  std::uniform_int_distribution<size_t> lengthDist(kGarbageMinBytes, kGarbageMaxBytes);
  std::uniform_int_distribution<int> pick(0, 19);
  std::uniform_int_distribution<int> anyByte(0, 255);
  const size_t length = lengthDist(rng);
  // Starting from the tail lets the LF test see a line split over two chunks; start marks where
  // the returned bytes begin.
  std::string stream = tail;
  const size_t start = stream.size();
  for (size_t i = 0; i < length; ++i) {
    // Shares out of 20: bits 8, CR 3, LF 3, NUL 2, 0xFF 1, any byte 3.
    const int p = pick(rng);
    char c;
    if (p < 8) {
      c = (p % 2) ? kBitOn : kBitOff;
    } else if (p < 11) {
      c = kCr;
    } else if (p < 14) {
      c = kLf;
    } else if (p < 16) {
      c = '\0';
    } else if (p < 17) {
      c = static_cast<char>(0xFF);
    } else {
      c = static_cast<char>(anyByte(rng));
    }
    // Tested after the draw, so an LF from anyByte is caught too.
    if (c == kLf && EndsInBitsAndCr(stream)) c = static_cast<char>(0xFF);
    stream.push_back(c);
  }
  return stream.substr(start);
}

bool EndsInBitsAndCr(const std::string& stream) {
  // The length test comes first, so back() and the substr below never meet a string too short.
  if (stream.size() < kLineLength - 1 || stream.back() != kCr) return false;
  return IsBitLine(stream.substr(stream.size() - kBitCount - 1, kBitCount));
}

std::string OutputBitsOf(const std::string& line) {
  if (line.size() != kLineLength || line[kBitCount] != kCr || line[kBitCount + 1] != kLf) {
    return {};
  }
  std::string bits = line.substr(0, kBitCount);
  return IsBitLine(bits) ? bits : std::string();
}

bool IsBitLine(const std::string& bits) {
  if (bits.size() != static_cast<size_t>(kBitCount)) return false;
  for (char c : bits) {
    if (c != kBitOff && c != kBitOn) return false;
  }
  return true;
}

// On false, mode keeps its former value.
bool ParseMode(const std::string& name, Mode& mode) {
  for (const auto& entry : kModeNames) {
    if (name == entry.Name) {
      mode = entry.Value;
      return true;
    }
  }
  return false;
}

const char* ModeName(Mode mode) {
  for (const auto& entry : kModeNames) {
    if (entry.Value == mode) return entry.Name;
  }
  return "?";
}

}  // namespace trelk::sim
