#pragma once
// A serial port on the network, as an operator writes it: rfc2217://HOST:PORT
// (Telnet com port control: the client sets the line) or tcp://HOST:PORT
// (raw: the server fixes the line). HOST is a name, an IPv4 address or an
// IPv6 address in brackets. Pure, and fixed size, like the failure record.

#include <cstddef>
#include <cstdint>
#include <string>

namespace trelk::net {

enum class Scheme : uint8_t { Rfc2217, RawTcp };

constexpr size_t kMaxHostName = 253;  // the longest DNS name

struct PortAddress {
  Scheme Kind = Scheme::Rfc2217;
  char Host[kMaxHostName + 1] = {};  // without the brackets of an IPv6 literal
  uint16_t Port = 0;
};

// True when text starts like a network address ("rfc2217://", "tcp://"):
// the open then takes the network path, and a malformed one fails there
// instead of being looked for as a file.
bool LooksLikeAddress(const char* text);

// Parses text; on failure returns false and sets *reason to a short English
// text (for the ports file's messages and trelk-io's).
bool ParseAddress(const char* text, PortAddress& out, const char** reason);

// The address written back: "rfc2217://HOST:PORT", an IPv6 host in brackets.
std::string FormatAddress(const PortAddress& address);

}  // namespace trelk::net
