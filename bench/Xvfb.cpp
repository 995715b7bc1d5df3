#include "Xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace trelk::bench {

namespace {
constexpr char kServer[] = "/usr/bin/Xvfb";
constexpr char kScreen[] = "1280x1024x24";
constexpr int kReadyWaitMs = 10000;
constexpr char kPassedFdText[] = "3";  // Child passes our pipe as descriptor 3
}  // namespace

PrivateXServer::~PrivateXServer() { Server.Kill(SIGTERM); }

bool PrivateXServer::Start(std::string& error) {
  if (access(kServer, X_OK) != 0) {
    error = "Xvfb is not installed";
    return false;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = "no pipe";
    return false;
  }
  // -displayfd: the server picks a free display and writes its number once
  // it takes connections. -br: a black root, so nothing looks painted early.
  test::ChildStreams streams;
  streams.PassFd = fds[1];
  const bool started = Server.Start({kServer, "-displayfd", kPassedFdText, "-screen", "0", kScreen,
                                     "-nolisten", "tcp", "-br", "-noreset"},
                                    {}, streams);
  close(fds[1]);
  if (!started) {
    close(fds[0]);
    error = "Xvfb did not start";
    return false;
  }
  std::string number;
  const SteadyTime end = Now() + std::chrono::milliseconds(kReadyWaitMs);
  while (Now() < end) {
    pollfd p{fds[0], POLLIN, 0};
    const int r = poll(&p, 1, 100);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char c;
    const ssize_t n = read(fds[0], &c, 1);
    if (n <= 0) break;
    if (c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    error = "Xvfb never reported its display";
    Server.Kill(SIGTERM);
    return false;
  }
  Name = ":" + number;
  return true;
}

}  // namespace trelk::bench
