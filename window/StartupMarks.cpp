#include "StartupMarks.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "Eintr.h"

namespace trelk {

namespace {

// More than start-up has phases: a mark past them is dropped.
constexpr int kMaxMarks = 16;
constexpr long long kNsPerS = 1000000000LL;

struct Mark {
  const char* Phase;
  long long Ns;
};

// Start-up runs on the window's thread alone; the count is atomic only so
// that a mark from another thread can never tear it.
Mark gMarks[kMaxMarks];
std::atomic<int> gCount{0};
std::atomic<bool> gWritten{false};

const char* MarksPath() {
  static const char* const path = [] {
    const char* p = std::getenv(kStartupMarksVar);
    return p != nullptr && *p != '\0' ? p : nullptr;
  }();
  return path;
}

long long MonotonicNs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * kNsPerS + t.tv_nsec;
}

}  // namespace

bool StartupMarksWanted() { return MarksPath() != nullptr; }

void MarkStartup(const char* phase) {
  if (MarksPath() == nullptr) return;
  const int n = gCount.fetch_add(1);
  if (n < kMaxMarks) gMarks[n] = {phase, MonotonicNs()};
}

void WriteStartupMarks(const char* lastPhase) {
  const char* path = MarksPath();
  if (path == nullptr || gWritten.exchange(true)) return;
  MarkStartup(lastPhase);
  char text[kMaxMarks * 64];
  int used = 0;
  const int count = gCount.load() < kMaxMarks ? gCount.load() : kMaxMarks;
  for (int i = 0; i < count && used < static_cast<int>(sizeof text); ++i) {
    used += std::snprintf(text + used, sizeof text - static_cast<size_t>(used), "%s %lld\n",
                          gMarks[i].Phase, gMarks[i].Ns);
  }
  if (used > static_cast<int>(sizeof text)) used = static_cast<int>(sizeof text);
  const int fd = RetryEintr(
      [&] { return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600); });
  if (fd < 0) return;
  // What the bench reads; a short write leaves it a partial file, which it
  // tells as such.
  const ssize_t wrote = RetryEintr([&] { return ::write(fd, text, static_cast<size_t>(used)); });
  (void)wrote;
  ::close(fd);
}

}  // namespace trelk
