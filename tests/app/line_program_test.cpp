// The window on the line as the program it is, started as separate
// processes: copies of it on one broker file keep a connection each, and
// its close never waits on the network.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "Broker.h"
#include "Child.h"
#include "Files.h"
#include "SilentDns.h"
#include "SimUnit.h"
#include "TempDir.h"
#include "Wait.h"

namespace trelk {
namespace {

using test::Child;
using test::kGenerousMs;
using test::ReadFile;
using test::WaitUntil;

constexpr char kBinary[] = TRELK_CHECK_BINARY;
// Starting the program takes a while on a busy machine.
constexpr int kStartMs = 4 * kGenerousMs;
// A window ends this soon after a stop signal, whatever the broker or its
// name server do: its close never waits on the network.
constexpr int kCloseMs = 1000;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class LineProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::Broker::Available()) GTEST_SKIP() << "mosquitto is not installed (scripts/setup.sh)";
    ASSERT_TRUE(Unit.Start(Devices.path(), 1));
  }
  // The program under a file name of this test process alone (the guard
  // lets one copy run per name).
  std::string Program(const std::string& copy) {
    const std::string path = Scratch.path() + "/trelk-check-line-" + copy + "-" + std::to_string(getpid());
    EXPECT_TRUE(test::LinkProgramAs(kBinary, path)) << path;
    return path;
  }
  std::map<std::string, std::string> Env(const std::string& broker) {
    const std::string conf = Scratch.path() + "/broker.conf";
    std::ofstream(conf) << "broker = " << broker << "\nbench = win1\n";
    return {{"QT_QPA_PLATFORM", "offscreen"},
            {"XDG_RUNTIME_DIR", Runtime.path()},
            {"TRELK_DEVICE_DIR", Devices.path()},
            {"TRELK_BROKER_CONF", conf}};
  }
  std::string Log(const std::string& name) const { return Scratch.path() + "/" + name + ".log"; }

  test::TempDir Runtime, Devices, Scratch;
  sim::SimUnit Unit;
};

// Every copy starts on COM1: two of them side by side, one broker file,
// each keeps the one connection it made; the broker throws none off.
TEST_F(LineProgramTest, TwoCopiesOnOneBrokerFileEachConnectOnce) {
  test::Broker server;
  ASSERT_TRUE(server.Start());
  const auto env = Env(server.Url());
  Child first, second;
  ASSERT_TRUE(first.Start({Program("a")}, env, Log("a")));
  ASSERT_TRUE(Unit.WaitForLines(1, kStartMs)) << ReadFile(Log("a"));
  ASSERT_TRUE(second.Start({Program("b")}, env, Log("b")));
  for (const char* copy : {"a", "b"}) {
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(Log(copy)).find("connected to the broker as") != std::string::npos; },
                          kStartMs)) << copy << ": " << ReadFile(Log(copy));
  }
  // The second one on the page: its own state of COM1 (in use by the first).
  ASSERT_TRUE(WaitUntil([&] { return Count(server.Log(), " as trelkcheck") >= 2; })) << server.Log();
  for (Child* c : {&first, &second}) {
    c->Signal(SIGTERM);
    EXPECT_TRUE(c->WaitExit(kStartMs).has_value());
  }
  const std::string log = server.Log();
  EXPECT_EQ(Count(log, "already connected"), 0u) << log;
  EXPECT_EQ(Count(log, " as trelkcheck"), 2u) << log;
  std::set<std::string> ids;
  for (size_t at = log.find(" as trelkcheck"); at != std::string::npos; at = log.find(" as trelkcheck", at + 1)) {
    ids.insert(log.substr(at + 4, log.find(' ', at + 4) - at - 4));
  }
  EXPECT_EQ(ids.size(), 2u) << log;
  for (const char* copy : {"a", "b"}) {
    EXPECT_EQ(ReadFile(Log(copy)).find("lost the broker"), std::string::npos) << ReadFile(Log(copy));
  }
}

// The broker named by a name whose server never answers: the window's
// close does not wait for the lookup.
TEST_F(LineProgramTest, TheWindowClosesInItsUsualTimeWhileTheBrokersNameIsLookedUp) {
  if (!test::SilentDnsAvailable()) GTEST_SKIP() << "no namespaces here (unshare needs root)";
  test::TempDir dns;
  Child window;
  ASSERT_TRUE(window.Start(test::UnderSilentDns(dns.path(), {Program("dns")}),
                           test::NoExitSleep(Env("mqtt://broker.trelk.test")), Log("window")));
  ASSERT_TRUE(Unit.WaitForLines(1, kStartMs)) << ReadFile(Log("window"));
  ASSERT_TRUE(WaitUntil([&] { return test::Asked(dns.path()); }, kStartMs)) << ReadFile(Log("window"));
  ASSERT_TRUE(window.Running());
  const auto signalled = std::chrono::steady_clock::now();
  window.Signal(SIGTERM);
  std::optional<int> code = window.WaitExit(kCloseMs);
  const bool inTime = code.has_value();
  if (!code) code = window.WaitExit(6 * kGenerousMs);
  const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - signalled).count();
  EXPECT_TRUE(inTime) << "the window closed " << tookMs << " ms after SIGTERM: " << ReadFile(Log("window"));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace trelk
