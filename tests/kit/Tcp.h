#pragma once
// Local TCP ports for the servers the tests start themselves (ser2net, the
// broker): a free one, whether something listens on it yet or is connected
// to it, and a listener that never answers.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace trelk::test {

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

// True when some connection of the machine, established or being made, has
// 127.0.0.1:port at one end (/proc/net/tcp: "sl local remote st ...", state
// 01 established, 02 SYN sent; a listener's own line is 0A).
inline bool TcpConnectedTo(int port) {
  std::ifstream in("/proc/net/tcp");
  char end[16];
  const int n = std::snprintf(end, sizeof end, " 0100007F:%04X", port);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find(end);
    if (at == std::string::npos) continue;
    const size_t state = line.find(' ', at + n + 1);  // past the other address
    if (state != std::string::npos &&
        (line.compare(state, 3, " 01") == 0 || line.compare(state, 3, " 02") == 0)) {
      return true;
    }
  }
  return false;
}

// True while some connect to 127.0.0.1:port waits in SYN sent (state 02):
// a listener whose backlog is full drops it, and it waits there.
inline bool TcpConnectingTo(int port) {
  std::ifstream in("/proc/net/tcp");
  char remote[24];
  std::snprintf(remote, sizeof remote, " 0100007F:%04X 02 ", port);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(remote) != std::string::npos) return true;
  }
  return false;
}

// A TCP listener on 127.0.0.1 that never accepts: the kernel completes the
// first connections into its backlog and nobody ever reads or answers them;
// later ones wait in SYN sent. A broker or server that has hung.
class TcpBlackhole {
 public:
  TcpBlackhole() = default;
  ~TcpBlackhole() {
    if (Filler >= 0) close(Filler);
    if (Fd >= 0) close(Fd);
  }
  TcpBlackhole(const TcpBlackhole&) = delete;
  TcpBlackhole& operator=(const TcpBlackhole&) = delete;
  // The port it listens on; 0 when it cannot.
  int Open() {
    Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (Fd < 0 || bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(Fd, 0) != 0 ||
        getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return 0;
    }
    Port = ntohs(a.sin_port);
    return Port;
  }
  // Fills the backlog with a connection of the test's own, held until the
  // end: from then on the listener takes no connection at all, and a
  // connect waits in SYN sent until its own time-out. False when it cannot.
  bool Fill() {
    Filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(Port));
    return Filler >= 0 && connect(Filler, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }

 private:
  int Fd = -1;
  int Port = 0;
  int Filler = -1;
};

}  // namespace trelk::test
