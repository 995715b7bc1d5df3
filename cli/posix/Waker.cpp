#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "Clock.h"
#include "Eintr.h"
#include "Waker.h"

namespace trelk::cli {

namespace {

// The self-pipe: the handler writes one byte, which stays unread, so the
// pipe (and the set holding it) is readable for the rest of the run.
int StopPipe[2] = {-1, -1};
// Set by the handler and by StopAll from any thread, read by every unit's.
std::atomic<int> Stopped{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void OnStop(int) {
  const int saved = errno;
  Stopped = 1;
  const char byte = 1;
  (void)!write(StopPipe[1], &byte, 1);  // a full pipe is readable anyway
  errno = saved;
}

bool MakeStopPipe() {
  if (StopPipe[0] >= 0) return true;
  if (pipe2(StopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: every signal taken here ends the command, so a call it
  // interrupts is not to be made again. A write to a terminal held by
  // Ctrl-S, or to a pipe or a slow file that takes nothing, then ends with
  // EINTR instead of holding the stop for good. The port's calls do not
  // wait (its descriptor does not block) and are simply made again; its
  // waits watch the stop pipe; the files named on the command line never
  // wait in their open and give up on EINTR once stopped (NamedFile.h).
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // The terminal or ssh session that ran the command went away: end as for
  // Ctrl-C, so a pattern still leaves every output off.
  sigaction(SIGHUP, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A record that outgrows the operator's file size limit is told as a
  // failed write (EFBIG) with the file, not ended by a signal that leaves
  // no word and the lock files behind.
  signal(SIGXFSZ, SIG_IGN);
  return true;
}

bool Watch(int set, int fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  return epoll_ctl(set, EPOLL_CTL_ADD, fd, &event) == 0;
}

void SetTimer(int timer, int64_t delayMs) {
  itimerspec due{};
  if (delayMs > 0) {
    due.it_value.tv_sec = static_cast<time_t>(delayMs / 1000);
    due.it_value.tv_nsec = static_cast<long>(delayMs % 1000) * 1'000'000;
  } else {
    due.it_value.tv_nsec = 1;  // due now: readable at once (all zero would disarm)
  }
  timerfd_settime(timer, 0, &due, nullptr);
}

}  // namespace

bool Waker::Install() {
  if (Set >= 0) return true;
  if (!MakeStopPipe()) return false;
  Set = epoll_create1(EPOLL_CLOEXEC);
  Timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  return Set >= 0 && Timer >= 0 && Watch(Set, StopPipe[0]) && Watch(Set, Timer);
}

Waker::~Waker() {
  if (Set >= 0) close(Set);
  if (Timer >= 0) close(Timer);
}

bool Waker::StopRequested() const { return Stopped != 0; }

bool Waker::Stopping() { return Stopped != 0; }

void Waker::StopAll() { OnStop(0); }

void Waker::ArmAt(int64_t deadlineMs) {
  if (Timer < 0) return;
  TakeExpiry();  // an old expiry must not end the new wait
  SetTimer(Timer, deadlineMs - SteadyClock().NowMs());
}

void Waker::Disarm() {
  if (Timer < 0) return;
  const itimerspec off{};
  timerfd_settime(Timer, 0, &off, nullptr);
  TakeExpiry();
}

bool Waker::TakeExpiry() {
  uint64_t expiries = 0;
  const ssize_t n = RetryEintr([&] { return read(Timer, &expiries, sizeof expiries); });
  return n == static_cast<ssize_t>(sizeof expiries) && expiries > 0;
}

}  // namespace trelk::cli
