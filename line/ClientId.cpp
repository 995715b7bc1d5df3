#include "ClientId.h"

#include <algorithm>
#include <cstdint>

namespace trelk::line {

namespace {
// FNV-1a, 64 bits: the same ID from every build and library, which
// std::hash does not promise.
constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

void MixByte(uint64_t& h, unsigned char byte) {
  h ^= byte;
  h *= kFnvPrime;
}

// Each field led by its length: ("ab", "c") and ("a", "bc") hash apart.
void Mix(uint64_t& h, const std::string& field) {
  const uint64_t size = field.size();
  for (int shift = 0; shift < 64; shift += 8) MixByte(h, static_cast<unsigned char>(size >> shift));
  for (const char c : field) MixByte(h, static_cast<unsigned char>(c));
}

bool Plain(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
}  // namespace

std::string MakeClientId(const std::string& tag, const std::string& bench,
                         const std::string& host, std::vector<std::string> units,
                         const std::string& instance) {
  std::sort(units.begin(), units.end());
  units.erase(std::unique(units.begin(), units.end()), units.end());
  uint64_t h = kFnvOffset;
  Mix(h, tag);
  Mix(h, bench);
  Mix(h, host);
  for (const std::string& unit : units) Mix(h, unit);
  // Mixed in only when given: serve's IDs stay what they were, and with
  // them the sessions brokers keep for them.
  if (!instance.empty()) Mix(h, instance);

  std::string id;
  for (const char c : tag) {
    if (id.size() == kClientIdTagBytes) break;
    if (Plain(c)) id += c;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  // 16 hex digits are the whole hash; a longer tag leaves fewer, still
  // 13 or more (52 bits) for the IDs of one line.
  const size_t digits = std::min<size_t>(16, kClientIdBytes - id.size());
  for (size_t i = 0; i < digits; ++i) id += kHex[(h >> (60 - 4 * i)) & 0xfu];
  return id;
}

}  // namespace trelk::line
