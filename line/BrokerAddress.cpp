/*
 * Turns the operator's broker text into scheme, host and port, and tells whether a login to that
 * broker would travel unencrypted. The parser takes the text from the front: scheme, then host,
 * bracketed or plain, and whatever is left must be a port. LoginInTheClear compares the parsed
 * host, so it counts on the brackets being gone.
 */
#include "BrokerAddress.h"

namespace trelk::line {

namespace {
constexpr std::string_view kMqtt = "mqtt://";
constexpr std::string_view kMqtts = "mqtts://";
constexpr int kMaxPort = 65535;

bool HostChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '-' || c == '_';
}
}  // namespace

bool ParseBrokerAddress(std::string_view text, BrokerAddress& out, std::string& why) {
  BrokerAddress a;
  if (text.starts_with(kMqtts)) {
    a.Tls = true;
    a.Port = kMqttsPort;
    text.remove_prefix(kMqtts.size());
  } else if (text.starts_with(kMqtt)) {
    text.remove_prefix(kMqtt.size());
  } else {
    why = "the broker must be mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
    return false;
  }
  std::string_view port;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) {
      why = "unclosed [ in the broker's address";
      return false;
    }
    // For "[::1]:1884" close is 4, so the host is the 3 characters from index 1, "::1", and
    // ":1884" stays for the port step.
    a.Host = std::string(text.substr(1, close - 1));
    for (const char c : a.Host) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') {
        why = "bad IPv6 address in the broker's address";
        return false;
      }
    }
    text.remove_prefix(close + 1);
    if (!text.empty() && !text.starts_with(':')) {
      why = "unexpected text after the broker's address";
      return false;
    }
  } else {
    // Without a colon the whole text is the host and nothing is left, so the port keeps its
    // scheme's default.
    const size_t colon = text.find(':');
    a.Host = std::string(text.substr(0, colon));
    text.remove_prefix(colon == std::string_view::npos ? text.size() : colon);
    for (const char c : a.Host) {
      if (!HostChar(c)) {
        why = "bad host name in the broker's address";
        return false;
      }
    }
  }
  if (a.Host.empty()) {
    why = "no host in the broker's address";
    return false;
  }
  if (text.starts_with(':')) {
    port = text.substr(1);
    // Five digits at most keep n at 99999 or less, so the sum below cannot overflow an int.
    if (port.empty() || port.size() > 5) {
      why = "bad port in the broker's address";
      return false;
    }
    int n = 0;
    for (const char c : port) {
      if (c < '0' || c > '9') {
        why = "bad port in the broker's address";
        return false;
      }
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > kMaxPort) {
      why = "the broker's port must be 1-65535";
      return false;
    }
    a.Port = n;
  }
  // Reached only when all checks passed: a refused address leaves the caller's out as it was.
  out = a;
  return true;
}

bool LoginInTheClear(const BrokerAddress& address) {
  if (address.Tls) return false;
  const std::string& h = address.Host;
  // The digits-and-dots test keeps a name such as 127.example.com from counting as loopback.
  const bool loopback = h == "localhost" || h == "::1" ||
                        (h.starts_with("127.") &&
                         h.find_first_not_of("0123456789.") == std::string::npos);
  return !loopback;
}

}  // namespace trelk::line
