#include "CommSettings.h"

#include <algorithm>
#include <cstdio>

namespace trelk {

namespace {
constexpr char kComPathFormat[] = "\\\\.\\COM%ld";
}  // namespace

DCB MakeDcb(const DCB& current, const LineSettings& settings) {
  DCB dcb = current;
  dcb.BaudRate = settings.BaudRate;
  dcb.fBinary = TRUE;
  dcb.fParity = settings.Parity != kParityNone;
  if (settings.Parity != kParityNone) dcb.Parity = settings.Parity;
  dcb.ByteSize = settings.DataBits;
  dcb.StopBits = settings.StopBits;

  const bool rtsCts = settings.Flow == kFlowRtsCts;
  const bool xonXoff = settings.Flow == kFlowXonXoff;
  dcb.fOutxCtsFlow = rtsCts;
  dcb.fOutxDsrFlow = FALSE;
  // DTR starts low here. SetDtr can still raise it, because EscapeCommFunction may not move DTR
  // only under handshake control.
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = xonXoff;
  dcb.fInX = xonXoff;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  // ENABLE, not HANDSHAKE: with RTS/CTS the port holds RTS on and waits for
  // CTS before sending; it never drops RTS to throttle the unit.
  dcb.fRtsControl = rtsCts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
  // With TRUE, one framing or parity error would stop all transfers until ClearCommError is
  // called, and CCRsCom::Read would take it for a lost device.
  dcb.fAbortOnError = FALSE;
  return dcb;
}

// A call's total is the multiplier times the bytes asked for, plus the constant: 2 and 50 allow 10
// bytes 70 ms.
COMMTIMEOUTS MakeTimeouts(uint32_t readIntervalMs, uint32_t multiplierMs, uint32_t constantMs) {
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = readIntervalMs;
  t.ReadTotalTimeoutMultiplier = multiplierMs;
  t.ReadTotalTimeoutConstant = constantMs;
  t.WriteTotalTimeoutMultiplier = multiplierMs;
  t.WriteTotalTimeoutConstant = constantMs;
  return t;
}

bool FormatComPath(int32_t portNo, char* path, size_t size) {
  if (path == nullptr || size == 0) return false;
  const int n = std::snprintf(path, size, kComPathFormat, static_cast<long>(portNo));
  // snprintf returns the full length without the terminator: port 12 makes 9 characters and needs
  // a size of 10. On false the buffer may hold a cut-off path.
  return n >= 0 && static_cast<size_t>(n) < size;
}

Win32Failure ClassifyCreateFileError(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:        // no such COM port
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:         // the adapter was pulled out
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_NOT_READY:
      return {OpenStep::OpenDevice, FailureCause::NoDevice};
    case ERROR_ACCESS_DENIED:         // another program holds the port
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return {OpenStep::Exclusive, FailureCause::InUse};
    default:
      return {OpenStep::OpenDevice, FailureCause::Other};
  }
}

Win32Failure ClassifyCommStateError(DWORD err) {
  switch (err) {
    case ERROR_INVALID_FUNCTION:  // the name is no comm port
    case ERROR_NOT_SUPPORTED:
    // The handle was just opened: a comm call that finds it invalid says
    // it is no comm device (NUL under Wine).
    case ERROR_INVALID_HANDLE:
      return {OpenStep::Settings, FailureCause::NotATerminal};
    default:
      return {OpenStep::Settings, FailureCause::SettingsRefused};
  }
}

Win32IoAction ClassifyWin32IoError(DWORD err) {
  switch (err) {
    case ERROR_IO_PENDING:
      return Win32IoAction::Pending;
    case ERROR_TIMEOUT:
      return Win32IoAction::TimedOut;
    default:
      return Win32IoAction::Fail;
  }
}

DWORD WaitingReadCount(DWORD queued, int32_t room, bool firstSinceWait) {
  if (room <= 0) return 0;
  if (queued == 0) return firstSinceWait ? 1 : 0;
  return std::min(queued, static_cast<DWORD>(room));
}

}  // namespace trelk
