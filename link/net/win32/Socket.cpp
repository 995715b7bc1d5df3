// One TCP connection on Winsock: the same bounds and results as the BSD
// socket version; the link thread's wait takes the socket's event object
// beside the wake event.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "net/Socket.h"

namespace trelk::net {

namespace {

// The same value as INVALID_SOCKET, so no handle that socket() hands out can be mistaken for it.
constexpr uintptr_t kNoSocket = ~uintptr_t{0};

SOCKET AsSocket(uintptr_t h) { return static_cast<SOCKET>(h); }

// Winsock is started once per process and left running until it ends.
bool StartWinsock() {
  // Threads that arrive together wait for the one call. A failed start is remembered too: later
  // calls return false without trying again.
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}

// Time left to the deadline as select()'s timeval; zero when past.
timeval Left(NetClock::time_point deadline) {
  // Clamped because select() refuses a negative timeval; a past deadline becomes a plain poll.
  // With 2.5 s left, tv_sec is 2 and tv_usec 500000.
  const auto left = std::max(NetClock::duration::zero(), deadline - NetClock::now());
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
  timeval tv;
  tv.tv_sec = static_cast<long>(us / 1'000'000);
  tv.tv_usec = static_cast<long>(us % 1'000'000);
  return tv;
}

// 1 ready, 0 time out, -1 failed.
int Select(SOCKET s, bool write, NetClock::time_point deadline) {
  fd_set set, errors;
  FD_ZERO(&set);
  FD_ZERO(&errors);
  FD_SET(s, &set);
  FD_SET(s, &errors);
  timeval tv = Left(deadline);
  // Winsock ignores the first argument. A socket in the error set counts towards r as well, so a
  // failure ends the wait instead of running to the deadline.
  const int r = select(0, write ? nullptr : &set, write ? &set : nullptr, &errors, &tv);
  if (r < 0) return -1;
  if (r == 0) return 0;
  return 1;  // ready or failed: the next call says which
}

// Until the non-blocking connect of s ends (1: its error in err), the
// deadline (0) or stop (kNoWakeHandle: none) is signalled (-2); -1 failed.
int AwaitConnect(SOCKET s, WakeHandle stop, NetClock::time_point deadline, int& err) {
  WSAEVENT done = WSACreateEvent();
  if (done == WSA_INVALID_EVENT) return -1;
  int r = -1;
  if (WSAEventSelect(s, done, FD_CONNECT) == 0) {
    HANDLE both[2] = {done, reinterpret_cast<HANDLE>(stop)};
    const DWORD count = stop == kNoWakeHandle ? 1 : 2;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(NetClock::duration::zero(), deadline - NetClock::now()));
    // When both objects are signalled the lowest index is returned, so a connect that has ended
    // wins over a stop. With no stop handle only the first entry is looked at.
    const DWORD w = WaitForMultipleObjects(count, both, FALSE, static_cast<DWORD>(left.count()));
    WSANETWORKEVENTS events{};
    // A signalled event without a readable FD_CONNECT record leaves r at -1, so the caller never
    // reads an err that was not set.
    if (w == WAIT_OBJECT_0 && WSAEnumNetworkEvents(s, done, &events) == 0 &&
        (events.lNetworkEvents & FD_CONNECT) != 0) {
      err = events.iErrorCode[FD_CONNECT_BIT];
      r = 1;
    } else if (w == WAIT_OBJECT_0 + 1) {
      r = -2;
    } else if (w == WAIT_TIMEOUT) {
      r = 0;
    }
    // Back to a plain non-blocking socket; the caller selects its own events.
    WSAEventSelect(s, nullptr, 0);
  }
  WSACloseEvent(done);
  return r;
}

// Runs on each candidate socket before its connect. The keepalive fields are in milliseconds,
// hence the factor 1000. Results are ignored: if a setting is refused, the connection goes on with
// the system's own.
void Tune(SOCKET s) {
  tcp_keepalive keep{};
  keep.onoff = 1;
  keep.keepalivetime = kKeepIdleS * 1000;
  keep.keepaliveinterval = kKeepIntervalS * 1000;  // Windows probes 10 times
  DWORD returned = 0;
  WSAIoctl(s, SIO_KEEPALIVE_VALS, &keep, sizeof keep, nullptr, 0, &returned, nullptr, nullptr);
  const BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

}  // namespace

// Takes socket errors and getaddrinfo results alike, since on Windows both use WSA numbers. A
// resolver's "try again" counts as a time out, not as an unknown name.
ConnectFault ClassifyConnectError(int code) {
  switch (code) {
    case 0: return ConnectFault::None;
    case WSAECONNREFUSED: return ConnectFault::Refused;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
    case WSAEHOSTDOWN:
    case WSAEADDRNOTAVAIL:
      return ConnectFault::Unreachable;
    case WSAETIMEDOUT: return ConnectFault::TimedOut;
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
      return ConnectFault::NameNotFound;
    case WSATRY_AGAIN: return ConnectFault::TimedOut;
    default: return ConnectFault::Other;
  }
}

// Tries the resolved addresses in order until one connects, a stop comes or time runs out. One
// deadline, set before the name lookup, covers them all: of 5000 ms, a first address refused after
// 2000 leaves 3000 for the next. On failure the last address's error is returned.
ConnectError Socket::Connect(const PortAddress& address, uint32_t timeoutMs, WakeHandle stop) {
  Close();
  if (!StartWinsock()) return {ConnectFault::Other, WSAGetLastError()};
  const NetClock::time_point deadline = NetClock::now() + std::chrono::milliseconds(timeoutMs);
  char service[8];
  std::snprintf(service, sizeof service, "%u", unsigned{address.Port});
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  // Windows' resolver has its own bound; the link thread, never the
  // window's, waits for it.
  const int rc = getaddrinfo(address.Host, service, &hints, &list);
  if (rc != 0) {
    const ConnectFault fault = ClassifyConnectError(rc);
    // A resolver code with no class of its own is still a failed lookup, so it becomes
    // NameNotFound; rc keeps the exact number.
    return {fault == ConnectFault::Other ? ConnectFault::NameNotFound : fault, rc};
  }
  // This is the answer if the list holds no address; otherwise each attempt overwrites it.
  ConnectError last{ConnectFault::NameNotFound, WSAHOST_NOT_FOUND};
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    SOCKET s = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s == INVALID_SOCKET) {
      last = {ClassifyConnectError(WSAGetLastError()), WSAGetLastError()};
      continue;
    }
    // Must come before connect(), which would otherwise block past the deadline and the stop. Now
    // it returns WSAEWOULDBLOCK and AwaitConnect does the waiting.
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    Tune(s);
    int err = 0;
    if (connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
      err = WSAGetLastError();
      if (err == WSAEWOULDBLOCK) {
        const int r = AwaitConnect(s, stop, deadline, err);
        if (r == 0) {
          // AwaitConnect leaves err at WSAEWOULDBLOCK on a time out; this code makes the
          // classification below yield TimedOut.
          err = WSAETIMEDOUT;
        } else if (r == -2) {
          // The break skips the shared closesocket below, so the socket is closed here. The
          // remaining addresses are not tried after a stop.
          closesocket(s);
          last = {ConnectFault::Stopped, WSAECANCELLED};
          break;
        } else if (r < 0) {
          err = WSAGetLastError();
          if (err == 0) err = WSAECONNABORTED;  // never taken as connected
        }
      }
    }
    if (err == 0) {
      // From here the object owns the socket and Close() must release it. WSAEventSelect keeps it
      // non-blocking, as ReceiveNow and Send need. FD_WRITE is not asked for, because Send waits
      // with select().
      Handle = static_cast<uintptr_t>(s);
      Event = WSACreateEvent();
      WSAEventSelect(s, Event, FD_READ | FD_CLOSE);
      last = {};
      break;
    }
    closesocket(s);
    last = {ClassifyConnectError(err), err};
    // Checked after an attempt, so the first address is tried even if the lookup used up all the
    // time.
    if (NetClock::now() >= deadline) break;
  }
  freeaddrinfo(list);
  return last;
}

