#pragma once
// Waiting for a condition with a generous bound, never a bare sleep.

#include <chrono>
#include <thread>

namespace trelk::test {

constexpr int kGenerousMs = 5000;

template <typename Pred>
bool WaitUntil(Pred pred, int timeoutMs = kGenerousMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace trelk::test
