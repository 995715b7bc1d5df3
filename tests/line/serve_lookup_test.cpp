// serve's stop never waits on the network: SIGTERM ends it within a second
// while the broker's name waits on a name server that never answers, while
// a broker it is connected to takes nothing more, and while a unit's
// network server takes the connection and never answers, or never takes it.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "Broker.h"
#include "Child.h"
#include "MqttListen.h"
#include "Files.h"
#include "SilentDns.h"
#include "SimUnit.h"
#include "Tcp.h"
#include "TempDir.h"
#include "Wait.h"

namespace trelk::test {
namespace {

constexpr char kBinary[] = TRELK_IO_BINARY;
// How long serve may take to end after a stop signal, whatever the broker
// or its name server do.
constexpr int kServeStopMs = 1000;

TEST(ServeLookupTest, SigtermEndsServeWithinASecondWhileTheBrokersNameIsLookedUp) {
  if (!SilentDnsAvailable()) GTEST_SKIP() << "no namespaces here (unshare needs root)";
  TempDir devices, scratch;
  sim::SimUnit unit;
  ASSERT_TRUE(unit.Start(devices.path(), 1, 20));
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dns;
    Child serve;
    const std::string log = scratch.path() + "/serve.log";
    ASSERT_TRUE(serve.Start(UnderSilentDns(dns.path(), {kBinary, "--port", "1", "serve", "--broker",
                                                        "mqtt://broker.trelk.test", "--bench", "b1"}),
                            NoExitSleep({{"TRELK_DEVICE_DIR", devices.path()}}), log));
    // serve runs: the unit was opened, and the lookup waits on the name server.
    ASSERT_TRUE(WaitUntil([&] { return Asked(dns.path()); }, 3 * kGenerousMs)) << ReadFile(log);
    ASSERT_TRUE(unit.WaitForLines(1, 3 * kGenerousMs)) << ReadFile(log);
    ASSERT_TRUE(serve.Running()) << ReadFile(log);
    const auto signalled = std::chrono::steady_clock::now();
    serve.Signal(sig);
    std::optional<int> code = serve.WaitExit(kServeStopMs);
    const bool inTime = code.has_value();
    if (!code) code = serve.WaitExit(6 * kGenerousMs);
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - signalled).count();
    EXPECT_TRUE(inTime) << "serve ended " << tookMs << " ms after the signal: " << ReadFile(log);
    EXPECT_TRUE(code.has_value()) << ReadFile(log);
    unit.ClearReceived();
  }
}

// A name server that answers just after the stop: the connect it let
// through ended within Stop's wait, and the thread's last turns of the
// library's loop sent its CONNECT, so serve opened a session on the broker
// after its end and told "connected" (the broker then gave out its will).
// Now that connection is only closed. The broker runs in serve's namespace,
// where the late answer leads.
TEST(ServeLookupTest, AConnectThatEndsAfterTheStopIsClosedUnused) {
  if (!SilentDnsAvailable()) GTEST_SKIP() << "no namespaces here (unshare needs root)";
  if (!Broker::Available()) GTEST_SKIP() << "mosquitto is not installed (scripts/setup.sh)";
  TempDir devices, scratch, dns;
  sim::SimUnit unit;
  ASSERT_TRUE(unit.Start(devices.path(), 1, 20));
  const std::string brokerLog = dns.path() + "/broker.log";
  // The broker ends with serve (the shell that starts it becomes serve).
  const std::string startBroker = std::string("/usr/bin/setpriv --pdeathsig KILL ") +
                                  kBrokerProgram + " -v -p 1883 > " + brokerLog +
                                  " 2>&1 & until grep -q running " + brokerLog +
                                  "; do sleep 0.01; done; exec \"$0\" \"$@\"";
  Child serve;
  const std::string log = scratch.path() + "/serve.log";
  std::map<std::string, std::string> env = NoExitSleep({{"TRELK_DEVICE_DIR", devices.path()}});
  env["TRELK_DNS_ANSWER_MS"] = "100";
  ASSERT_TRUE(serve.Start(UnderSilentDns(dns.path(), {"/bin/sh", "-c", startBroker, kBinary,
                                                      "--port", "1", "serve", "--broker",
                                                      "mqtt://broker.trelk.test", "--bench", "b1"}),
                          env, log));
  ASSERT_TRUE(WaitUntil([&] { return Asked(dns.path()); }, 3 * kGenerousMs)) << ReadFile(log);
  serve.Signal(SIGTERM);
  const std::optional<int> code = serve.WaitExit(6 * kGenerousMs);
  ASSERT_TRUE(code.has_value()) << ReadFile(log);
  EXPECT_EQ(*code, 0) << ReadFile(log);
  EXPECT_EQ(ReadFile(log).find("connected to the broker"), std::string::npos) << ReadFile(log);
  EXPECT_EQ(ReadFile(brokerLog).find("New client connected"), std::string::npos)
      << ReadFile(brokerLog);
}

