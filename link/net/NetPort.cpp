#include "net/NetPort.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "OpenFailure.h"  // the result codes

namespace trelk::net {

namespace {

using std::chrono::milliseconds;

// Far beyond any time-out the link asks for, as on a local port.
constexpr uint64_t kMaxTimeoutMs = uint64_t{1} << 40;
// Raw bytes taken from the socket at once: each makes at most one data byte.
constexpr int kChunk = 256;
// Room for a chunk of data escaped for the wire.
constexpr int kWriteChunk = 256;

NetClock::time_point DeadlineFor(NetClock::time_point start, int32_t count, uint32_t multiplierMs,
                                 uint32_t constantMs) {
  const uint64_t total = static_cast<uint64_t>(count) * multiplierMs + constantMs;
  return start + milliseconds(std::min(total, kMaxTimeoutMs));
}

void SleepTill(NetClock::time_point deadline) {
  const auto left = deadline - NetClock::now();
  if (left > NetClock::duration::zero()) std::this_thread::sleep_for(left);
}

bool Contains(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < word.size() &&
           std::tolower(static_cast<unsigned char>(text[i + j])) == word[j]) {
      ++j;
    }
    if (j == word.size()) return true;
  }
  return false;
}

const char* SettingName(uint8_t setting) {
  switch (setting) {
    case kSetBaudRate: return "baud rate";
    case kSetDataSize: return "data bits";
    case kSetParity: return "parity";
    case kSetStopSize: return "stop bits";
    case kSetControl: return "flow control";
    default: return "setting";
  }
}

}  // namespace

FailureCause ClassifyEarlyClose(const char* serverText) {
  const std::string_view text = serverText == nullptr ? "" : serverText;
  // The server's own port has no device behind it: like an unplugged one,
  // waited for.
  if (Contains(text, "open failure") || Contains(text, "not found") ||
      Contains(text, "no such")) {
    return FailureCause::NoDevice;
  }
  // Anything else, the usual case being a second user of the port.
  return FailureCause::InUse;
}

namespace {

FailureCause CauseOf(ConnectFault fault) {
  switch (fault) {
    case ConnectFault::None: return FailureCause::None;
    case ConnectFault::NameNotFound: return FailureCause::NameNotFound;
    case ConnectFault::Refused: return FailureCause::Refused;
    case ConnectFault::Unreachable: return FailureCause::Unreachable;
    case ConnectFault::TimedOut: return FailureCause::TimedOut;
    case ConnectFault::Stopped:  // as OpenWasStopped reads it
    case ConnectFault::Other: break;
  }
  return FailureCause::Other;
}

}  // namespace

FailureCause ProbeAddress(const PortAddress& where, WakeHandle stop) {
  Socket probe;
  return CauseOf(probe.Connect(where, kConnectTimeoutMs, stop).Fault);
}

bool NetPort::Refuse(OpenFailure& failure, OpenStep step, FailureCause cause, int code,
                     OpenEnd end) {
  failure.Step = step;
  failure.End = end;
  failure.Cause = cause;
  failure.Errno = code;
  Close(false);
  return false;
}

