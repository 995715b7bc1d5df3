#pragma once
// Everything the simulated unit received, cut into lines at each LF, with
// the time each line came in. Not locked itself: the unit keeps it under
// the lock its callers read it with.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trelk::sim {

class Inbox {
 public:
  // Adds bytes read at `atUs`; returns the lines they completed.
  std::vector<std::string> Add(const std::string& bytes, int64_t atUs);
  void Clear();

  const std::string& Bytes() const { return All; }
  const std::vector<std::string>& Lines() const { return Complete; }  // LF kept
  const std::vector<int64_t>& LineTimesUs() const { return TimesUs; }

 private:
  std::string All;
  std::vector<std::string> Complete;
  std::vector<int64_t> TimesUs;  // when each line's LF came in, steady clock
  std::string Partial;           // bytes after the last LF
};

}  // namespace trelk::sim
