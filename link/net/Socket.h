#pragma once
// One TCP connection to a network serial server: a connect that never
// blocks past its bound (the name's resolution included), keep-alive so that
// a peer that died is noticed, and sends and receives bounded by deadlines.
// BSD sockets in posix/Socket.cpp, Winsock in win32/Socket.cpp.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "PortAddress.h"
#include "Wake.h"

namespace trelk::net {

using NetClock = std::chrono::steady_clock;

enum class ConnectFault : uint8_t {
  None,
  NameNotFound,  // the host name has no address
  Refused,       // nothing listens there (RST)
  Unreachable,   // no route to the host or its network
  TimedOut,      // no answer within the bound
  Stopped,       // the stop object was signalled first: the owner is stopping
  Other,         // anything else; the system's code says which
};

struct ConnectError {
  ConnectFault Fault = ConnectFault::None;
  int Code = 0;  // errno / WSA error / resolver code, 0 when none
};

// The system's error code of a failed connect as a fault. Pure.
ConnectFault ClassifyConnectError(int code);

// The bound of a connect, name resolution included: a server on the
// bench's network answers in milliseconds. A stop or a pick never waits
// for it: the connect also ends on the owner's stop object.
constexpr uint32_t kConnectTimeoutMs = 1500;

// Keep-alive: probes after 5 s of quiet, every 1 s, 3 unanswered end the
// connection, so a dead server is noticed in about 8 s even while the link
// only listens.
constexpr int kKeepIdleS = 5;
constexpr int kKeepIntervalS = 1;
constexpr int kKeepCount = 3;

class Socket {
 public:
  Socket() = default;
  ~Socket() { Close(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Every wait in it (the name's resolution, the connect) also ends at once
  // when stop (a LinkWake's or a waker's object, kNoWakeHandle for none) is
  // signalled: Stopped. The object is only looked at, never cleared.
  ConnectError Connect(const PortAddress& address, uint32_t timeoutMs,
                       WakeHandle stop = kNoWakeHandle);
  bool IsOpen() const;
  // Bytes received (> 0), 0 when nothing came by the deadline, -1 once the
  // peer closed or the connection failed.
  int Receive(uint8_t* buffer, size_t size, NetClock::time_point deadline);
  // Takes whatever has already arrived without waiting: > 0, 0 none, -1 closed.
  int ReceiveNow(uint8_t* buffer, size_t size);
  // Sends all of it by the deadline; false when the connection failed or
  // had no room in time.
  bool Send(const uint8_t* bytes, size_t count, NetClock::time_point deadline);
  // Sleeps until something arrives, the connection ends or timeoutMs have
  // passed (true), or until wake is signalled (false). kWaitForever: no
  // time-out.
  bool WaitReadable(WakeHandle wake, int64_t timeoutMs);
  // True once the peer has taken everything sent (the kernel's queue of
  // unacknowledged bytes is empty), waiting at most until the deadline.
  bool WaitAcknowledged(NetClock::time_point deadline);
  // Whether stop (kNoWakeHandle: none) is signalled now; never waits. For a
  // loop whose own waits a flood of bytes would keep from looking at it.
  static bool Signalled(WakeHandle stop);
  // Closes without waiting for anything.
  void Close();

 private:
#ifdef _WIN32
  uintptr_t Handle = ~uintptr_t{0};  // SOCKET
  void* Event = nullptr;             // readable or closed, for WaitReadable
#else
  int Handle = -1;
#endif
};

}  // namespace trelk::net
