#pragma once
// Debian's ser2net on 127.0.0.1 in front of a device path, started and
// stopped by the test itself with a private configuration on a free port:
// the real RFC 2217 and raw TCP server the network ports are tested against.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "Child.h"
#include "Tcp.h"
#include "TempDir.h"
#include "Wait.h"

namespace trelk::test {

constexpr char kSer2netProgram[] = "/usr/sbin/ser2net";

class Ser2net {
 public:
  enum class Kind { Rfc2217, Raw };

  Ser2net() = default;
  ~Ser2net() { Stop(); }
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  static bool Available() { return access(kSer2netProgram, X_OK) == 0; }

  // Serves device on a free port (the same port again on a restart) and
  // waits until it accepts connections.
  bool Start(const std::string& device, Kind kind = Kind::Rfc2217) {
    Device = device;
    Type = kind;
    if (TcpPort == 0) TcpPort = FreeTcpPort();
    return Launch();
  }
  bool Restart() { return Launch(); }
  // Killed as a crash would end it: its connections drop at once.
  void Kill() { End(SIGKILL); }
  void Stop() { End(SIGTERM); }
  int Port() const { return TcpPort; }
  std::string Address() const {
    return std::string(Type == Kind::Rfc2217 ? "rfc2217" : "tcp") + "://127.0.0.1:" +
           std::to_string(TcpPort);
  }
  std::string Log() const {
    std::ifstream in(Dir.path() + "/log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  bool Launch() {
    End(SIGTERM);
    const std::string config = Dir.path() + "/ser2net.yaml";
    {
      std::ofstream out(config);
      // kickolduser off: a second client is refused, as on a bench line.
      // chardelay off: each line goes out as it comes, not held back for
      // more characters (ser2net waits up to 20 ms by default).
      out << "connection: &unit\n"
          << "  accepter: " << (Type == Kind::Rfc2217 ? "telnet(rfc2217),tcp," : "tcp,")
          << "127.0.0.1," << TcpPort << "\n"
          << "  connector: serialdev," << Device << ",9600n81,local\n"
          << "  options:\n"
          << "    kickolduser: false\n"
          << "    chardelay: false\n";
    }
    if (!Server.Start({kSer2netProgram, "-n", "-d", "-c", config, "-P", Dir.path() + "/pid"}, {},
                      Dir.path() + "/log")) {
      return false;
    }
    return WaitUntil([&] { return Listening(TcpPort); }, 10000);
  }
  void End(int signal) {
    Server.Kill(signal);
  }

  TempDir Dir;
  std::string Device;
  Kind Type = Kind::Rfc2217;
  int TcpPort = 0;
  Child Server;
};

}  // namespace trelk::test
