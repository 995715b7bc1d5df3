#pragma once
// Debian's mosquitto on 127.0.0.1, started and stopped by a test (or the
// benchmark) itself, with a private configuration on a free port and its
// store in a private directory: the real broker the line of benches is
// tested against. Restart keeps the port and the store, as a broker
// restarted on a plant's line would; Pause and Resume make a broker that
// has accepted its clients and then answers nothing.

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "Child.h"
#include "Tcp.h"
#include "TempDir.h"
#include "Wait.h"

namespace trelk::test {

constexpr char kBrokerProgram[] = "/usr/sbin/mosquitto";
constexpr char kBrokerPasswdProgram[] = "/usr/bin/mosquitto_passwd";

struct BrokerConfig {
  bool AllowAnonymous = true;
  // user:password pairs the broker accepts (a password file made with
  // mosquitto_passwd); empty: none.
  std::string User, Password;
  // More lines for the configuration, as they are (a websockets listener
  // with http_dir for the line page, an ACL file, ...).
  std::string Extra;
};

class Broker {
 public:
  Broker() = default;
  ~Broker() { Kill(); }
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  static bool Available() { return access(kBrokerProgram, X_OK) == 0; }

  bool Start(const BrokerConfig& config = {}) {
    Config = config;
    if (TcpPort == 0) TcpPort = FreeTcpPort();
    if (!WriteConfig()) return false;
    return Launch();
  }
  // The same port and store; false when it does not listen again in time.
  bool Restart() {
    Stop();
    return Launch();
  }
  // Ends it as an administrator would: it saves its store and its clients
  // see their connections close.
  void Stop() {
    if (Server.Pid() > 0 && Server.Running()) {
      Server.Signal(SIGCONT);
      Server.Signal(SIGTERM);
      WaitUntil([&] { return !Server.Running(); }, kGenerousMs);
    }
    Server.Kill(SIGKILL);
  }
  void Kill() { Server.Kill(SIGKILL); }
  void Pause() { Server.Signal(SIGSTOP); }
  void Resume() { Server.Signal(SIGCONT); }

  int Port() const { return TcpPort; }
  pid_t Pid() const { return Server.Pid(); }
  std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(TcpPort); }
  const std::string& Dir() const { return Files.path(); }
  std::string Log() const {
    std::ifstream in(Files.path() + "/log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  bool WriteConfig() {
    std::ofstream out(Files.path() + "/mosquitto.conf");
    // Started by root, mosquitto would turn into its own user, who cannot
    // write the private store: it stays whoever started it.
    const passwd* me = getpwuid(geteuid());
    if (me != nullptr) out << "user " << me->pw_name << "\n";
    out << "listener " << TcpPort << " 127.0.0.1\n"
        << "allow_anonymous " << (Config.AllowAnonymous ? "true" : "false") << "\n"
        << "persistence true\n"
        << "persistence_location " << Files.path() << "/\n"
        << "log_dest file " << Files.path() << "/log\n"
        << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
    if (!Config.User.empty()) {
      const std::string file = Files.path() + "/passwd";
      Child make;
      if (!make.Start({kBrokerPasswdProgram, "-c", "-b", file, Config.User, Config.Password}, {},
                      Files.path() + "/passwd.log") ||
          make.WaitExit(kGenerousMs) != 0) {
        return false;
      }
      out << "password_file " << file << "\n";
    }
    out << Config.Extra;
    return static_cast<bool>(out);
  }
  bool Launch() {
    if (!Server.Start({kBrokerProgram, "-c", Files.path() + "/mosquitto.conf"}, {},
                      Files.path() + "/stdout")) {
      return false;
    }
    return WaitUntil([&] { return Listening(TcpPort); }, 10000);
  }

  BrokerConfig Config;
  TempDir Files{"trelk-broker"};
  int TcpPort = 0;
  mutable Child Server;
};

}  // namespace trelk::test
