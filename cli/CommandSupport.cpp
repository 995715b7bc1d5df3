#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Commands.h"
#include "FailureText.h"
#include "Format.h"

namespace trelk::cli {

namespace {
// Held for one write and its flush, never across a port's I/O.
std::mutex OutputLock;
std::atomic<bool> StopOnClosedOutput{false};
// The first failure of standard output that was no closed pipe (0: none).
std::atomic<int> OutputErrno{0};

// False with the failed call's errno in err.
bool WriteWhole(FILE* stream, const std::string& text, int& err) {
  const std::lock_guard<std::mutex> hold(OutputLock);
  if (!Waker::OutputTakes(stream)) {
    err = EINTR;  // as a write a stop cut short
    return false;
  }
  errno = 0;
  Waker::WritingOutput(true);
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  const bool flushed = written && std::fflush(stream) == 0;
  Waker::WritingOutput(false);
  if (flushed) return true;
  err = errno != 0 ? errno : EIO;
  // The next write tries again rather than failing on the old mark.
  std::clearerr(stream);
  return false;
}
}  // namespace

PortTarget OutputTarget(const CliOptions& options) { return {options.Port, options.Device}; }

int ReportPortFailure(const CliOptions& options, const std::string& port,
                      const OpenFailure& failure) {
  // A stop that cut a network open short: nothing to put right.
  const std::string message = OpenWasStopped(failure) ? std::string("stopped before the port was open")
                                                     : DescribeFailure(failure);
  EmitError("trelk-io: " + port + ": " + message + "\n");
  if (options.Json) Emit(FailureJson(port, failure, message));
  return kExitPortFailed;
}

bool Emit(const std::string& text) {
  if (text.empty()) return true;
  int err = 0;
  if (WriteWhole(stdout, text, err)) return true;
  // A closed pipe: the reader has what it wanted. A write that a stop cut
  // short: the command is ending anyway.
  const bool quiet = err == EPIPE || (err == EINTR && Waker::Stopping());
  int none = 0;
  if (!quiet && OutputErrno.compare_exchange_strong(none, err)) {
    ReportOutputFailure("standard output", std::strerror(err));
  }
  if (StopOnClosedOutput.load()) Waker::StopAll();
  return false;
}

int OutputExit(int code) {
  return OutputErrno.load() != 0 ? std::max(code, int{kExitOutputFailed}) : code;
}

int ReportOutputFailure(const std::string& what, const std::string& why) {
  EmitError("trelk-io: cannot write " + what + ": " + why + "\n");
  return kExitOutputFailed;
}

void EmitError(const std::string& text) {
  int ignored = 0;
  if (!text.empty()) WriteWhole(stderr, text, ignored);
}

void StopAllWhenOutputCloses() { StopOnClosedOutput.store(true); }

}  // namespace trelk::cli
