#pragma once
// The administrator's broker file for the window, beside the ports file:
// /etc/trelk-check/broker.conf, one "key = value" a line, '#' starts a
// comment line:
//     broker = mqtts://line-broker.example:8883
//     bench = bench-07
//     ca = /etc/trelk-check/line-ca.pem
//     credentials = /etc/trelk-check/line-login
// Without the file the window joins no line. A file with any bad line is
// refused whole (the window then joins no line and says why on standard
// error), as the ports file is.

#include <string>
#include <string_view>
#include <vector>

namespace trelk::line {

inline constexpr char kBrokerConfFile[] = "/etc/trelk-check/broker.conf";
// Tests and a trial run point the window at another file.
inline constexpr char kBrokerConfVar[] = "TRELK_BROKER_CONF";
inline constexpr size_t kMaxBrokerConfBytes = 16 * 1024;

struct BrokerConf {
  std::string Broker;       // required
  std::string Bench;        // "" : the host name
  std::string Ca;           // "" : none
  std::string Credentials;  // "" : none
};

// Pure: false with one problem per bad line ("line N: why").
bool ParseBrokerConf(std::string_view text, BrokerConf& out, std::vector<std::string>& problems);

// $TRELK_BROKER_CONF when set, else kBrokerConfFile.
std::string BrokerConfPath();

enum class ConfLoad { Absent, Loaded, Refused };
ConfLoad LoadBrokerConf(const std::string& path, BrokerConf& out,
                        std::vector<std::string>& problems);

}  // namespace trelk::line
