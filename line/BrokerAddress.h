#pragma once
// The broker as the operator names it: mqtt://HOST[:PORT] or
// mqtts://HOST[:PORT] (TLS), HOST a name, an IPv4 address or an IPv6
// address in brackets. Nothing else: no path, no user in the address (a
// password never goes on a command line). Pure.

#include <string>
#include <string_view>

namespace trelk::line {

inline constexpr int kMqttPort = 1883;
inline constexpr int kMqttsPort = 8883;

struct BrokerAddress {
  bool Tls = false;
  std::string Host;  // without brackets
  int Port = kMqttPort;
};

// False with `why` (one line) when the text is no broker address.
bool ParseBrokerAddress(std::string_view text, BrokerAddress& out, std::string& why);

// True when a login to this broker would cross a network unencrypted: plain
// MQTT to a host other than this machine's loopback (127.0.0.0/8, ::1,
// localhost). Any other name may lie anywhere, so it counts as remote.
bool LoginInTheClear(const BrokerAddress& address);

// Why a login to such a broker is refused, for serve's and the window's
// messages alike.
inline constexpr char kLoginInTheClear[] =
    "a user name and password go to a broker only over mqtts:// (plain mqtt:// "
    "only to this machine): they would cross the network in the clear";

}  // namespace trelk::line
