/*
 * Turns an operator's network address text into a PortAddress and back, working on the text alone
 * with no name lookup. ParseAddress strips the scheme, the host, then the colon and port from the
 * front of one shrinking view, and stops at the first fault with a reason. It fills a local value
 * and copies it out only at the end, so a failed parse leaves the caller's address as it was.
 * FormatAddress puts brackets back around a host that holds a colon.
 */
#include "PortAddress.h"

#include <cstring>
#include <string_view>

namespace trelk::net {

namespace {

constexpr std::string_view kRfc2217Prefix = "rfc2217://";
constexpr std::string_view kTcpPrefix = "tcp://";
constexpr uint32_t kMaxPort = 65535;
constexpr size_t kMaxPortDigits = 5;

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}
bool IsIpv6Char(char c) {
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
         c == '.';
}

// The pointer itself is stored, so text must outlive the call, as string literals do. A null
// reason means the caller wants no explanation.
bool Fail(const char** reason, const char* text) {
  if (reason != nullptr) *reason = text;
  return false;
}

}  // namespace

bool LooksLikeAddress(const char* text) {
  if (text == nullptr) return false;
  const std::string_view t(text);
  return t.starts_with(kRfc2217Prefix) || t.starts_with(kTcpPrefix);
}

bool ParseAddress(const char* text, PortAddress& out, const char** reason) {
  if (text == nullptr) return Fail(reason, "empty address");
  std::string_view rest(text);
  PortAddress a;
  if (rest.starts_with(kRfc2217Prefix)) {
    a.Kind = Scheme::Rfc2217;
    rest.remove_prefix(kRfc2217Prefix.size());
  } else if (rest.starts_with(kTcpPrefix)) {
    a.Kind = Scheme::RawTcp;
    rest.remove_prefix(kTcpPrefix.size());
  } else {
    return Fail(reason, "not rfc2217://HOST:PORT or tcp://HOST:PORT");
  }

  std::string_view host;
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return Fail(reason, "IPv6 address without ']'");
    // For [2001:db8::7]:4001 the ']' is at 12, so host takes the 11 characters from 1 and rest
    // becomes :4001.
    host = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
    if (host.empty() || host.find(':') == std::string_view::npos) {
      return Fail(reason, "not an IPv6 address inside [ ]");
    }
    for (char c : host) {
      if (!IsIpv6Char(c)) return Fail(reason, "not an IPv6 address inside [ ]");
    }
  } else {
    // With two colons and no brackets it would be unclear where the host ends and the port starts.
    if (rest.find(':') != rest.rfind(':')) return Fail(reason, "IPv6 address without [ ]");
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return Fail(reason, "no :PORT");
    host = rest.substr(0, colon);
    rest.remove_prefix(colon);
    if (host.empty()) return Fail(reason, "no host");
    for (char c : host) {
      if (!IsNameChar(c)) return Fail(reason, "bad character in host");
    }
  }
  if (host.size() > kMaxHostName) return Fail(reason, "host name too long");

  if (!rest.starts_with(':')) return Fail(reason, "no :PORT");
  rest.remove_prefix(1);
  if (rest.empty()) return Fail(reason, "no port number");
  // Five digits give at most 99999, so the sum below cannot overflow. Leading zeros count: 00080
  // is port 80, but 000080 is refused.
  if (rest.size() > kMaxPortDigits) return Fail(reason, "port out of range 1-65535");
  uint32_t port = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return Fail(reason, "port is not a number");
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port == 0 || port > kMaxPort) return Fail(reason, "port out of range 1-65535");

  // The length check above leaves room for the terminator: at most 253 characters in 254 bytes.
  std::memcpy(a.Host, host.data(), host.size());
  a.Host[host.size()] = '\0';
  a.Port = static_cast<uint16_t>(port);
  out = a;
  return true;
}

std::string FormatAddress(const PortAddress& a) {
  std::string text(a.Kind == Scheme::Rfc2217 ? kRfc2217Prefix : kTcpPrefix);
  const std::string_view host(a.Host);
  if (host.find(':') != std::string_view::npos) {
    text += '[';
    text += host;
    text += ']';
  } else {
    text += host;
  }
  return text + ':' + std::to_string(a.Port);
}

}  // namespace trelk::net
