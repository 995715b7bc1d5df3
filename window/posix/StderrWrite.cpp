#include "StderrWrite.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "Eintr.h"

namespace trelk {

namespace {

// A reader of standard error that went away (a closed pipe, a journal that
// restarted) must not end the tool with SIGPIPE: the signal is held back on
// this thread for the write, and one it raised is taken before it is let go.
class NoBrokenPipeSignal {
 public:
  NoBrokenPipeSignal() {
    sigemptyset(&Pipe);
    sigaddset(&Pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    WasPending = sigismember(&pending, SIGPIPE) == 1;
    Blocked = pthread_sigmask(SIG_BLOCK, &Pipe, &Saved) == 0;
  }
  ~NoBrokenPipeSignal() {
    if (!Blocked) return;
    if (Broke && !WasPending) {
      const timespec now{};
      RetryEintr([&] { return sigtimedwait(&Pipe, nullptr, &now); });
    }
    pthread_sigmask(SIG_SETMASK, &Saved, nullptr);
  }
  NoBrokenPipeSignal(const NoBrokenPipeSignal&) = delete;
  NoBrokenPipeSignal& operator=(const NoBrokenPipeSignal&) = delete;

  bool Broke = false;

 private:
  sigset_t Pipe{};
  sigset_t Saved{};
  bool WasPending = false;
  bool Blocked = false;
};

}  // namespace

void WriteToStderr(std::string_view text) {
  const char* at = text.data();
  size_t left = text.size();
  NoBrokenPipeSignal quiet;
  while (left > 0) {
    const ssize_t n = RetryEintr([&] { return write(STDERR_FILENO, at, left); });
    if (n < 0 && errno == EPIPE) quiet.Broke = true;
    if (n <= 0) return;
    at += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace trelk
