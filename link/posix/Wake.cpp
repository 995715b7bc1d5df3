#include "Wake.h"

#include <poll.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "Eintr.h"

namespace trelk {

namespace {

// sched_setattr's argument as the kernel takes it (its first version); the
// C library has no wrapper for the call.
struct SchedAttr {
  uint32_t Size;
  uint32_t Policy;
  uint64_t Flags;
  int32_t Nice;
  uint32_t Priority;
  uint64_t RuntimeNs;  // for SCHED_OTHER and SCHED_BATCH: the time slice
  uint64_t DeadlineNs;
  uint64_t PeriodNs;
};
static_assert(sizeof(SchedAttr) == 48, "the kernel's struct sched_attr, version 0");

// The kernel's shortest slice (it clamps to 0.1–100 ms).
constexpr uint64_t kPromptSliceNs = 100'000;

}  // namespace

bool AskPromptWakeUp() {
  SchedAttr attr{};
  if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return false;
  // Only the fair policies have a slice; a real-time or idle thread stays so.
  if (attr.Policy != SCHED_OTHER && attr.Policy != SCHED_BATCH) return false;
  attr.Size = sizeof attr;
  attr.Flags = 0;
  attr.RuntimeNs = kPromptSliceNs;
  return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

LinkWake::LinkWake() : Handle(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LinkWake::~LinkWake() {
  if (Valid()) close(static_cast<int>(Handle));
}

bool LinkWake::Valid() const { return Handle >= 0; }

void LinkWake::Signal() {
  if (!Valid()) return;
  const uint64_t one = 1;
  (void)!write(static_cast<int>(Handle), &one, sizeof one);  // a full counter is signalled anyway
}

void LinkWake::Clear() {
  if (!Valid()) return;
  uint64_t count;
  (void)!read(static_cast<int>(Handle), &count, sizeof count);  // EAGAIN: was not signalled
}

bool LinkWake::Wait(int64_t timeoutMs, int watchFd) {
  const Deadline until =
      timeoutMs < 0 ? kNoDeadline : AfterMs(Now(), static_cast<uint64_t>(timeoutMs));
  // poll() passes over a negative descriptor: an invalid wake or no watch.
  pollfd fds[2] = {{static_cast<int>(Handle), POLLIN, 0}, {watchFd, POLLIN, 0}};
  PollUntil(fds, 2, until);
  if (Valid() && fds[0].revents != 0) {
    Clear();
    return true;
  }
  return false;
}

}  // namespace trelk