bool NetPort::Open(const PortAddress& where, const LineSettings& settings,
                   OpenFailure& failure, WakeHandle stop) {
  failure = OpenFailure{};
  std::snprintf(failure.Device, sizeof failure.Device, "%s", FormatAddress(where).c_str());
  if (IsOpen()) {
    failure.End = OpenEnd::AlreadyOpen;
    return false;
  }
  Head = Tail = 0;
  EarlyLength = 0;
  EarlyText[0] = '\0';
  MultiplierMs = settings.MultiplierMs;
  ConstantMs = settings.ConstantMs;

  ComPortValues wanted;
  Telnet = where.Kind == Scheme::Rfc2217;
  if (Telnet && !MakeComPortValues(settings, wanted)) {
    return Refuse(failure, OpenStep::Settings, FailureCause::SettingsRefused, 0,
                  OpenEnd::SettingsRefused);
  }

  // A stop (or a pick of another port) never waits behind a server that
  // takes the connection and then says nothing, or never takes it.
  const auto stopped = [&] {
    return Refuse(failure, OpenStep::Connect, FailureCause::Other, ECANCELED,
                  OpenEnd::DeviceRefused);
  };
  const ConnectError connected = Connection.Connect(where, kConnectTimeoutMs, stop);
  if (connected.Fault == ConnectFault::Stopped) return stopped();
  if (connected.Fault != ConnectFault::None) {
    const bool name = connected.Fault == ConnectFault::NameNotFound;
    return Refuse(failure, name ? OpenStep::Resolve : OpenStep::Connect,
                  CauseOf(connected.Fault), name ? 0 : connected.Code, OpenEnd::DeviceRefused);
  }

  Decoder.Reset();
  Decoder.SetBinary(!Telnet);
  Session.reset();
  const NetClock::time_point start = NetClock::now();
  if (Telnet) {
    Session = std::make_unique<ComPortSession>(wanted);
    Outbox hello;
    Session->Start(hello);
    if (!SendRaw(hello.Bytes, hello.Size, start + milliseconds(kNegotiationTimeoutMs))) {
      return Refuse(failure, OpenStep::Connect, FailureCause::Other, errno, OpenEnd::DeviceRefused);
    }
  }
  // Until the settings are acknowledged (RFC 2217), or for a short while
  // (raw), a close by the server means it would not have this client.
  const NetClock::time_point until =
      start + milliseconds(Telnet ? kNegotiationTimeoutMs : kRawSettleMs);
  for (;;) {
    if (Telnet && Session->Result() != ComPortSession::Outcome::Pending) break;
    const NetClock::time_point now = NetClock::now();
    if (now >= until) break;
    const auto left = std::chrono::ceil<milliseconds>(until - now).count();
    // Looked at on every turn: a server that floods would keep the wait
    // below returning for its bytes rather than for the stop.
    if (Socket::Signalled(stop) || !Connection.WaitReadable(stop, left)) return stopped();
    const int buffered = Pump(NetClock::now());
    if (buffered >= kBufferSize) {
      // The server opened the device at our connect and sends what the unit
      // left there meanwhile (a pty keeps kilobytes); the acknowledgements
      // may still be behind it. Those bytes are older than this open, so
      // they go, as a local port's input does at its open.
      if (Telnet && Session->Result() == ComPortSession::Outcome::Pending) {
        Head = Tail = 0;
        continue;
      }
      break;  // a unit that floods: the reads take it
    }
    if (buffered < 0) {
      std::snprintf(failure.ServerSays, sizeof failure.ServerSays, "%s", EarlyText);
      return Refuse(failure, OpenStep::Exclusive, ClassifyEarlyClose(EarlyText), 0,
                    OpenEnd::DeviceRefused);
    }
  }
  if (Telnet) {
    switch (Session->Result()) {
      case ComPortSession::Outcome::Ready: break;
      case ComPortSession::Outcome::Pending:
        return Refuse(failure, OpenStep::Settings, FailureCause::SettingsRefused, ETIMEDOUT,
                      OpenEnd::SettingsRefused);
      case ComPortSession::Outcome::OptionRefused:
        std::snprintf(failure.ServerSays, sizeof failure.ServerSays, "%s",
                      "no com port option (RFC 2217)");
        return Refuse(failure, OpenStep::Settings, FailureCause::SettingsRefused, 0,
                      OpenEnd::SettingsRefused);
      case ComPortSession::Outcome::SettingChanged:
        std::snprintf(failure.ServerSays, sizeof failure.ServerSays, "%s",
                      SettingName(Session->ChangedSetting()));
        return Refuse(failure, OpenStep::Settings, FailureCause::SettingsRefused, 0,
                      OpenEnd::SettingsRefused);
    }
    // As a local open leaves them: DTR off until the owner raises it, RTS on.
    // Neither is waited for: a server in front of a pty never acknowledges
    // them.
    ModemLine(kControlDtrOff);
    ModemLine(kControlRtsOn);
  }
  failure = OpenFailure{};
  return true;
}

