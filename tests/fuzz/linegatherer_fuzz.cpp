// libFuzzer target: any byte stream from the unit, fed to the line gatherer
// the way the link feeds it, checked against a plain model of the protocol.
//  - the inputs change only on a valid line, and to exactly its eight bits;
//  - the gathered length stays within 0..kLineLimit;
//  - nothing is read or written outside the buffer (AddressSanitizer).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "LineGatherer.h"

namespace {

// What a line of the given bytes (LF excluded) yields: its eight bits, or none.
// Over-long lines are judged on their 92nd to 100th bytes plus the 100th as CR.
std::optional<std::string> Model(const std::string& line) {
  const size_t n = line.size() <= trelk::kLineLimit ? line.size() : trelk::kLineLimit;
  if (n < trelk::kBitCount + 1) return std::nullopt;
  if (line[n - 1] != trelk::kCr) return std::nullopt;
  std::string bits = line.substr(n - 1 - trelk::kBitCount, trelk::kBitCount);
  for (char c : bits) {
    if (c != '0' && c != '1') return std::nullopt;
  }
  return bits;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto gatherer = std::make_unique<trelk::LineGatherer>();
  trelk::BitLine shown{'0', '0', '0', '0', '0', '0', '0', '0'};
  std::string line;
  for (size_t i = 0; i < size; ++i) {
    const char byte = static_cast<char>(data[i]);
    char* slot = gatherer->NextSlot();
    Check(slot >= gatherer->Buffer() && slot <= gatherer->Buffer() + trelk::kLineLimit);
    slot[0] = byte;
    slot[1] = '\0';  // as the port's read does
    trelk::BitLine bits = shown;
    const bool accepted = gatherer->Commit(bits);
    Check(gatherer->Length() >= 0 && gatherer->Length() <= trelk::kLineLimit);

    if (byte == trelk::kLf) {
      const auto expected = Model(line);
      Check(accepted == expected.has_value());
      if (expected) Check(std::string(bits.begin(), bits.end()) == *expected);
      Check(gatherer->Length() == 0);
      line.clear();
    } else {
      Check(!accepted);
      line.push_back(byte);
    }
    if (accepted) shown = bits;
  }
  return 0;
}
