#pragma once
// What the simulated unit has still to write to its end of the line, and
// how many of its valid lines went out whole. The unit's thread alone uses
// it; writing never waits (the descriptor is non-blocking).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace trelk::sim {

class Outbox {
 public:
  // Queues a chunk; `lineEnds` are the ends of the valid lines in it.
  void Queue(const std::string& chunk, const std::vector<size_t>& lineEnds);
  // Raw bytes go out after whatever is being written, never inside it.
  void QueueRaw(const std::string& bytes) { Raw += bytes; }
  // Moves the raw bytes in once the chunk before them is out.
  void TakeRaw();
  // Writes what `fd` takes now. Returns the valid lines that went out whole.
  // On a socket whose far end has gone the write fails instead of raising
  // SIGPIPE, which would end whatever process plays the unit.
  uint64_t Pump(int fd, bool socket);
  void Drop();

  bool Empty() const { return Out.empty(); }
  // The last bytes queued (up to a line's length): garbage that follows
  // must not complete a valid line with them.
  const std::string& Tail() const { return LastBytes; }

 private:
  std::string Out;                 // bytes being written
  size_t Pos = 0;                  // how much of Out has gone
  std::deque<size_t> LineEnds;     // ends of valid lines in Out, in order
  std::string Raw;                 // raw bytes waiting for Out to empty
  std::string LastBytes;
};

}  // namespace trelk::sim
