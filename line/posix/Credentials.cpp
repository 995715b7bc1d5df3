/*
 * Loads a login from a file, accepting only a regular file that belongs to the user or to root and
 * is closed to everyone else. ReadCredentials opens it first and has CredentialsModeProblem judge
 * the fstat result, so the file checked is the very one read. A bounded read follows, and
 * ParseCredentials decides the final result.
 */
#include "Credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace trelk::line {

const char* CredentialsModeProblem(unsigned mode, unsigned owner, unsigned me) {
  if (!S_ISREG(mode)) return "is not a regular file";
  if (owner != me && owner != 0) return "belongs to another user";
  // Mode 0640 leaves 040 under the mask and is refused; 0600 leaves 0 and passes.
  if ((mode & (S_IRWXG | S_IRWXO)) != 0) {
    return "may be read or written by group or others (chmod 600 it)";
  }
  return nullptr;
}

bool ReadCredentials(const std::string& path, Login& out, std::string& why) {
  // O_NONBLOCK: a FIFO put in the file's place cannot hold us.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  struct stat st {};
  std::string text;
  bool ok = fstat(fd, &st) == 0;
  if (!ok) why = std::strerror(errno);
  if (ok) {
    if (const char* problem = CredentialsModeProblem(st.st_mode, st.st_uid, geteuid())) {
      why = problem;
      ok = false;
    }
  }
  if (ok) {
    // The spare byte reveals an oversized file: a total of kMaxCredentialsBytes + 1 can only mean
    // more than the limit.
    char buffer[kMaxCredentialsBytes + 1];
    ssize_t got = 0;
    size_t total = 0;
    while (total < sizeof buffer &&
           (got = read(fd, buffer + total, sizeof buffer - total)) > 0) {
      total += static_cast<size_t>(got);
    }
    if (got < 0) {
      why = std::strerror(errno);
      ok = false;
    } else if (total > kMaxCredentialsBytes) {
      why = "is too big for a user name and a password";
      ok = false;
    } else {
      text.assign(buffer, total);
    }
  }
  close(fd);
  return ok && ParseCredentials(text, out, why);
}

}  // namespace trelk::line
