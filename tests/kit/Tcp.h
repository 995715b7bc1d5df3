#pragma once
// Local TCP ports for the servers the tests start themselves (ser2net, the
// broker): a free one, and whether something listens on it yet.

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

}  // namespace trelk::test
