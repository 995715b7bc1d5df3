#include "OpenFailure.h"

#include <cstdio>

namespace trelk {

namespace {
template <size_t N>
void CopyText(char (&to)[N], const char* text) {
  std::snprintf(to, N, "%s", text == nullptr ? "" : text);
}
}  // namespace

OpenFailure MakeFailure(OpenStep step, FailureCause cause, int err, const char* device) {
  OpenFailure failure;
  failure.Step = step;
  failure.Cause = cause;
  failure.Errno = err;
  CopyText(failure.Device, device);
  return failure;
}

void NoteHolder(OpenFailure& failure, pid_t pid, const char* command) {
  failure.HolderPid = pid;
  CopyText(failure.HolderCommand, pid != 0 ? command : "");
}

}  // namespace trelk
