/*
 * Plays the unit on the master side of a pseudo-terminal, while the tool opens the slave through a
 * symlink. Open must succeed before Write or Read, which share the non-blocking master and do
 * their waiting in poll. The destructor removes the symlink and closes both ends.
 */
#include "UnitPty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace trelk::bench {

namespace {
constexpr size_t kReadChunk = 4096;
}  // namespace

UnitPty::~UnitPty() {
  if (!Alias.empty()) unlink(Alias.c_str());
  if (Master >= 0) close(Master);
  if (Slave >= 0) close(Slave);
}

bool UnitPty::Open(const std::string& dir, int comNo) {
  Master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) return false;
  char name[128];
  if (ptsname_r(Master, name, sizeof name) != 0) return false;
  SlaveName = name;
  // Raw once; the settings stay with the pair while the master lives.
  const int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) return false;
  termios t;
  // cfmakeraw returns nothing, so the comma with true lets it stand between the two calls that can
  // fail.
  const bool raw = tcgetattr(slave, &t) == 0 && (cfmakeraw(&t), true) &&
                   tcsetattr(slave, TCSANOW, &t) == 0;
  close(slave);
  if (!raw) return false;
  Alias = dir + "/COM" + std::to_string(comNo);
  // A link left by an earlier run would make symlink fail with EEXIST.
  unlink(Alias.c_str());
  if (symlink(name, Alias.c_str()) != 0) {
    // Cleared so the destructor does not unlink a path this object did not create.
    Alias.clear();
    return false;
  }
  return true;
}

int UnitPty::SlaveFd() {
  if (Slave < 0 && !SlaveName.empty()) {
    Slave = open(SlaveName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  return Slave;
}

bool UnitPty::Write(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = write(Master, bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    pollfd p{Master, POLLOUT, 0};
    // The 1000 ms count anew for each stall, not for the whole call; on false, part of bytes may
    // already be sent.
    if (poll(&p, 1, 1000) <= 0) return false;
  }
  return true;
}

std::string UnitPty::Read(size_t count, int timeoutMs, SteadyTime* last) {
  std::string got;
  const SteadyTime end = Now() + std::chrono::milliseconds(timeoutMs);
  char buf[kReadChunk];
  while (got.size() < count) {
    // Rounded up: with 0.4 ms left poll waits 1 ms instead of spinning on a zero timeout.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Now()).count();
    if (left <= 0) break;
    pollfd p{Master, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    // Asks for no more than is still missing, so surplus bytes stay queued for the next Read.
    const ssize_t n = read(Master, buf, std::min(sizeof buf, count - got.size()));
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
      if (got.size() == count && last) *last = Now();
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      break;
    }
  }
  return got;
}

}  // namespace trelk::bench
