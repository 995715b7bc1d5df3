/*
 * Checks a command's payload in a local copy first, so a refused one leaves the caller's bits as
 * they were.
 */
#include "SetCommand.h"

namespace trelk::line {

bool ParseSetPayload(std::string_view payload, BitLine& bits) {
  if (payload.size() != static_cast<size_t>(kBitCount)) return false;
  BitLine got{};
  for (int i = 0; i < kBitCount; ++i) {
    if (payload[i] != kBitOff && payload[i] != kBitOn) return false;
    got[i] = payload[i];
  }
  bits = got;
  return true;
}

}  // namespace trelk::line
