#include "StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <cerrno>

namespace trelk {

namespace {

constexpr std::array<int, 2> kStopSignals = {SIGTERM, SIGINT};

// The pipe's write end, read by the handler; -1 while no StopSignals lives.
volatile sig_atomic_t gWakeFd = -1;
int gReadFd = -1;
struct sigaction gPrevious[kStopSignals.size()];

void OnStopSignal(int) {
  const int savedErrno = errno;
  const char byte = 1;
  // A full pipe already holds a pending stop; nothing is lost.
  if (gWakeFd >= 0) (void)!write(gWakeFd, &byte, 1);
  errno = savedErrno;
}

}  // namespace

StopSignals::StopSignals(std::function<void()> onStop, QObject* parent)
    : QObject(parent), OnStop(std::move(onStop)) {
  if (gWakeFd >= 0) return;  // another one is active
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  gReadFd = fds[0];
  gWakeFd = fds[1];

  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kStopSignals.size(); ++i) {
    sigaction(kStopSignals[i], &action, &gPrevious[i]);
  }
  Notifier = new QSocketNotifier(gReadFd, QSocketNotifier::Read, this);
  connect(Notifier, &QSocketNotifier::activated, this, [this] { Drain(); });
  Active = true;
}

StopSignals::~StopSignals() {
  if (!Active) return;
  for (size_t i = 0; i < kStopSignals.size(); ++i) {
    sigaction(kStopSignals[i], &gPrevious[i], nullptr);
  }
  delete Notifier;
  const int wake = gWakeFd;
  gWakeFd = -1;
  close(wake);
  close(gReadFd);
  gReadFd = -1;
}

void StopSignals::Drain() {
  char bytes[16];
  bool stop = false;
  // The read end does not block: this ends when the pipe is empty.
  while (read(gReadFd, bytes, sizeof bytes) > 0) stop = true;
  if (stop && OnStop) OnStop();
}

}  // namespace trelk
