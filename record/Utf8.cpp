/*
 * Checks one sequence: the lead byte fixes its length and the second byte's range, then the
 * remaining bytes are tested.
 */
#include "Utf8.h"

namespace trelk {

size_t Utf8Length(const std::string& text, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  // i must be below text.size(): at the end, the string's terminating null would count as ASCII
  // and give 1.
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t len;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Tested before any later byte is read, so a sequence cut short gives 0.
  if (i + len > text.size()) return 0;
  if (b(i + 1) < low || b(i + 1) > high) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return len;
}

}  // namespace trelk