// The broker stopped (SIGSTOP) under a connected serve: nothing it sends at
// the stop is acknowledged, and the stop does not wait a second for it.
TEST(ServeLookupTest, SigtermEndsServeWithinASecondWhenTheBrokerStoppedAnswering) {
  if (!Broker::Available()) GTEST_SKIP() << "mosquitto is not installed (scripts/setup.sh)";
  TempDir devices, scratch;
  sim::SimUnit unit;
  unit.SetInputs("00000000");
  ASSERT_TRUE(unit.Start(devices.path(), 1, 20));
  Broker server;
  ASSERT_TRUE(server.Start());
  MqttListen listener;
  ASSERT_TRUE(listener.Start(server, "trelk/#"));
  Child serve;
  const std::string log = scratch.path() + "/serve.log";
  ASSERT_TRUE(serve.Start({kBinary, "--port", "1", "serve", "--broker", server.Url(), "--bench", "b1"},
                          {{"TRELK_DEVICE_DIR", devices.path()}}, log));
  ASSERT_TRUE(WaitUntil([&] { return listener.Last("trelk/b1/COM1/state").Field("state") == "正常"; },
                        3 * kGenerousMs)) << ReadFile(log);
  server.Pause();
  // Edges the broker will not acknowledge, in flight at the stop.
  const uint64_t sent = unit.LinesSent();
  unit.SetInputs("11111111");
  ASSERT_TRUE(WaitUntil([&] { return unit.LinesSent() >= sent + 3; }));
  const auto signalled = std::chrono::steady_clock::now();
  serve.Signal(SIGTERM);
  std::optional<int> code = serve.WaitExit(kServeStopMs);
  const bool inTime = code.has_value();
  if (!code) code = serve.WaitExit(6 * kGenerousMs);
  const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - signalled).count();
  server.Resume();
  EXPECT_TRUE(inTime) << "serve ended " << tookMs << " ms after the signal: " << ReadFile(log);
  EXPECT_TRUE(code.has_value()) << ReadFile(log);
}

// A unit behind a network server that hangs: its open waits on the server
// (the negotiation of a connection taken and never answered, or the connect
// to a listener whose backlog is full) when the stop comes. serve ends
// within a second, and a unit never opened is sent nothing (exit 0).
TEST(ServeLookupTest, SigtermEndsServeWithinASecondWhileAUnitsServerHangs) {
  if (!Broker::Available()) GTEST_SKIP() << "mosquitto is not installed (scripts/setup.sh)";
  Broker server;
  ASSERT_TRUE(server.Start());
  TempDir scratch;
  for (const bool fullBacklog : {false, true}) {
    SCOPED_TRACE(fullBacklog ? "backlog full" : "taken, never answered");
    TcpBlackhole unitServer;
    const int port = unitServer.Open();
    ASSERT_NE(port, 0);
    if (fullBacklog) {
      ASSERT_TRUE(unitServer.Fill());
    }
    Child serve;
    const std::string log = scratch.path() + "/serve.log";
    ASSERT_TRUE(serve.Start({kBinary, "--device", "rfc2217://127.0.0.1:" + std::to_string(port),
                             "serve", "--broker", server.Url(), "--bench", "b1"},
                            NoExitSleep({}), log));
    ASSERT_TRUE(WaitUntil([&] {
      return fullBacklog ? TcpConnectingTo(port) : TcpConnectedTo(port);
    }, 3 * kGenerousMs)) << ReadFile(log);
    const auto signalled = std::chrono::steady_clock::now();
    serve.Signal(SIGTERM);
    std::optional<int> code = serve.WaitExit(kServeStopMs);
    const bool inTime = code.has_value();
    if (!code) code = serve.WaitExit(6 * kGenerousMs);
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - signalled).count();
    EXPECT_TRUE(inTime) << "serve ended " << tookMs << " ms after the signal: " << ReadFile(log);
    ASSERT_TRUE(code.has_value()) << ReadFile(log);
    EXPECT_EQ(*code, 0) << ReadFile(log);
    EXPECT_EQ(ReadFile(log).find("all-off"), std::string::npos) << ReadFile(log);
  }
}

}  // namespace
}  // namespace trelk::test
