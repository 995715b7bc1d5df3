/*
 * Signals through an eventfd counter: Ring adds one and Drain resets it, so several rings before a
 * drain merge into one.
 */
#include "Doorbell.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace trelk::sim {

bool Doorbell::Open() {
  Event = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return Event >= 0;
}

void Doorbell::Close() {
  if (Event >= 0) close(Event);
  Event = -1;
}

void Doorbell::Ring() const {
  if (Event < 0) return;
  const uint64_t one = 1;
  ssize_t n;
  do {
    n = write(Event, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
}

void Doorbell::Drain() const {
  uint64_t count;
  ssize_t n;
  do {
    // Nonblocking, so draining with no ring pending returns at once.
    n = read(Event, &count, sizeof count);
  } while (n < 0 && errno == EINTR);
}

}  // namespace trelk::sim