bool Socket::IsOpen() const { return Handle != kNoSocket; }

// Returns the bytes read, 0 when nothing is there yet, or -1 when the connection is over. recv's
// own 0 means the peer closed, so it becomes -1. The size is capped at 1 MiB to fit recv's int: a
// 3 MiB buffer takes several calls.
int Socket::ReceiveNow(uint8_t* buffer, size_t size) {
  if (!IsOpen()) return -1;
  const int n = recv(AsSocket(Handle), reinterpret_cast<char*>(buffer),
                     static_cast<int>(std::min<size_t>(size, 1 << 20)), 0);
  if (n > 0) return n;
  if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) return 0;
  return -1;
}

// Reads before it waits, so data already there is returned even past the deadline. Select also
// wakes for errors; the next ReceiveNow then turns them into -1.
int Socket::Receive(uint8_t* buffer, size_t size, NetClock::time_point deadline) {
  for (;;) {
    const int n = ReceiveNow(buffer, size);
    if (n != 0) return n;
    const int r = Select(AsSocket(Handle), false, deadline);
    if (r == 0) return 0;
    if (r < 0) return -1;
  }
}

// True means Winsock has taken all the bytes, not that the peer has them. After false, part of the
// message may already be out, so repeating it on this connection could send that part twice.
bool Socket::Send(const uint8_t* bytes, size_t count, NetClock::time_point deadline) {
  if (!IsOpen()) return false;
  size_t sent = 0;
  while (sent < count) {
    const int n = send(AsSocket(Handle), reinterpret_cast<const char*>(bytes + sent),
                       static_cast<int>(count - sent), 0);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK) return false;
    // Reached when the send buffer is full. The deadline counts only here: a send that never has
    // to wait does not look at it.
    if (Select(AsSocket(Handle), true, deadline) <= 0) return false;
  }
  return true;
}

