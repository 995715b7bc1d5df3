#include "Journal.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace trelk {

void WriteJournalLine(std::string_view line) {
  std::string text(line);
  text += '\n';
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace trelk
