#pragma once
// Debian's mosquitto on 127.0.0.1, started and stopped by a test (or the
// benchmark) itself, with a private configuration on a free port and its
// store in a private directory: the real broker the line of benches is
// tested against. Restart keeps the port and the store, as a broker
// restarted on a plant's line would; Pause and Resume make a broker that
// has accepted its clients and then answers nothing. With Tls its one
// listener speaks only TLS, with a certificate from a throwaway CA made by
// openssl at the start (EC P-256 keys: milliseconds to make).

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Child.h"
#include "Tcp.h"
#include "TempDir.h"
#include "Wait.h"

namespace trelk::test {

constexpr char kBrokerProgram[] = "/usr/sbin/mosquitto";
constexpr char kBrokerPasswdProgram[] = "/usr/bin/mosquitto_passwd";
constexpr char kOpensslProgram[] = "/usr/bin/openssl";
// The names the broker's certificate is for unless a test asks otherwise.
constexpr char kBrokerCertNames[] = "IP:127.0.0.1,DNS:localhost";

struct BrokerConfig {
  bool AllowAnonymous = true;
  // user:password pairs the broker accepts (a password file made with
  // mosquitto_passwd); empty: none.
  std::string User, Password;
  // More lines for the configuration, as they are (a websockets listener
  // with http_dir for the line page, an ACL file, ...).
  std::string Extra;
  // The listener speaks TLS only; its certificate, signed by CaFile(), is
  // for these names (an openssl subjectAltName list).
  bool Tls = false;
  std::string CertNames = kBrokerCertNames;
};

class Broker {
 public:
  Broker() = default;
  ~Broker() { Kill(); }
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  static bool Available() { return access(kBrokerProgram, X_OK) == 0; }
  static bool TlsAvailable() { return Available() && access(kOpensslProgram, X_OK) == 0; }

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
  std::string Url() const {
    return (Config.Tls ? "mqtts://127.0.0.1:" : "mqtt://127.0.0.1:") + std::to_string(TcpPort);
  }
  bool Tls() const { return Config.Tls; }
  // Tls: the CA that signed the broker's certificate, and another that
  // signed nothing of it.
  std::string CaFile() const { return Files.path() + "/ca.pem"; }
  std::string StrangerCaFile() const { return Files.path() + "/stranger-ca.pem"; }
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
    if (Config.Tls) {
      if (!MakeCertificates()) return false;
      out << "cafile " << CaFile() << "\n"
          << "certfile " << Files.path() << "/server.pem\n"
          << "keyfile " << Files.path() << "/server.key\n";
    }
    out << Config.Extra;
    return static_cast<bool>(out);
  }
  bool Openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kOpensslProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    Child run;
    return run.Start(argv, {}, Files.path() + "/openssl.log") && run.WaitExit(kGenerousMs) == 0;
  }
  bool MakeCa(const std::string& name, const std::string& subject) {
    return Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-days", "2", "-subj", subject, "-keyout",
                    Files.path() + "/" + name + ".key", "-out", Files.path() + "/" + name + ".pem"});
  }
  bool MakeCertificates() {
    const std::string d = Files.path() + "/";
    std::ofstream(d + "server.ext") << "subjectAltName=" << Config.CertNames << "\n";
    return MakeCa("ca", "/CN=trelk test CA") && MakeCa("stranger-ca", "/CN=trelk stranger CA") &&
           Openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-subj", "/CN=trelk test broker", "-keyout", d + "server.key",
                    "-out", d + "server.csr"}) &&
           Openssl({"x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey",
                    d + "ca.key", "-set_serial", "1", "-days", "2", "-extfile", d + "server.ext",
                    "-out", d + "server.pem"});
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
