/*
 * Builds the fixed-size record of a failed open or transfer and derives the open's result code
 * from how it ended. MakeFailure fills a fresh record, and the transfer and ports-file makers go
 * through it; the Note functions then add a holder or a lock file to a record already made. No
 * state is kept between calls.
 */
#include "OpenFailure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace trelk {

namespace {
template <size_t N>
void CopyText(char (&to)[N], const char* text) {
  // Cuts text that does not fit to N - 1 bytes plus the NUL. The text must not lie inside the
  // target itself, as snprintf may not overlap.
  std::snprintf(to, N, "%s", text == nullptr ? "" : text);
}
}  // namespace

int32_t OpenCode(OpenEnd end) {
  switch (end) {
    case OpenEnd::Opened: return kOpenOk;
    case OpenEnd::AlreadyOpen: return kOpenAlreadyOpen;
    case OpenEnd::SettingsRefused: return kOpenSettingsRefused;
    case OpenEnd::DeviceRefused: break;
  }
  return kOpenNoDevice;
}

OpenEnd EndOfStep(OpenStep step) {
  switch (step) {
    case OpenStep::None:
    // A failed transfer still counts as Opened, so OpenCode gives 0 for it: look at Step, not End,
    // to tell whether something failed.
    case OpenStep::Transfer:
      return OpenEnd::Opened;
    case OpenStep::Settings:
      return OpenEnd::SettingsRefused;
    case OpenStep::Resolve:
    case OpenStep::OpenDevice:
    case OpenStep::Exclusive:
    case OpenStep::Connect:
      break;
  }
  return OpenEnd::DeviceRefused;
}

OpenFailure MakeFailure(OpenStep step, FailureCause cause, int err, const char* device) {
  return MakeFailure(step, cause, err, device, EndOfStep(step));
}

OpenFailure MakeFailure(OpenStep step, FailureCause cause, int err, const char* device,
                        OpenEnd end) {
  OpenFailure failure;
  failure.Step = step;
  failure.End = end;
  failure.Cause = cause;
  failure.Errno = err;
  CopyText(failure.Device, device);
  return failure;
}

OpenFailure TransferFailure(int err, const char* device) {
  FailureCause cause = FailureCause::Other;
  switch (err) {
    // No errno still means NoDevice, while an unlisted one such as EBADF stays Other with its
    // number kept.
    case 0:
    case EIO:     // hung up, or the device half removed
    case ENXIO:   // the driver has no hardware behind it any more
    case ENODEV:
    case ENOENT:
    case EPIPE:   // a network port's connection closed
      cause = FailureCause::NoDevice;
      break;
    case ETIMEDOUT:
      cause = FailureCause::TimedOut;
      break;
    case EACCES:
    case EPERM:
      cause = FailureCause::Permission;
      break;
    default:
      break;
  }
  return MakeFailure(OpenStep::Transfer, cause, err, device);
}

OpenFailure PortsFileFailure(const char* reason) {
  // Resolve makes the end DeviceRefused, hence code -2.
  OpenFailure failure = MakeFailure(OpenStep::Resolve, FailureCause::PortsFile, 0, "");
  CopyText(failure.Detail, reason);
  return failure;
}

void NoteHolder(OpenFailure& failure, pid_t pid, const char* command) {
  failure.HolderPid = pid;
  // Pid 0 also clears an earlier command, so no name stands without its process.
  CopyText(failure.HolderCommand, pid != 0 ? command : "");
}

void NoteLockFile(OpenFailure& failure, const char* path, const char* user) {
  CopyText(failure.LockFile, path);
  CopyText(failure.LockUser, user);
}

bool SameFailure(const OpenFailure& a, const OpenFailure& b) {
  // Texts compare up to their NUL, ignoring bytes behind it; a new field must be added here too.
  return a.Step == b.Step && a.End == b.End && a.Cause == b.Cause && a.Errno == b.Errno &&
         std::strcmp(a.Device, b.Device) == 0 && a.HolderPid == b.HolderPid &&
         std::strcmp(a.HolderCommand, b.HolderCommand) == 0 &&
         std::strcmp(a.ServerSays, b.ServerSays) == 0 && std::strcmp(a.Detail, b.Detail) == 0 &&
         std::strcmp(a.LockFile, b.LockFile) == 0 && std::strcmp(a.LockUser, b.LockUser) == 0 &&
         a.OthersUnseen == b.OthersUnseen && a.LockFileErrno == b.LockFileErrno;
}

}  // namespace trelk
