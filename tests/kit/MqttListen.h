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
  // A broker without anonymous access takes the listener with a login.
  void Login(const std::string& user, const std::string& password) {
    Env = {{"TRELK_MQTT_USER", user}, {"TRELK_MQTT_PASSWORD", password}};
  }
  bool Start(const Broker& broker, const std::string& filter, const std::string& clientId = "") {
    std::vector<std::string> argv{kSystemPython, kMqttListenScript, "127.0.0.1",
                                  std::to_string(broker.Port()), filter};
    if (!clientId.empty()) argv.push_back(clientId);
    ChildStreams streams;
    streams.Out = Dir.path() + "/messages";
    streams.Err = Dir.path() + "/errors";
    if (!Client.Start(argv, Env, streams)) return false;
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
  Child pub;
  if (!pub.Start(argv, {}, "/dev/null")) return false;
  return pub.WaitExit(kGenerousMs) == 0;
}

}  // namespace trelk::test