void NetPort::Close(bool discardOutput) {
  if (!IsOpen()) return;
  if (discardOutput && Telnet && Session) ComPortCommand(kPurgeData, kPurgeTransmit);
  Connection.Close();
  Session.reset();
  Head = Tail = 0;
}

bool NetPort::SendRaw(const uint8_t* bytes, size_t count, NetClock::time_point deadline) {
  std::lock_guard lock(SendLock);
  return Connection.Send(bytes, count, deadline);
}

void NetPort::ComPortCommand(uint8_t command, uint8_t value) {
  uint8_t message[kMaxComPortMessage];
  const size_t n = EncodeComPort(command, &value, 1, message, sizeof message);
  SendRaw(message, n, DeadlineFor(NetClock::now(), static_cast<int32_t>(n), MultiplierMs,
                                  ConstantMs));
}

void NetPort::ModemLine(uint8_t value) {
  if (IsOpen() && Telnet) ComPortCommand(kSetControl, value);
}

void NetPort::Decode(const uint8_t* bytes, int count) {
  const bool opening = Session ? Session->Result() == ComPortSession::Outcome::Pending : true;
  for (int i = 0; i < count; ++i) {
    uint8_t byte = bytes[i];
    if (Telnet) {
      TelnetEvent event;
      if (!Decoder.Step(byte, event)) continue;
      if (event.What != TelnetEvent::Data) {
        Outbox out;
        Session->Handle(event, out);
        Decoder.SetBinary(Session->ServerBinary());
        if (out.Size > 0) {
          SendRaw(out.Bytes, out.Size,
                  DeadlineFor(NetClock::now(), static_cast<int32_t>(out.Size), MultiplierMs,
                              ConstantMs));
        }
        continue;
      }
      byte = event.Byte;
    }
    Data[Tail++] = byte;
    // Printable text a server sends while the open is under way may be why
    // it closes ("Port already in use").
    if (opening && EarlyLength < kServerTextSize - 1 && byte >= 0x20 && byte < 0x7f) {
      EarlyText[EarlyLength++] = static_cast<char>(byte);
      EarlyText[EarlyLength] = '\0';
    }
  }
}

int NetPort::Pump(NetClock::time_point deadline) {
  if (Head == Tail) Head = Tail = 0;
  if (Head > 0 && kBufferSize - Tail < kChunk) {
    std::memmove(Data, Data + Head, static_cast<size_t>(Tail - Head));
    Tail -= Head;
    Head = 0;
  }
  const int room = std::min(kChunk, kBufferSize - Tail);
  if (room <= 0) return Tail - Head;  // full: the reader takes first
  uint8_t raw[kChunk];
  const int n = Connection.Receive(raw, static_cast<size_t>(room), deadline);
  if (n < 0) return -1;
  Decode(raw, n);
  return Tail - Head;
}

Result<void> NetPort::Write(const void* bytes, int32_t count) {
  if (!IsOpen()) return FailIo(IoEnd::Closed, EPIPE);
  if (count == 0) return {};
  if (count < 0 || bytes == nullptr) return FailIo(IoEnd::Invalid, EINVAL);
  const NetClock::time_point deadline =
      DeadlineFor(NetClock::now(), count, MultiplierMs, ConstantMs);
  const auto* p = static_cast<const uint8_t*>(bytes);
  // Escaped a piece at a time; a piece never ends between an IAC and its
  // double, as each is escaped whole.
  constexpr int kPiece = kWriteChunk / 2;
  std::lock_guard lock(SendLock);
  for (int32_t done = 0; done < count;) {
    const int piece = std::min<int32_t>(kPiece, count - done);
    uint8_t wire[kWriteChunk];
    size_t n = static_cast<size_t>(piece);
    if (Telnet) {
      n = EscapeData(p + done, static_cast<size_t>(piece), wire, sizeof wire);
    } else {
      std::memcpy(wire, p + done, n);
    }
    if (!Connection.Send(wire, n, deadline)) return FailIo(IoEnd::Failed, EPIPE);
    done += piece;
  }
  return {};
}

