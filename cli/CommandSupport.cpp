/*
 * Sends finished text to standard output or standard error, whole and flushed under one lock, and
 * turns a failed write to standard output into a stop of every wait once StopAllWhenOutputCloses
 * has been called.
 */
#include <atomic>
#include <cstdio>
#include <mutex>

#include "Commands.h"
#include "FailureText.h"
#include "Format.h"

namespace trelk::cli {

namespace {
// Held for one write and its flush, never across a port's I/O.
std::mutex OutputLock;
std::atomic<bool> StopOnClosedOutput{false};

bool WriteWhole(FILE* stream, const std::string& text) {
  const std::lock_guard<std::mutex> hold(OutputLock);
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  // The flush stands first in the condition so that it runs even after a short write; either
  // failure makes the result false.
  return std::fflush(stream) == 0 && written;
}
}  // namespace

PortTarget OutputTarget(const CliOptions& options) { return {options.Port, options.Device}; }

int ReportPortFailure(const CliOptions& options, const std::string& port,
                      const OpenFailure& failure) {
  const std::string message = DescribeFailure(failure);
  EmitError("trelk-io: " + port + ": " + message + "\n");
  if (options.Json) Emit(FailureJson(port, failure, message));
  return kExitPortFailed;
}

bool Emit(const std::string& text) {
  // Empty text counts as written, so a closed output goes unnoticed here.
  if (text.empty()) return true;
  if (WriteWhole(stdout, text)) return true;
  if (StopOnClosedOutput.load()) Waker::StopAll();
  return false;
}

void EmitError(const std::string& text) {
  if (!text.empty()) WriteWhole(stderr, text);
}

void StopAllWhenOutputCloses() { StopOnClosedOutput.store(true); }

}  // namespace trelk::cli
