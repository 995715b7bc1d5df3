#pragma once
// A small TCP proxy between a network port and its server that makes the
// network's faults on purpose: it holds every piece for a delay, cuts the
// connection after so many bytes from the server, never passes on what the
// client says (a server that never answers), or changes the server's bytes.
// One connection at a time; its own thread, stopped and joined by the
// destructor.

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace trelk::test {

class FaultProxy {
 public:
  using Clock = std::chrono::steady_clock;

  // What to do to the traffic; set before the client connects.
  std::atomic<int> DelayMs{0};
  std::atomic<bool> SwallowClient{false};
  // Passes this many bytes of the server's next piece, then cuts the
  // connection (-1: never).
  std::atomic<int> CutInNextPiece{-1};
  // Every occurrence of From in a piece from the server becomes To.
  std::string From, To;

  FaultProxy() = default;
  ~FaultProxy() { Stop(); }
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  bool Start(int upstreamPort) {
    Upstream = upstreamPort;
    Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    if (bind(Listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(Listener, 4) != 0 ||
        getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return false;
    }
    ListenPort = ntohs(a.sin_port);
    StopFd = eventfd(0, EFD_CLOEXEC);
    Worker = std::thread([this] { Run(); });
    return true;
  }
  void Stop() {
    if (!Worker.joinable()) return;
    const uint64_t one = 1;
    (void)!write(StopFd, &one, sizeof one);
    Worker.join();
    close(StopFd);
    close(Listener);
  }
  int Port() const { return ListenPort; }
  std::string Address(const char* scheme = "rfc2217") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(ListenPort);
  }
  int Connections() const { return Accepted.load(); }

 private:
  struct Piece {
    Clock::time_point Due;
    std::string Bytes;
  };

  static sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
  }

  void Run() {
    int client = -1, server = -1;
    std::deque<Piece> toClient, toServer;
    auto drop = [&] {
      if (client >= 0) close(client);
      if (server >= 0) close(server);
      client = server = -1;
      toClient.clear();
      toServer.clear();
    };
    for (;;) {
      // Sleep until traffic, a new client, the next due piece, or the stop.
      int waitMs = -1;
      for (auto* q : {&toClient, &toServer}) {
        if (q->empty()) continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              q->front().Due - Clock::now()).count();
        const int ms = left < 0 ? 0 : static_cast<int>(left);
        waitMs = waitMs < 0 ? ms : std::min(waitMs, ms);
      }
      pollfd fds[4] = {{StopFd, POLLIN, 0}, {Listener, POLLIN, 0}, {client, POLLIN, 0},
                       {server, POLLIN, 0}};
      poll(fds, 4, waitMs);
      if (fds[0].revents) break;
      if (fds[1].revents) {
        const int fresh = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fresh >= 0) {
          drop();
          client = fresh;
          server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in up = Loopback(Upstream);
          if (connect(server, reinterpret_cast<sockaddr*>(&up), sizeof up) != 0) drop();
          Accepted.fetch_add(1);
        }
      }
      char buf[4096];
      if (client >= 0 && fds[2].revents) {
        const ssize_t n = read(client, buf, sizeof buf);
        if (n <= 0) {
          drop();
        } else if (!SwallowClient.load()) {
          toServer.push_back({Clock::now() + std::chrono::milliseconds(DelayMs.load()),
                              std::string(buf, static_cast<size_t>(n))});
        }
      }
      if (server >= 0 && fds[3].revents) {
        const ssize_t n = read(server, buf, sizeof buf);
        if (n <= 0) {
          drop();
        } else {
          std::string piece(buf, static_cast<size_t>(n));
          const int cut = CutInNextPiece.exchange(-1);
          if (cut >= 0 && static_cast<size_t>(cut) < piece.size()) piece.resize(static_cast<size_t>(cut));
          for (size_t at = 0; !From.empty() && (at = piece.find(From, at)) != std::string::npos;
               at += To.size()) {
            piece.replace(at, From.size(), To);
          }
          toClient.push_back({Clock::now() + std::chrono::milliseconds(DelayMs.load()), piece});
          if (cut >= 0) toClient.push_back({toClient.back().Due, {}});
        }
      }
      // Pass on what is due; an empty piece is the cut.
      while (client >= 0 && !toClient.empty() && toClient.front().Due <= Clock::now()) {
        const std::string bytes = toClient.front().Bytes;
        toClient.pop_front();
        if (bytes.empty()) {
          drop();
          break;
        }
        (void)!write(client, bytes.data(), bytes.size());
      }
      while (server >= 0 && !toServer.empty() && toServer.front().Due <= Clock::now()) {
        (void)!write(server, toServer.front().Bytes.data(), toServer.front().Bytes.size());
        toServer.pop_front();
      }
    }
    drop();
  }

  int Upstream = 0;
  int Listener = -1;
  int ListenPort = 0;
  int StopFd = -1;
  std::atomic<int> Accepted{0};
  std::thread Worker;
};

}  // namespace trelk::test
