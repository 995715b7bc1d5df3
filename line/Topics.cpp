/*
 * Builds the topic roots: each name is escaped into one level, and a unit's root is nested under
 * its bench's.
 */
#include "Topics.h"

namespace trelk::line {

namespace {
bool Plain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '_' || c == '-';
}
}  // namespace

// '%' is not plain either, so it becomes %25: "a%2F" gives "a%252F" and cannot collide with the
// escaped "a/".
std::string EscapeLevel(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (const char ch : name) {
    // char may be signed; without the cast a byte such as 0xE6 would shift to a negative index
    // into kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (Plain(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string ComName(int port) { return "COM" + std::to_string(port); }

bool MakeBenchTopics(std::string_view bench, BenchTopics& out) {
  if (bench.empty()) return false;
  out.Root = std::string(kTopicPrefix) + EscapeLevel(bench) + "/";
  return true;
}

bool MakeUnitTopics(std::string_view bench, std::string_view port, UnitTopics& out) {
  BenchTopics b;
  if (port.empty() || !MakeBenchTopics(bench, b)) return false;
  out.Root = b.Root + EscapeLevel(port) + "/";
  return true;
}

}  // namespace trelk::line
