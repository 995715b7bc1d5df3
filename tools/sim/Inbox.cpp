/*
 * Cuts received bytes into lines at each LF; a line may build up over several Add calls, its start
 * waiting in Partial.
 */
#include "Inbox.h"

#include "UnitLine.h"

namespace trelk::sim {

std::vector<std::string> Inbox::Add(const std::string& bytes, int64_t atUs) {
  std::vector<std::string> lines;
  All += bytes;
  for (const char c : bytes) {
    Partial.push_back(c);
    if (c != kLf) continue;
    lines.push_back(Partial);
    Complete.push_back(std::move(Partial));
    TimesUs.push_back(atUs);
    // A moved-from string has unspecified content, so empty it before the next line.
    Partial.clear();
  }
  return lines;
}

void Inbox::Clear() {
  All.clear();
  Complete.clear();
  TimesUs.clear();
  Partial.clear();
}

}  // namespace trelk::sim
