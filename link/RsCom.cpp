// CCRsCom: the name resolved once, one backend held, every call handed to it.

#include "RsCom.h"

#include <cerrno>
#include <cstdio>

#include "SerialPort.h"
#include "net/NetPort.h"

namespace trelk {

CCRsCom::CCRsCom() = default;

CCRsCom::~CCRsCom() {
  if (IsOpen()) Close();
}

int32_t CCRsCom::Open(int32_t portNo, uint32_t baudRate, uint8_t dataBits, uint8_t parity,
                      uint8_t stopBits, int32_t flow, uint32_t readIntervalMs,
                      uint32_t multiplierMs, uint32_t constantMs) {
  return Open(portNo, LineSettings{baudRate, dataBits, parity, stopBits, flow, readIntervalMs,
                                   multiplierMs, constantMs});
}

int32_t CCRsCom::Open(int32_t portNo, const LineSettings& settings) {
  if (IsOpen()) return OpenCode(OpenEnd::AlreadyOpen);
  return Open(ResolvePort(portNo), settings);
}

int32_t CCRsCom::OpenPath(const char* path, const LineSettings& settings) {
  if (IsOpen()) return OpenCode(OpenEnd::AlreadyOpen);
  const int32_t result = Open(ResolveDevice(path), settings);
  // An address that is none names nothing the record could show: the text
  // as given is what the operator looks for.
  if (result != kOpenOk && Failure.Device[0] == '\0' && path != nullptr) {
    std::snprintf(Failure.Device, sizeof Failure.Device, "%s", path);
  }
  return result;
}

namespace {

// A failure record with its End: how the open ended.
PortOpening Refused(OpenFailure failure) { return Fail(std::move(failure)); }

PortOpening OpenBackend(const PortResolution& where, const LineSettings& settings,
                        WakeHandle stop) {
  if (where.Problem == FailureCause::PortsFile) {
    // Named by a refused ports file: opened from no guess at all.
    return Refused(PortsFileFailure(where.PortsFileReason));
  }
  if (where.Kind == PortKind::Network && !where.Present) {
    OpenFailure failure = MakeFailure(OpenStep::Resolve, FailureCause::NameNotFound, EINVAL, "");
    std::snprintf(failure.ServerSays, sizeof failure.ServerSays, "%s",
                  where.AddressError == nullptr ? "" : where.AddressError);
    return Refused(std::move(failure));
  }
  if (where.Kind == PortKind::Network) return net::OpenNetworkPort(where.Address, settings, stop);
  return OpenSerialPort(where, settings);
}

}  // namespace

int32_t CCRsCom::Open(const PortResolution& where, const LineSettings& settings,
                      WakeHandle stop) {
  if (IsOpen()) return OpenCode(OpenEnd::AlreadyOpen);
  PortOpening opening = OpenBackend(where, settings, stop);
  if (!opening) {
    Failure = opening.Error();
    // A record that forgot to say how it ended is still no success.
    if (Failure.End == OpenEnd::Opened) Failure.End = OpenEnd::DeviceRefused;
    return OpenCode(Failure.End);
  }
  Failure = opening.Value().Notes;
  Failure.End = OpenEnd::Opened;
  Backend = std::move(opening.Value().Opened);
  return OpenCode(OpenEnd::Opened);
}

bool CCRsCom::Close() { return Release(true); }

bool CCRsCom::Release(bool discardOutput) {
  if (!IsOpen()) return true;
  Backend->Close(discardOutput);
  Backend.reset();
  return true;
}

Result<void> CCRsCom::CloseAfterSent(uint32_t timeoutMs) {
  if (!IsOpen()) return {};
  const Result<void> sent = WaitSent(timeoutMs);
  // Flushing a pty's output also drops what its far end has not read yet,
  // so a line that has left is not flushed after it.
  Release(!sent.Ok());
  return sent;
}

Result<void> CCRsCom::Write(const void* bytes, int32_t count) {
  if (!IsOpen()) return FailIo(IoEnd::Closed, EBADF);
  return Backend->Write(bytes, count);
}

Result<void> CCRsCom::Read(void* buffer, int32_t count) {
  if (!IsOpen()) return FailIo(IoEnd::Closed, EBADF);
  if (buffer == nullptr) return FailIo(IoEnd::Invalid, EINVAL);
  if (count < 0) {
    static_cast<unsigned char*>(buffer)[0] = '\0';
    return FailIo(IoEnd::Invalid, EINVAL);
  }
  return Backend->Read(buffer, count);
}

Result<int32_t> CCRsCom::ReadWaiting(void* buffer, int32_t max) {
  if (!IsOpen()) return FailIo(IoEnd::Closed, EBADF);
  if (buffer == nullptr || max <= 0) return 0;
  return Backend->ReadWaiting(buffer, max);
}

Result<void> CCRsCom::WaitForInput(WakeHandle wake, int64_t timeoutMs) {
  if (!IsOpen()) return FailIo(IoEnd::Closed, EBADF);
  return Backend->WaitForInput(wake, timeoutMs);
}

Result<void> CCRsCom::WaitSent(uint32_t timeoutMs) {
  if (!IsOpen()) return FailIo(IoEnd::Closed, EBADF);
  return Backend->WaitSent(timeoutMs);
}

void CCRsCom::DiscardInput() {
  if (IsOpen()) Backend->DiscardInput();
}

void CCRsCom::SetRts(bool on) {
  if (IsOpen()) Backend->SetRts(on);
}

void CCRsCom::SetDtr(bool on) {
  if (IsOpen()) Backend->SetDtr(on);
}

}  // namespace trelk