// False means only that the wake event ended the wait. Data, a close, a time out and a socket that
// is not open all give true, and the caller's next receive tells which.
bool Socket::WaitReadable(WakeHandle wake, int64_t timeoutMs) {
  if (!IsOpen()) return true;
  u_long pending = 0;
  // Winsock does not signal FD_READ again until recv is called, so bytes left over from an earlier
  // read would otherwise wait unseen once the event has been reset.
  if (ioctlsocket(AsSocket(Handle), FIONREAD, &pending) == 0 && pending > 0) return true;
  HANDLE both[2] = {static_cast<HANDLE>(Event), reinterpret_cast<HANDLE>(wake)};
  const DWORD wait = timeoutMs == kWaitForever ? INFINITE : static_cast<DWORD>(timeoutMs);
  const DWORD r = WaitForMultipleObjects(wake == kNoWakeHandle ? 1 : 2, both, FALSE, wait);
  // WSACreateEvent makes a manual-reset event: without this it would stay signalled and each later
  // wait would return at once.
  WSAResetEvent(Event);
  return r != WAIT_OBJECT_0 + 1;
}

bool Socket::WaitAcknowledged(NetClock::time_point /*deadline*/) {
  // Winsock tells nothing of what the peer has acknowledged; a close lets
  // what was sent go out in the background.
  return IsOpen();
}

bool Socket::Signalled(WakeHandle stop) {
  return stop != kNoWakeHandle &&
         WaitForSingleObject(reinterpret_cast<HANDLE>(stop), 0) == WAIT_OBJECT_0;
}

// May be called repeatedly: the cleared Handle makes a second call return at once. The event is
// closed after the socket that signals it.
void Socket::Close() {
  if (Handle == kNoSocket) return;
  closesocket(AsSocket(Handle));
  Handle = kNoSocket;
  if (Event != nullptr) WSACloseEvent(Event);
  Event = nullptr;
}

}  // namespace trelk::net
