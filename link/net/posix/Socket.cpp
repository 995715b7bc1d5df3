#include "net/Socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Eintr.h"

namespace trelk::net {

namespace {

constexpr int kNoSocket = -1;
// poll reports these even when they were not asked for, so a wait for POLLIN can end with one of
// them alone.
constexpr short kHangUpEvents = POLLHUP | POLLERR | POLLNVAL;

// A resolver code (EAI_*) is kept apart from errno values by its sign: the
// EAI codes are negative in glibc.
ConnectError ResolveFailure(int eai) {
  if (eai == EAI_SYSTEM) return {ClassifyConnectError(errno), errno};
  if (eai == EAI_AGAIN) return {ConnectFault::TimedOut, eai};
  return {ConnectFault::NameNotFound, eai};
}

// Waits until fd is ready for `events`, the deadline, or stop (< 0: none)
// is readable: 1 ready (revents in p), 0 timed out, -1 failed, -2 stopped.
int PollOrStop(pollfd& p, int stop, Deadline deadline) {
  pollfd fds[2] = {p, {stop, POLLIN, 0}};
  const int r = PollUntil(fds, 2, deadline);
  p.revents = fds[0].revents;
  if (r > 0 && fds[0].revents == 0) return -2;
  return r > 0 ? 1 : r;
}

// getaddrinfo without a bound could hold the link thread (and a pick, and
// the window's close) for the resolver's whole retry time. It runs on a
// thread of its own that is waited for only until the deadline or a stop;
// one still running then is left to finish by itself and frees what it
// found. Its end is an eventfd, so the wait polls it beside the stop.
int ResolveBounded(const PortAddress& a, addrinfo** out, Deadline deadline, int stop,
                   bool& stopped) {
  char service[8];
  std::snprintf(service, sizeof service, "%u", unsigned{a.Port});
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  // An address literal needs no resolver at all.
  if (getaddrinfo(a.Host, service, &hints, out) == 0) return 0;

  struct Lookup {
    Lookup() : Done(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Lookup() {
      if (Done >= 0) close(Done);
    }
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;
    const int Done;  // readable once Finished
    std::mutex Lock;
    bool Finished = false;  // guarded by Lock
    bool Abandoned = false; // guarded by Lock: the asker has gone
    int Result = EAI_AGAIN;
    addrinfo* List = nullptr;
  };
  auto lookup = std::make_shared<Lookup>();
  if (lookup->Done < 0) return EAI_SYSTEM;
  const std::string host = a.Host;
  const std::string port = service;
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  std::thread([lookup, host, port, hints] {
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    std::lock_guard lock(lookup->Lock);
    if (lookup->Abandoned) {
      if (rc == 0) freeaddrinfo(list);
      return;
    }
    lookup->Result = rc;
    lookup->List = list;
    lookup->Finished = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(lookup->Done, &one, sizeof one);
  }).detach();
  pollfd done{lookup->Done, POLLIN, 0};
  const int r = PollOrStop(done, stop, deadline);
  std::lock_guard lock(lookup->Lock);
  if (!lookup->Finished) {
    lookup->Abandoned = true;
    stopped = r == -2;
    return EAI_AGAIN;
  }
  *out = lookup->List;
  return lookup->Result;
}

// Runs before connect, so the options hold from the first packet. Results are ignored: a refused
// option does not stop the connection.
void Tune(int fd) {
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
  // A line is ten bytes and a click must leave at once, not wait for the
  // acknowledgement of the one before.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// One address: 0 connected, ECANCELED when stop came first, else the errno.
int ConnectOne(const addrinfo* ai, int& fd, Deadline deadline, int stop) {
  fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return errno;
  Tune(fd);
  if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return 0;
  int err = errno;
  if (err == EINPROGRESS || err == EINTR) {
    pollfd p{fd, POLLOUT, 0};
    const int r = PollOrStop(p, stop, deadline);
    if (r == 0) {
      err = ETIMEDOUT;
    } else if (r == -2) {
      err = ECANCELED;
    } else if (r < 0) {
      err = errno;
    } else {
      socklen_t len = sizeof err;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
  }
  if (err != 0) {
    close(fd);
    fd = kNoSocket;
  }
  return err;
}

}  // namespace

// Takes errno values only; resolver codes go through ResolveFailure.
ConnectFault ClassifyConnectError(int code) {
  switch (code) {
    case 0: return ConnectFault::None;
    case ECONNREFUSED: return ConnectFault::Refused;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
    case EADDRNOTAVAIL:
      return ConnectFault::Unreachable;
    case ETIMEDOUT: return ConnectFault::TimedOut;
    default: return ConnectFault::Other;
  }
}

ConnectError Socket::Connect(const PortAddress& address, uint32_t timeoutMs, WakeHandle stop) {
  Close();
  const Deadline deadline = Now() + std::chrono::milliseconds(timeoutMs);
  const int stopFd = static_cast<int>(stop);
  addrinfo* list = nullptr;
  bool stopped = false;
  const int rc = ResolveBounded(address, &list, deadline, stopFd, stopped);
  if (stopped) return {ConnectFault::Stopped, ECANCELED};
  if (rc != 0) return ResolveFailure(rc);
  ConnectError last{ConnectFault::NameNotFound, EAI_NONAME};
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    int fd = kNoSocket;
    const int err = ConnectOne(ai, fd, deadline, stopFd);
    if (err == 0) {
      Handle = fd;
      last = {};
      break;
    }
    if (err == ECANCELED) {
      last = {ConnectFault::Stopped, err};
      break;
    }
    last = {ClassifyConnectError(err), err};
    if (Now() >= deadline) break;
  }
  freeaddrinfo(list);
  return last;
}

bool Socket::IsOpen() const { return Handle != kNoSocket; }

// Turns recv's results round: 0 means nothing has come yet, and -1 covers the peer's close. The
// size must not be 0, as recv would then return 0 and look like a close.
int Socket::ReceiveNow(uint8_t* buffer, size_t size) {
  if (!IsOpen()) return -1;
  const ssize_t n = RetryEintr([&] { return recv(Handle, buffer, size, MSG_DONTWAIT); });
  if (n > 0) return static_cast<int>(n);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return -1;  // the peer closed (0) or the connection failed
}

// Reads before it waits, so bytes already there are returned even when the deadline has passed.
int Socket::Receive(uint8_t* buffer, size_t size, NetClock::time_point deadline) {
  for (;;) {
    const int n = ReceiveNow(buffer, size);
    if (n != 0) return n;
    pollfd p{Handle, POLLIN, 0};
    const int r = PollUntil(&p, 1, deadline);
    if (r == 0) return 0;
    if (r < 0) return -1;
    // With POLLIN also set, the loop goes on and reads what came before the hang-up.
    if ((p.revents & POLLIN) == 0 && (p.revents & kHangUpEvents) != 0) return -1;
  }
}

// False may come after part of the data has gone out, and the count sent is not reported.
bool Socket::Send(const uint8_t* bytes, size_t count, NetClock::time_point deadline) {
  if (!IsOpen()) return false;
  size_t sent = 0;
  while (sent < count) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error here instead of a SIGPIPE, which by default
    // ends the process.
    const ssize_t n = send(Handle, bytes + sent, count - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    pollfd p{Handle, POLLOUT, 0};
    if (PollUntil(&p, 1, deadline) <= 0 || (p.revents & POLLOUT) == 0) return false;
  }
  return true;
}

bool Socket::WaitReadable(WakeHandle wake, int64_t timeoutMs) {
  if (!IsOpen()) return true;
  pollfd fds[2] = {{Handle, POLLIN, 0}, {static_cast<int>(wake), POLLIN, 0}};
  const Deadline until = timeoutMs == kWaitForever
                                          ? kNoDeadline
                                          : Now() + std::chrono::milliseconds(timeoutMs);
  const int r = PollUntil(fds, 2, until);
  return !(r > 0 && fds[1].revents != 0 && fds[0].revents == 0);
}

bool Socket::WaitAcknowledged(NetClock::time_point deadline) {
  if (!IsOpen()) return false;
  constexpr auto kCheck = std::chrono::milliseconds(1);
  for (;;) {
    // SIOCOUTQ counts the bytes in the send queue that the peer has not acknowledged. It is polled
    // every millisecond, the last sleep being cut to the deadline.
    int unacked = 0;
    if (ioctl(Handle, SIOCOUTQ, &unacked) != 0) return false;
    if (unacked <= 0) return true;
    if (Now() >= deadline) return false;
    SleepUntil(std::min(Now() + kCheck, deadline));
  }
}

bool Socket::Signalled(WakeHandle stop) {
  if (stop == kNoWakeHandle) return false;
  pollfd p{static_cast<int>(stop), POLLIN, 0};
  return RetryEintr([&] { return poll(&p, 1, 0); }) > 0 && (p.revents & POLLIN) != 0;
}

void Socket::Close() {
  if (Handle == kNoSocket) return;
  close(Handle);
  // Makes a second Close do nothing; the system may already have given the same number to another
  // descriptor.
  Handle = kNoSocket;
}

}  // namespace trelk::net
