#pragma once
// Gathers the unit's input lines one byte at a time and tests each line at its
// LF. Needs no port, so it can be driven (and fuzzed) directly.

#include <array>

#include "UnitLine.h"

namespace trelk {

constexpr int kLineLimit = 100;          // index at which an over-long line is held
constexpr int kRxBufSize = 128;          // room for kLineLimit, the LF and a NUL

// True when the LF at buf[p] closes eight '0'/'1' characters and a CR.
bool CheckLine(const char* buf, int p);

class LineGatherer {
 public:
  // Where the next byte goes; the port's read may store a NUL right behind it.
  char* NextSlot() { return RxBuf.data() + RxLen; }

  // Takes the byte just stored at NextSlot(). True when it was the LF of a
  // valid line; the line's eight characters are then in bits.
  bool Commit(BitLine& bits);

  void Reset() { RxLen = 0; }
  int Length() const { return RxLen; }
  const char* Buffer() const { return RxBuf.data(); }

 private:
  std::array<char, kRxBufSize> RxBuf{};
  int RxLen = 0;
};

}  // namespace trelk
