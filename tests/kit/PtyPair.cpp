/*
 * Plays a device on the master side of a pseudo-terminal while other code opens the slave by path
 * or alias. Open must succeed first, since sending, receiving and publishing rely on what it sets.
 * The master is non-blocking, so Send and Receive wait in poll and try again; HangUp closes it,
 * and the destructor goes through HangUp before it removes the aliases.
 */
#include "PtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace trelk::test {

namespace {
constexpr size_t kReadChunk = 4096;
constexpr size_t kPtsNameSize = 128;
}  // namespace

PtyPair::~PtyPair() {
  HangUp();
  if (HeldSlave >= 0) close(HeldSlave);
  std::error_code ec;
  for (const std::string& alias : Aliases) std::filesystem::remove(alias, ec);
}

bool PtyPair::Open() {
  Master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) return false;
  char name[kPtsNameSize];
  if (ptsname_r(Master, name, sizeof name) != 0) return false;
  Slave = name;
  termios t;
  if (!SlaveSettings(t)) return false;
  // Raw mode turns off echo and newline translation; with echo on, Receive would read back what
  // Send wrote.
  cfmakeraw(&t);
  return SetSlaveSettings(t);
}

int PtyPair::OpenSlave() const {
  return open(Slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

bool PtyPair::Publish(const std::string& dir, const std::string& name) {
  const std::string alias = dir + "/" + name;
  std::error_code ec;
  std::filesystem::create_symlink(Slave, alias, ec);
  if (ec) return false;
  // Recorded only after success, so the destructor leaves alone a file that already had this name.
  Aliases.push_back(alias);
  return true;
}

bool PtyPair::SlaveSettings(termios& t) const {
  const int fd = OpenSlave();
  const bool ok = fd >= 0 && tcgetattr(fd, &t) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

bool PtyPair::SetSlaveSettings(const termios& t) {
  const int fd = OpenSlave();
  const bool ok = fd >= 0 && tcsetattr(fd, TCSANOW, &t) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

bool PtyPair::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = write(Master, bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return false;
    } else {
      pollfd p{Master, POLLOUT, 0};
      // The bound applies to each wait for room, not to the whole transfer.
      if (poll(&p, 1, kGenerousMs) <= 0) return false;
    }
  }
  return true;
}

int PtyPair::SlaveFd() {
  if (HeldSlave < 0 && !Slave.empty()) HeldSlave = OpenSlave();
  return HeldSlave;
}

std::string PtyPair::Receive(size_t count, int timeoutMs,
                             std::chrono::steady_clock::time_point* last) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got.size() < count) {
    // Rounded up: 0.4 ms left becomes 1, where 0 would make poll return at once and the loop spin.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{Master, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[kReadChunk];
    // Takes no more than is missing: with count 10 and 7 received it reads at most 3, leaving the
    // rest for the next call.
    const ssize_t n = read(Master, buf, std::min(sizeof buf, count - got.size()));
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
      if (got.size() == count && last) *last = std::chrono::steady_clock::now();
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      break;  // EIO: no slave open any more
    }
  }
  return got;
}

void PtyPair::HangUp() {
  if (Master >= 0) close(Master);
  Master = -1;
}

}  // namespace trelk::test
