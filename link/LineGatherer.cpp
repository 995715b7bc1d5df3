#include "LineGatherer.h"

namespace trelk {

namespace {
bool IsBit(char c) { return c == kBitOff || c == kBitOn; }
}  // namespace

bool CheckLine(const char* buf, int p) {
  if (p < kLineBytes - 1) return false;
  const int first = p - (kLineBytes - 1);
  for (int i = first; i < first + kBitCount; ++i) {
    if (!IsBit(buf[i])) return false;
  }
  return buf[p - 1] == kCr && buf[p] == kLf;
}

bool LineGatherer::Commit(BitLine& bits) {
  if (RxBuf[RxLen] == kLf) {
    const bool valid = CheckLine(RxBuf.data(), RxLen);
    if (valid) {
      const int first = RxLen - (kLineBytes - 1);
      for (int i = 0; i < kBitCount; ++i) bits[i] = RxBuf[first + i];
    }
    RxLen = 0;
    return valid;
  }
  // Later bytes of an over-long line keep replacing the one at the limit.
  if (++RxLen > kLineLimit) RxLen = kLineLimit;
  return false;
}

}  // namespace trelk