Result<void> NetPort::Read(void* buffer, int32_t count) {
  if (!IsOpen()) return FailIo(IoEnd::Closed, EPIPE);
  auto* out = static_cast<uint8_t*>(buffer);
  if (out == nullptr) return FailIo(IoEnd::Invalid, EINVAL);
  if (count < 0) {
    out[0] = '\0';
    return FailIo(IoEnd::Invalid, EINVAL);
  }
  const NetClock::time_point deadline =
      DeadlineFor(NetClock::now(), count, MultiplierMs, ConstantMs);
  int32_t got = 0;
  while (got < count) {
    if (Head < Tail) {
      const int take = std::min<int32_t>(count - got, Tail - Head);
      std::memcpy(out + got, Data + Head, static_cast<size_t>(take));
      Head += take;
      got += take;
      continue;
    }
    if (NetClock::now() >= deadline) break;
    if (Pump(deadline) < 0) {
      // Lost: a hang-up. A caller that reads in a loop must not spin, so the
      // failed read lasts its full time-out, as on a local port.
      SleepTill(deadline);
      out[0] = '\0';
      return FailIo(IoEnd::Failed, EPIPE);
    }
  }
  out[got] = '\0';
  if (got != count) return FailIo(IoEnd::TimedOut, ETIMEDOUT);
  return {};
}

Result<int32_t> NetPort::ReadWaiting(void* buffer, int32_t max) {
  if (!IsOpen()) return FailIo(IoEnd::Closed, EPIPE);
  if (buffer == nullptr || max <= 0) return 0;
  // Decoded already, else what the socket holds, without waiting: a Telnet
  // command alone leaves nothing for the caller, which waits again.
  if (Head == Tail && Pump(NetClock::now()) < 0) {
    // Lost: a hang-up. The failed read lasts a read's time-out, as Read's
    // does, so a caller that reads in a loop does not spin.
    SleepTill(DeadlineFor(NetClock::now(), 1, MultiplierMs, ConstantMs));
    return FailIo(IoEnd::Failed, EPIPE);
  }
  const int32_t take = std::min<int32_t>(max, Tail - Head);
  if (take > 0) std::memcpy(buffer, Data + Head, static_cast<size_t>(take));
  Head += take;
  return take;
}

Result<void> NetPort::WaitForInput(WakeHandle wake, int64_t timeoutMs) {
  if (!IsOpen()) return FailIo(IoEnd::Closed, EPIPE);
  if (Head < Tail) return {};
  // Input, the connection's end or the time: the next read tells which.
  if (!Connection.WaitReadable(wake, timeoutMs)) return FailIo(IoEnd::Woken, 0);
  return {};
}

Result<void> NetPort::WaitSent(uint32_t timeoutMs) {
  if (!IsOpen()) return FailIo(IoEnd::Closed, EPIPE);
  if (!Connection.WaitAcknowledged(NetClock::now() + milliseconds(timeoutMs))) {
    return FailIo(IoEnd::TimedOut, ETIMEDOUT);
  }
  return {};
}

void NetPort::DiscardInput() {
  if (!IsOpen()) return;
  Head = Tail = 0;
  if (Telnet && Session) {
    // The server drops what it holds from the line; what reaches us before
    // its acknowledgement is from before, too. The acknowledgement is waited
    // for only briefly: a server need not send one.
    const int acks = Session->PurgeAcks();
    ComPortCommand(kPurgeData, kPurgeReceive);
    const NetClock::time_point until = NetClock::now() + milliseconds(kPurgeAckMs);
    while (Session && Session->PurgeAcks() == acks && NetClock::now() < until) {
      if (Pump(until) < 0) return;  // lost: the next read says so
      Head = Tail = 0;
    }
  }
  // Whatever has come already goes (its option requests still answered).
  while (Pump(NetClock::now()) > 0) Head = Tail = 0;
}

PortOpening OpenNetworkPort(const PortAddress& where, const LineSettings& settings,
                            WakeHandle stop) {
  auto port = std::make_unique<NetPort>();
  OpenFailure record;
  if (!port->Open(where, settings, record, stop)) return Fail(std::move(record));
  return OpenedPort{std::move(port), record};
}

}  // namespace trelk::net
