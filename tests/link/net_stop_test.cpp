// A link whose unit is behind a network server that hangs: one that takes
// the connection and never answers, and one whose backlog is full so that
// the connect itself waits. The stop (the destructor, Finish) never waits
// on either: the open's waits end on the link's wake.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <memory>
#include <string>

#include "Tcp.h"
#include "ThreadCom.h"
#include "UnitLine.h"
#include "net/AddressProbe.h"
#include "net/PortsFile.h"
#include "Wait.h"

namespace trelk::test {
namespace {

// Far above a stop's usual tens of milliseconds, far below the open's own
// bounds (1.5 s to connect, 3 s to negotiate) that held it before.
constexpr int kStopMs = 500;

struct HungServer {
  const char* Name;
  const char* Scheme;  // of the unit's address
  bool FullBacklog;    // never takes the connection, else takes it and says nothing
};

constexpr HungServer kHung[] = {
    {"rfc2217, accepted and silent", "rfc2217", false},
    {"rfc2217, backlog full", "rfc2217", true},
    {"raw, backlog full", "tcp", true},
};

// A link opening the hung server's port, its open under way.
std::unique_ptr<TCom> LinkInItsOpen(const HungServer& hung, TcpBlackhole& server) {
  const int port = server.Open();
  EXPECT_NE(port, 0);
  if (hung.FullBacklog) {
    EXPECT_TRUE(server.Fill());
  }
  auto link = std::make_unique<TCom>(false, std::string(hung.Scheme) + "://127.0.0.1:" +
                                                std::to_string(port));
  const bool reached = WaitUntil([&] {
    return hung.FullBacklog ? TcpConnectingTo(port) : TcpConnectedTo(port);
  });
  EXPECT_TRUE(reached) << "the link never reached the server";
  return link;
}

int64_t MsSince(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                from).count();
}

TEST(NetStopTest, TheDestructorEndsALinkWhoseServerHangsAtOnce) {
  for (const HungServer& hung : kHung) {
    SCOPED_TRACE(hung.Name);
    TcpBlackhole server;
    std::unique_ptr<TCom> link = LinkInItsOpen(hung, server);
    EXPECT_EQ(link->CurrentState(), kStateReopen);
    const auto stopped = std::chrono::steady_clock::now();
    link.reset();
    EXPECT_LT(MsSince(stopped), kStopMs);
  }
}

// serve's stop path: the all-off line for a unit that was never opened is
// not written (NotOpen), and saying so does not wait on the server either.
TEST(NetStopTest, FinishOfALinkWhoseServerHangsSendsNothingAndEndsAtOnce) {
  static constexpr BitLine kAllOff{kBitOff, kBitOff, kBitOff, kBitOff,
                                   kBitOff, kBitOff, kBitOff, kBitOff};
  for (const HungServer& hung : kHung) {
    SCOPED_TRACE(hung.Name);
    TcpBlackhole server;
    std::unique_ptr<TCom> link = LinkInItsOpen(hung, server);
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(link->Finish(&kAllOff, kLineBytes * kUnitLine.MultiplierMs + kUnitLine.ConstantMs),
              TCom::OutputResult::NotOpen);
    EXPECT_LT(MsSince(stopped), kStopMs);
    // The stop is no reason of the port's: nothing told of it.
    EXPECT_EQ(link->LastFailure().Step, OpenStep::None);
    link.reset();
  }
}

// A pick of another port while the open waits on a hung server is taken
// at once, not after the open's bound: COM7 of the ports file is the hung
// server, COM8 an address where nothing listens.
TEST(NetStopTest, APickDuringAHungOpenIsTakenAtOnce) {
  TcpBlackhole server;
  const int hung = server.Open();
  ASSERT_NE(hung, 0);
  const std::string refusing = "rfc2217://127.0.0.1:" + std::to_string(FreeTcpPort());
  net::SetPortMappings({{7, "rfc2217://127.0.0.1:" + std::to_string(hung), "test", 1, {}},
                        {8, refusing, "test", 2, {}}});
  {
    TCom link(false, 7);
    ASSERT_TRUE(WaitUntil([&] { return TcpConnectedTo(hung); }));
    const auto picked = std::chrono::steady_clock::now();
    link.ChangePort(8);
    ASSERT_TRUE(WaitUntil([&] { return link.LastFailure().Cause == FailureCause::Refused; }));
    EXPECT_LT(MsSince(picked), kStopMs);
    EXPECT_EQ(link.CurrentState(), kStateFailed);
  }
  net::SetPortMappings({});
}

// The window's look at whether the ports file's servers answer: its end
// (the window's close) never waits behind a connect to a full backlog.
TEST(NetStopTest, TheServerProbeEndsAtOnceWhileAConnectWaits) {
  TcpBlackhole server;
  const int port = server.Open();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(server.Fill());
  net::SetPortMappings({{7, "tcp://127.0.0.1:" + std::to_string(port), "test", 1, {}}});
  auto probe = std::make_unique<net::AddressProbe>();
  probe->Refresh();
  ASSERT_TRUE(WaitUntil([&] { return TcpConnectingTo(port); }));
  const auto ending = std::chrono::steady_clock::now();
  probe.reset();
  EXPECT_LT(MsSince(ending), kStopMs);
  net::SetPortMappings({});
}

// A server that takes the connection and floods it with bytes that are no
// answer: the open's negotiation never ends, and its reads never run dry.
// The stop is still taken at once.
TEST(NetStopTest, TheDestructorEndsALinkWhoseServerFloodsTheNegotiation) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::atomic<bool> flooding{true};
  std::atomic<int> sent{0};
  std::thread flood([&] {
    const int c = accept(listener, nullptr, nullptr);
    if (c < 0) return;
    char junk[4096];
    std::fill(std::begin(junk), std::end(junk), 'x');
    while (flooding.load()) {
      // Blocks while the link's buffers are full; fails once it has gone.
      const ssize_t n = send(c, junk, sizeof junk, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent.fetch_add(static_cast<int>(n));
    }
    close(c);
  });
  auto link =
      std::make_unique<TCom>(false, "rfc2217://127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  EXPECT_TRUE(WaitUntil([&] { return sent.load() > 256 * 1024; }));
  const auto stopped = std::chrono::steady_clock::now();
  link.reset();
  EXPECT_LT(MsSince(stopped), kStopMs);
  flooding.store(false);
  shutdown(listener, SHUT_RDWR);
  close(listener);
  flood.join();
}

}  // namespace
}  // namespace trelk::test
