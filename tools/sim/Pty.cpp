/*
 * Provides one non-blocking descriptor in Master, either a new raw pseudo-terminal's master side
 * or a connected Unix stream socket, with Socket telling which. Open and Connect don't close an
 * earlier descriptor, so Close comes before reuse. Two free functions replace and read symbolic
 * links.
 */
#include "Pty.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace trelk::sim {

namespace {

constexpr size_t kPtsNameMax = 128;
constexpr const char* kTempSuffix = ".new";

}  // namespace

bool Pty::Open() {
  Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (Master < 0) return false;
  char name[kPtsNameMax] = {};
  if (grantpt(Master) != 0 || unlockpt(Master) != 0 ||
      ptsname_r(Master, name, sizeof name) != 0) {
    Close();
    return false;
  }
  SlavePath = name;
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    Close();
    return false;
  }
  termios tio{};
  // Raw mode stops the terminal from echoing or translating CR and LF, so bytes pass unchanged.
  const bool raw = tcgetattr(slave, &tio) == 0 && (cfmakeraw(&tio), true) &&
                   tcsetattr(slave, TCSANOW, &tio) == 0;
  close(slave);
  const int flags = fcntl(Master, F_GETFL);
  if (!raw || flags < 0 || fcntl(Master, F_SETFL, flags | O_NONBLOCK) != 0) {
    Close();
    return false;
  }
  return true;
}

bool Pty::Connect(const std::string& path) {
  sockaddr_un address{};
  // A path that fills sun_path is refused too: the copy adds no terminator and relies on a zero
  // left after it.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // close may overwrite errno, and the caller should see why connect failed.
    const int err = errno;
    close(fd);
    errno = err;
    return false;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    close(fd);
    return false;
  }
  Master = fd;
  SlavePath = path;
  Socket = true;
  return true;
}

void Pty::Close() {
  if (Master >= 0) close(Master);
  Master = -1;
  SlavePath.clear();
  Socket = false;
}

bool PointAlias(const std::string& alias, const std::string& target) {
  const std::string temp = alias + kTempSuffix;
  // A leftover temporary link would make symlink fail.
  unlink(temp.c_str());
  if (symlink(target.c_str(), temp.c_str()) != 0) return false;
  // rename replaces the alias in one step, so it is not missing in between.
  if (rename(temp.c_str(), alias.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

std::string ReadLink(const std::string& path) {
  char buf[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  // readlink adds no terminator, so the length comes from n; failure gives an empty string.
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace trelk::sim
