#include "ProcessInstance.h"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace trelk::line {

const std::string& ProcessInstance() {
  static const std::string instance = [] {
    uint64_t random = 0;
    // Without blocking: a system whose pool is not ready yet (early boot)
    // still gets the clock, which with the process ID tells copies apart.
    if (getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
      random = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return std::to_string(getpid()) + "/" + std::to_string(random);
  }();
  return instance;
}

}  // namespace trelk::line
