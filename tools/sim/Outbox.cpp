/*
 * Buffers bytes until the descriptor takes them. Queue appends a chunk and Pump writes on from
 * Pos, counting a line once Pos reaches its end. Raw bytes stay apart until TakeRaw finds Out
 * empty.
 */
#include "Outbox.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "Traffic.h"

namespace trelk::sim {

void Outbox::Queue(const std::string& chunk, const std::vector<size_t>& lineEnds) {
  // Ends arrive relative to the chunk: with 10 bytes already in Out, an end of 8 is stored as 18.
  const size_t base = Out.size();
  Out += chunk;
  for (size_t end : lineEnds) LineEnds.push_back(base + end);
  LastBytes += chunk;
  if (LastBytes.size() > kLineLength) LastBytes.erase(0, LastBytes.size() - kLineLength);
}

void Outbox::TakeRaw() {
  if (!Out.empty() || Raw.empty()) return;
  // Queued without line ends, so raw bytes never add to Pump's count.
  Queue(Raw, {});
  Raw.clear();
}

uint64_t Outbox::Pump(int fd, bool socket) {
  uint64_t completed = 0;
  while (Pos < Out.size()) {
    const ssize_t n = socket ? send(fd, Out.data() + Pos, Out.size() - Pos, MSG_NOSIGNAL)
                             : write(fd, Out.data() + Pos, Out.size() - Pos);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Pos keeps the place, so the next Pump resumes mid-line.
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      // The line is gone: nothing of this will arrive.
      Out.clear();
      Pos = 0;
      LineEnds.clear();
      break;
    }
    Pos += static_cast<size_t>(n);
    while (!LineEnds.empty() && LineEnds.front() <= Pos) {
      LineEnds.pop_front();
      ++completed;
    }
  }
  if (Pos >= Out.size()) {
    Out.clear();
    Pos = 0;
  }
  return completed;
}

void Outbox::Drop() {
  Out.clear();
  Pos = 0;
  LineEnds.clear();
  Raw.clear();
  LastBytes.clear();
}

}  // namespace trelk::sim
