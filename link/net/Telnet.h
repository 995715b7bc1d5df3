#pragma once
// The Telnet layer of a network serial port (RFC 854/855, the com port
// option of RFC 2217): a byte-at-a-time decoder of what the server sends and
// the encoders of what the client sends. Pure: no sockets, no clock, no
// allocation, so that every byte a server may send is tested as a table and
// fuzzed. Nothing the server sends is trusted: a subnegotiation longer than
// kMaxSubnegotiation is cut and marked, never stored past its buffer.

#include <cstddef>
#include <cstdint>

namespace trelk::net {

// Telnet commands.
constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;

// Options.
constexpr uint8_t kOptBinary = 0;
constexpr uint8_t kOptEcho = 1;
constexpr uint8_t kOptSuppressGoAhead = 3;
constexpr uint8_t kOptComPort = 44;

// Com port subcommands, client to server; the server answers with the same
// number plus kServerOffset.
enum ComPortCommand : uint8_t {
  kSetBaudRate = 1,
  kSetDataSize = 2,
  kSetParity = 3,
  kSetStopSize = 4,
  kSetControl = 5,
  kNotifyLineState = 6,
  kNotifyModemState = 7,
  kFlowSuspend = 8,
  kFlowResume = 9,
  kSetLineStateMask = 10,
  kSetModemStateMask = 11,
  kPurgeData = 12,
};
constexpr uint8_t kServerOffset = 100;

// Values of the com port subcommands.
constexpr uint8_t kParityValueNone = 1;
constexpr uint8_t kParityValueOdd = 2;
constexpr uint8_t kParityValueEven = 3;
constexpr uint8_t kParityValueMark = 4;
constexpr uint8_t kParityValueSpace = 5;
constexpr uint8_t kStopValueOne = 1;
constexpr uint8_t kStopValueTwo = 2;
constexpr uint8_t kStopValueOneAndHalf = 3;
constexpr uint8_t kControlNoFlow = 1;
constexpr uint8_t kControlXonXoff = 2;
constexpr uint8_t kControlHardware = 3;
constexpr uint8_t kControlDtrOn = 8;
constexpr uint8_t kControlDtrOff = 9;
constexpr uint8_t kControlRtsOn = 11;
constexpr uint8_t kControlRtsOff = 12;
constexpr uint8_t kPurgeReceive = 1;   // what the server got from the line, not yet sent on
constexpr uint8_t kPurgeTransmit = 2;  // what the server has not yet put on the line
constexpr uint8_t kPurgeBoth = 3;

// The longest subnegotiation kept: the com port's longest is a signature
// text, and what this client reads is at most 5 bytes. Longer ones are
// skipped to their end.
constexpr size_t kMaxSubnegotiation = 64;

struct TelnetEvent {
  enum Kind : uint8_t {
    None,     // the byte was part of a command still coming
    Data,     // Byte is a data byte for the line
    Option,   // Verb (kWill, kWont, kDo, kDont) about Opt
    Sub,      // a whole subnegotiation: Opt, then Length bytes in Payload
    Command,  // another two-byte command (NOP, GA, AYT...): Verb; ignored
  };
  Kind What = None;
  uint8_t Byte = 0;
  uint8_t Verb = 0;
  uint8_t Opt = 0;
  bool Truncated = false;  // Sub: the server sent more than kMaxSubnegotiation
  uint8_t Length = 0;
  uint8_t Payload[kMaxSubnegotiation] = {};
};

class TelnetDecoder {
 public:
  // Takes one byte from the server. Returns true and fills event when the
  // byte completes something; false while a command is still coming.
  bool Step(uint8_t byte, TelnetEvent& event);
  // Outside binary mode a server sends CR as CR NUL; the NUL is dropped then.
  void SetBinary(bool binary) { Binary = binary; }
  void Reset();

 private:
  enum State : uint8_t { Normal, AfterCr, AfterIac, AfterVerb, SubOption, SubData, SubIac };
  State At = Normal;
  bool Binary = false;
  uint8_t Verb = 0;
  uint8_t SubOpt = 0;
  uint8_t SubLength = 0;
  bool SubTruncated = false;
  uint8_t SubBuffer[kMaxSubnegotiation] = {};
};

// Data escaped for the wire: every IAC doubled. Writes at most outSize bytes
// and returns how many; returns 0 when the escaped data would not fit.
size_t EscapeData(const uint8_t* data, size_t count, uint8_t* out, size_t outSize);
// The most room EscapeData may need for count bytes.
constexpr size_t EscapedSize(size_t count) { return 2 * count; }

// IAC verb option.
size_t EncodeOption(uint8_t verb, uint8_t option, uint8_t* out, size_t outSize);
// IAC SB COM-PORT-OPTION command value... IAC SE, the value escaped.
size_t EncodeComPort(uint8_t command, const uint8_t* value, size_t valueSize, uint8_t* out,
                     size_t outSize);
// Room for the longest com port subnegotiation this client sends (a baud
// rate of four bytes, each of which may be doubled).
constexpr size_t kMaxComPortMessage = 3 + 1 + 2 * 4 + 2;

}  // namespace trelk::net
