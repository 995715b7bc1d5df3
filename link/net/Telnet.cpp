/*
 * Decodes a Telnet stream byte by byte and builds the sequences to send. Step keeps its place
 * between calls, so a sequence split over two receives decodes like one that arrives whole; it
 * returns true only when a byte completes an event. The encoders keep no state, write to the
 * caller's buffer and return the length, or 0 when it does not fit. Both directions rely on a data
 * byte of 255 travelling doubled.
 */
#include "Telnet.h"

#include <cstring>

namespace trelk::net {

namespace {
constexpr uint8_t kCr = '\r';
constexpr uint8_t kNul = 0;
}  // namespace

// Drops a half-read sequence, so that new input is not taken as its continuation. Binary keeps its
// value.
void TelnetDecoder::Reset() {
  At = Normal;
  Verb = 0;
  SubOpt = 0;
  SubLength = 0;
  SubTruncated = false;
}

bool TelnetDecoder::Step(uint8_t byte, TelnetEvent& event) {
  event.What = TelnetEvent::None;
  switch (At) {
    // The CR was already delivered when it arrived, so only a following NUL is swallowed; CR LF
    // yields both bytes, and an IAC after CR is still recognised.
    case AfterCr:
      At = Normal;
      if (byte == kNul) return false;  // CR NUL is a bare CR outside binary mode
      [[fallthrough]];
    case Normal:
      if (byte == kIac) {
        At = AfterIac;
        return false;
      }
      if (byte == kCr && !Binary) At = AfterCr;
      event.What = TelnetEvent::Data;
      event.Byte = byte;
      return true;
    case AfterIac:
      if (byte == kIac) {
        At = Normal;
        event.What = TelnetEvent::Data;
        event.Byte = kIac;
        return true;
      }
      if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
        Verb = byte;
        At = AfterVerb;
        return false;
      }
      if (byte == kSb) {
        At = SubOption;
        return false;
      }
      At = Normal;
      event.What = TelnetEvent::Command;
      event.Verb = byte;
      return true;
    case AfterVerb:
      At = Normal;
      event.What = TelnetEvent::Option;
      event.Verb = Verb;
      event.Opt = byte;
      return true;
    case SubOption:
      SubOpt = byte;
      SubLength = 0;
      SubTruncated = false;
      At = SubData;
      return false;
    case SubData:
      if (byte == kIac) {
        At = SubIac;
        return false;
      }
      break;  // a payload byte, below
    case SubIac:
      if (byte == kSe) {
        At = Normal;
        event.What = TelnetEvent::Sub;
        event.Opt = SubOpt;
        event.Length = SubLength;
        event.Truncated = SubTruncated;
        std::memcpy(event.Payload, SubBuffer, SubLength);
        return true;
      }
      if (byte != kIac) {
        // A command inside a subnegotiation ends it unfinished: what was
        // gathered is dropped and the command is taken as it stands.
        At = AfterIac;
        // Recurses once at most: AfterIac handles the byte without calling Step again.
        return Step(byte, event);
      }
      At = SubData;
      break;  // IAC IAC: a payload byte of 255
  }
  // Bytes beyond the limit are dropped but still followed, so the closing IAC SE is found and the
  // event is marked truncated.
  if (SubLength < kMaxSubnegotiation) {
    SubBuffer[SubLength++] = byte;
  } else {
    SubTruncated = true;
  }
  return false;
}

// The bytes 1, 255, 2 become 1, 255, 255, 2 and need room for four. A result of 0 also comes from
// an empty input, and a failed call may have written part of out.
size_t EscapeData(const uint8_t* data, size_t count, uint8_t* out, size_t outSize) {
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t need = data[i] == kIac ? 2 : 1;
    if (n + need > outSize) return 0;
    out[n++] = data[i];
    if (need == 2) out[n++] = kIac;
  }
  return n;
}

size_t EncodeOption(uint8_t verb, uint8_t option, uint8_t* out, size_t outSize) {
  if (outSize < 3) return 0;
  out[0] = kIac;
  out[1] = verb;
  out[2] = option;
  return 3;
}

size_t EncodeComPort(uint8_t command, const uint8_t* value, size_t valueSize, uint8_t* out,
                     size_t outSize) {
  constexpr size_t kHead = 4;  // IAC SB COM-PORT command
  constexpr size_t kTail = 2;  // IAC SE
  if (outSize < kHead + kTail) return 0;
  out[0] = kIac;
  out[1] = kSb;
  out[2] = kOptComPort;
  out[3] = command;
  size_t n = kHead;
  // An empty value skips EscapeData, whose 0 would otherwise read as lack of room. The size passed
  // on holds back two bytes for the closing IAC SE.
  if (valueSize > 0) {
    const size_t escaped = EscapeData(value, valueSize, out + n, outSize - kHead - kTail);
    if (escaped == 0) return 0;
    n += escaped;
  }
  out[n++] = kIac;
  out[n++] = kSe;
  return n;
}

}  // namespace trelk::net
