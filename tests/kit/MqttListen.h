#pragma once
// A subscriber that is not ours: python's paho, run by mqtt_listen.py, one
// line per message in a file this reads back. Fields of a JSON payload come
// out of python's json module, so a payload that is not valid JSON shows.

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Broker.h"
#include "Child.h"
#include "TempDir.h"
#include "Wait.h"

namespace trelk::test {

constexpr char kMqttListenScript[] = TRELK_MQTT_LISTEN;
constexpr char kSystemPython[] = "/usr/bin/python3";

struct MqttMessage {
  std::string Topic;
  bool Retained = false;
  // The JSON object's members ("!" when the payload is not valid JSON), or
  // "" for any other payload.
  std::map<std::string, std::string> Fields;
  std::string Field(const std::string& key) const {
    const auto it = Fields.find(key);
    return it == Fields.end() ? std::string() : it->second;
  }
  const std::string& Raw() const { return Fields.at(""); }
};

class MqttListen {
 public:
  // Subscribes to `filter`; with a client ID, in a persistent session.
  // Returns once the broker has acknowledged the subscription.
  // A broker without anonymous access takes the listener with a login; a
  // TLS broker is trusted through its CA only (names checked too).
  void Login(const std::string& user, const std::string& password) {
    Env = {{"TRELK_MQTT_USER", user}, {"TRELK_MQTT_PASSWORD", password}};
  }
  // The name it dials: a TLS broker's certificate must be for it.
  std::string Host = "127.0.0.1";
  bool Start(const Broker& broker, const std::string& filter, const std::string& clientId = "") {
    std::vector<std::string> argv{kSystemPython, kMqttListenScript, Host,
                                  std::to_string(broker.Port()), filter};
    if (!clientId.empty()) argv.push_back(clientId);
    ChildStreams streams;
    streams.Out = Dir.path() + "/messages";
    streams.Err = Dir.path() + "/errors";
    std::map<std::string, std::string> env = Env;
    if (broker.Tls()) env["TRELK_MQTT_CA"] = broker.CaFile();
    if (!Client.Start(argv, env, streams)) return false;
    return WaitUntil([&] { return Subscribed() > 0; }, 10000);
  }
  void Stop() { Client.Kill(SIGTERM); }

  // Every message so far, in the order they came.
  std::vector<MqttMessage> Messages() const {
    std::vector<MqttMessage> out;
    std::ifstream in(Dir.path() + "/messages");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> cells = Split(line);
      if (cells.size() < 2) continue;
      MqttMessage m;
      m.Topic = cells[0];
      m.Retained = cells[1] == "1";
      for (size_t i = 2; i < cells.size(); ++i) {
        const size_t eq = cells[i].find('=');
        if (eq == std::string::npos) continue;
        m.Fields[cells[i].substr(0, eq)] = cells[i].substr(eq + 1);
      }
      out.push_back(m);
    }
    return out;
  }
  std::vector<MqttMessage> On(const std::string& topic) const {
    std::vector<MqttMessage> out;
    for (const MqttMessage& m : Messages()) {
      if (m.Topic == topic) out.push_back(m);
    }
    return out;
  }
  // The last message on topic; Topic "" when none came.
  MqttMessage Last(const std::string& topic) const {
    const std::vector<MqttMessage> all = On(topic);
    return all.empty() ? MqttMessage{} : all.back();
  }
  int Subscribed() const {
    std::ifstream in(Dir.path() + "/messages");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line == "#subscribed";
    return n;
  }
  std::string Errors() const {
    std::ifstream in(Dir.path() + "/errors");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  // Splits on TAB and undoes the script's escapes.
  static std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> cells(1);
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '\t') {
        cells.emplace_back();
      } else if (c == '\\' && i + 1 < line.size()) {
        const char n = line[++i];
        cells.back() += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
      } else {
        cells.back() += c;
      }
    }
    return cells;
  }

  TempDir Dir{"trelk-listen"};
  std::map<std::string, std::string> Env;
  Child Client;
};

// mosquitto_pub, once: QoS 1, retained when asked. True when it exited 0.
inline bool MqttPublish(const Broker& broker, const std::string& topic, const std::string& payload,
                        bool retain = false) {
  std::vector<std::string> argv{"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p",
                                std::to_string(broker.Port()), "-q", "1", "-t", topic, "-m", payload};
  if (retain) argv.push_back("-r");
  if (broker.Tls()) argv.insert(argv.end(), {"--cafile", broker.CaFile()});
  Child pub;
  if (!pub.Start(argv, {}, "/dev/null")) return false;
  return pub.WaitExit(kGenerousMs) == 0;
}

struct MqttReadOptions {
  bool WithCa = true;  // false: a plain MQTT client, even to a TLS broker
  int WaitS = 3;
  std::string User, Password;
};

// mosquitto_sub, once: the first message on topic as "<retained 0|1>
// <payload>", "" when none came in time or the client could not connect.
inline std::string MqttReadOne(const Broker& broker, const std::string& topic,
                               const MqttReadOptions& o = {}) {
  std::vector<std::string> argv{"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p",
                                std::to_string(broker.Port()), "-t", topic, "-C", "1",
                                "-W", std::to_string(o.WaitS), "-F", "%r %p"};
  if (broker.Tls() && o.WithCa) argv.insert(argv.end(), {"--cafile", broker.CaFile()});
  if (!o.User.empty()) argv.insert(argv.end(), {"-u", o.User, "-P", o.Password});
  TempDir dir{"trelk-sub"};
  ChildStreams streams;
  streams.Out = dir.path() + "/out";
  streams.Err = dir.path() + "/err";
  Child sub;
  if (!sub.Start(argv, {}, streams) || !sub.WaitExit((o.WaitS + 2) * 1000).has_value()) return "";
  std::ifstream in(streams.Out);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace trelk::test
