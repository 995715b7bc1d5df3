#pragma once
// Debian's ser2net on 127.0.0.1 in front of a device path, started and
// stopped by the test itself with a private configuration on a free port:
// the real RFC 2217 and raw TCP server the network ports are tested against.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "Spawn.h"
#include "TempDir.h"
#include "Wait.h"

namespace trelk::test {

constexpr char kSer2netProgram[] = "/usr/sbin/ser2net";

// A TCP port nobody listens on right now (bound once, then let go).
inline int FreeTcpPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

// True once something listens on 127.0.0.1:port, read from the kernel's
// socket table: a probe connection would make ser2net open the device and
// could hold the port when the test's own client comes.
inline bool Listening(int port) {
  std::ifstream in("/proc/net/tcp");
  char local[16];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::string line;
  while (std::getline(in, line)) {
    // "  sl  local_address rem_address   st ..."; state 0A is LISTEN.
    if (line.find(local) != std::string::npos && line.find(" 0A ") != std::string::npos) {
      return true;
    }
  }
  return false;
}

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
    Pid = SpawnChild(kSer2netProgram,
                     {"-n", "-d", "-c", config, "-P", Dir.path() + "/pid"}, {},
                     Dir.path() + "/log");
    if (Pid <= 0) return false;
    return WaitUntil([&] { return Listening(TcpPort); }, 10000);
  }
  void End(int signal) {
    if (Pid <= 0) return;
    kill(Pid, signal);
    int status = 0;
    waitpid(Pid, &status, 0);
    Pid = -1;
  }

  TempDir Dir;
  std::string Device;
  Kind Type = Kind::Rfc2217;
  int TcpPort = 0;
  pid_t Pid = -1;
};

}  // namespace trelk::test
