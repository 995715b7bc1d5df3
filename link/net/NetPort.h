#pragma once
// The network backend of the port: a serial port behind a server that speaks
// RFC 2217 (the client sets the line, every setting's acknowledgement is
// checked) or raw TCP (the server fixes the line). Same calls, result codes,
// time-outs, results and failure record as a local port; a lost connection is a
// hang-up, as an unplugged device is.

#include <cstdint>
#include <memory>
#include <mutex>

#include "LineSettings.h"
#include "OpenFailure.h"
#include "Port.h"
#include "Wake.h"
#include "net/ComPortSession.h"
#include "net/PortAddress.h"
#include "net/Socket.h"
#include "net/Telnet.h"

namespace trelk::net {

// How long the open waits for the server's acknowledgements of the settings
// (RFC 2217) before it takes the port as refusing them: a server answers in
// milliseconds, but a program starting under load (seen under Wine) may take
// a second and more to run its first receive.
constexpr uint32_t kNegotiationTimeoutMs = 3000;
// How long a raw open watches for the close of a server that accepts and then
// lets go at once (ser2net does so for a second user of a port).
constexpr uint32_t kRawSettleMs = 150;
// How long a discard of the input waits for the server's acknowledgement of
// its purge: everything before it is old input.
constexpr uint32_t kPurgeAckMs = 100;

// Why a server closed a connection it had just accepted, from what it said:
// pure, so the wording of each known server is a table row.
FailureCause ClassifyEarlyClose(const char* serverText);

// Whether the server of a network address answers: a connect, closed at
// once (no option is sent, so the server's line is not touched). None when
// it answers, else the reason. Blocks up to kConnectTimeoutMs, or until stop
// is signalled: never on the window's thread.
FailureCause ProbeAddress(const PortAddress& address, WakeHandle stop = kNoWakeHandle);

class NetPort final : public Port {
 public:
  NetPort() = default;

  // Connects and, for rfc2217://, negotiates the settings. Fills failure as
  // a local open does (Device holds the address), End saying how it ended;
  // true when open. Link thread (or trelk-io). Each of its waits on the
  // network also ends at once when stop (the owner's wake object;
  // kNoWakeHandle: none) is signalled: false with a record OpenWasStopped
  // says is one. stop is never cleared here.
  bool Open(const PortAddress& where, const LineSettings& settings, OpenFailure& failure,
            WakeHandle stop = kNoWakeHandle);
  // Drops what the server has not yet put on the line when discardOutput
  // (PURGE-DATA), then closes at once.
  void Close(bool discardOutput) override;
  bool IsOpen() const { return Connection.IsOpen(); }
  // Any thread, also while another thread waits in Read. A failure is a
  // closed connection (Failed, EPIPE).
  Result<void> Write(const void* bytes, int32_t count) override;
  // Link thread: the local port's Read, byte for byte and time-out for time-out.
  Result<void> Read(void* buffer, int32_t count) override;
  // What the connection holds now, decoded (option requests answered), in
  // one call: the reader's wake-up a line, not one a byte.
  Result<int32_t> ReadWaiting(void* buffer, int32_t max) override;
  Result<void> WaitForInput(WakeHandle wake, int64_t timeoutMs) override;
  Result<void> WaitSent(uint32_t timeoutMs) override;
  void DiscardInput() override;
  void SetRts(bool on) override { ModemLine(on ? kControlRtsOn : kControlRtsOff); }
  void SetDtr(bool on) override { ModemLine(on ? kControlDtrOn : kControlDtrOff); }
  // Modem line acknowledgements the server sent (none from ser2net on a pty).
  int ModemLineAcks() const { return Session ? Session->ModemLineAcks() : 0; }

 private:
  // Waits until the deadline for bytes, decodes what came, answers option
  // requests. -1 once the connection is gone, else the data bytes buffered.
  int Pump(NetClock::time_point deadline);
  void Decode(const uint8_t* bytes, int count);
  bool SendRaw(const uint8_t* bytes, size_t count, NetClock::time_point deadline);
  void ComPortCommand(uint8_t command, uint8_t value);
  void ModemLine(uint8_t value);
  bool Refuse(OpenFailure& failure, OpenStep step, FailureCause cause, int code, OpenEnd end);

  Socket Connection;
  bool Telnet = false;  // rfc2217:// rather than raw
  TelnetDecoder Decoder;
  // The session of this connection; absent for a raw port.
  std::unique_ptr<ComPortSession> Session;
  // Sends from the window's thread (a click) and the link thread (option
  // answers) never interleave: the lock is held across one non-blocking
  // send, which waits for room only within the write's own time-out.
  std::mutex SendLock;
  // Decoded data not yet read: link thread only.
  static constexpr int kBufferSize = 1024;
  uint8_t Data[kBufferSize] = {};
  int Head = 0;
  int Tail = 0;
  // What a server wrote before it closed during the open, for the reason.
  char EarlyText[kServerTextSize] = {};
  int EarlyLength = 0;
  uint32_t MultiplierMs = 0;
  uint32_t ConstantMs = 0;
};

// Opens the network port at `where`: the backend a COM n of the ports file
// or a --device written as an address resolves to.
// stop as NetPort::Open takes it.
PortOpening OpenNetworkPort(const PortAddress& where, const LineSettings& settings,
                            WakeHandle stop = kNoWakeHandle);

}  // namespace trelk::net
