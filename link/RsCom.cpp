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
  if (IsOpen()) return kOpenAlreadyOpen;
  return Open(ResolvePort(portNo), settings);
}

int32_t CCRsCom::OpenPath(const char* path, const LineSettings& settings) {
  if (IsOpen()) return kOpenAlreadyOpen;
  const int32_t result = Open(ResolveDevice(path), settings);
  // An address that is none names nothing the record could show: the text
  // as given is what the operator looks for.
  if (result != kOpenOk && Failure.Device[0] == '\0' && path != nullptr) {
    std::snprintf(Failure.Device, sizeof Failure.Device, "%s", path);
  }
  return result;
}

int32_t CCRsCom::Open(const PortResolution& where, const LineSettings& settings,
                      WakeHandle stop) {
  if (IsOpen()) return kOpenAlreadyOpen;
  Failed = false;
  ClosedError.store(0);
  PortOpening opening;
  if (where.Problem == FailureCause::PortsFile) {
    // Named by a refused ports file: opened from no guess at all.
    opening.Failure = PortsFileFailure(where.PortsFileReason);
  } else if (where.Kind == PortKind::Network && !where.Present) {
    opening.Failure = MakeFailure(OpenStep::Resolve, FailureCause::NameNotFound, EINVAL, "");
    std::snprintf(opening.Failure.ServerSays, sizeof opening.Failure.ServerSays, "%s",
                  where.AddressError == nullptr ? "" : where.AddressError);
  } else if (where.Kind == PortKind::Network) {
    opening = net::OpenNetworkPort(where.Address, settings, stop);
  } else {
    opening = OpenSerialPort(where, settings);
  }
  Failure = opening.Failure;
  Backend = std::move(opening.Opened);
  return Backend ? kOpenOk : opening.Result;
}

bool CCRsCom::Close() { return Release(true); }

bool CCRsCom::Release(bool discardOutput) {
  if (!IsOpen()) return true;
  ClosedError.store(Backend->LastIoError());
  Backend->Close(discardOutput);
  Backend.reset();
  return true;
}

bool CCRsCom::CloseAfterSent(uint32_t timeoutMs) {
  if (!IsOpen()) return true;
  const bool sent = WaitSent(timeoutMs);
  // Flushing a pty's output also drops what its far end has not read yet,
  // so a line that has left is not flushed after it.
  Release(!sent);
  return sent;
}

int CCRsCom::LastIoError() const {
  return Backend ? Backend->LastIoError() : ClosedError.load();
}

bool CCRsCom::Write(const void* bytes, int32_t count) {
  if (!IsOpen()) {
    ClosedError.store(EBADF);
    return false;
  }
  return Backend->Write(bytes, count);
}

bool CCRsCom::Read(void* buffer, int32_t count) {
  if (!IsOpen() || buffer == nullptr) return false;
  if (count < 0) {
    static_cast<unsigned char*>(buffer)[0] = '\0';
    return false;
  }
  const bool ok = Backend->Read(buffer, count);
  Failed = Backend->LineFailed();
  return ok;
}

int32_t CCRsCom::ReadWaiting(void* buffer, int32_t max) {
  if (!IsOpen() || buffer == nullptr || max <= 0) return 0;
  const int32_t got = Backend->ReadWaiting(buffer, max);
  Failed = Backend->LineFailed();
  return got;
}

bool CCRsCom::WaitForInput(WakeHandle wake, int64_t timeoutMs) {
  return IsOpen() && Backend->WaitForInput(wake, timeoutMs);
}

bool CCRsCom::WaitSent(uint32_t timeoutMs) { return IsOpen() && Backend->WaitSent(timeoutMs); }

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
