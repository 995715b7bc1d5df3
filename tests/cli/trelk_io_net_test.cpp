// trelk-io on a unit behind ser2net on 127.0.0.1: COM1 mapped to it by a
// ports file in the user's configuration directory, or the address given as
// --device. The commands of the scenario table that use COM1 run as on a
// local port.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "Child.h"
#include "Files.h"
#include "Ser2net.h"
#include "SilentDns.h"
#include "Tcp.h"
#include "SimUnit.h"
#include "TempDir.h"
#include "Wait.h"
#include "support/IoProcess.h"
#include "support/IoScenarios.h"
#include "support/ScenarioCheck.h"
#include "support/UnitConfig.h"

namespace trelk {
namespace {

constexpr char kBinary[] = TRELK_IO_BINARY;
constexpr int kPeriodMs = 20;
constexpr int kComOut = 1;
constexpr int kRunMs = 4 * test::kGenerousMs;

class TrelkIoNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::Ser2net::Available()) GTEST_SKIP() << "ser2net is not installed (scripts/setup.sh)";
    ASSERT_TRUE(Server.Start(Devices.path() + "/COM1"));
    WritePortsFile("COM1 = " + Server.Address() + "\n");
  }
  void WritePortsFile(const std::string& text) {
    std::filesystem::create_directories(Config.path() + "/trelk-check");
    std::ofstream(Config.path() + "/trelk-check/ports.conf") << text;
  }
  std::map<std::string, std::string> Env() const {
    return {{"TRELK_DEVICE_DIR", Devices.path()}, {"XDG_CONFIG_HOME", Config.path()}};
  }
  test::IoResult Run(const std::vector<std::string>& args) {
    return test::RunIo(kBinary, args, Env(), Scratch.path(), kRunMs);
  }

  test::TempDir Devices, Config, Scratch;
  test::Ser2net Server;
};

TEST_F(TrelkIoNetTest, CommandsOfTheTableOnAMappedPort) {
  const std::set<std::string> over = {
      "GetPrintsTheInputs", "GetAsJson",         "GetOnASilentUnit", "SetSendsOneLine",
      "WatchFirstLine",     "WatchDownOnSilence", "SelftestPasses",  "SelftestCrossed",
  };
  int ran = 0;
  for (const test::IoScenario& scenario : test::IoScenarios()) {
    if (over.count(scenario.Name) == 0) continue;
    SCOPED_TRACE(scenario.Name);
    ++ran;
    sim::SimUnit unit;
    ASSERT_TRUE(test::Configure(unit, scenario.Unit));
    ASSERT_TRUE(test::StartUnit(unit, scenario.Unit, Devices.path(), kComOut, kPeriodMs));
    const test::IoResult result = Run(scenario.Args);
    test::AwaitExpectedLines(scenario, unit);
    unit.Stop();
    test::ExpectOutcome(scenario, result, unit);
  }
  EXPECT_EQ(ran, static_cast<int>(over.size()));
}

TEST_F(TrelkIoNetTest, DeviceAddressAndPortsListing) {
  sim::SimUnit unit;
  unit.SetInputs("01100110");
  ASSERT_TRUE(unit.Start(Devices.path(), kComOut, kPeriodMs));
  test::IoResult got = Run({"--device", Server.Address(), "--json", "get"});
  ASSERT_EQ(got.Exit, 0) << got.Err;
  EXPECT_NE(got.Out.find("\"inputs\":\"01100110\""), std::string::npos) << got.Out;
  EXPECT_NE(got.Out.find(Server.Address()), std::string::npos) << got.Out;

  // A malformed address is bad usage, never looked for as a file.
  got = Run({"--device", "rfc2217://[::1:80", "get"});
  EXPECT_EQ(got.Exit, 64);
  EXPECT_NE(got.Err.find("without ']'"), std::string::npos) << got.Err;

  // Nothing listening: the port failed, with its reason.
  got = Run({"--device", "tcp://127.0.0.1:" + std::to_string(test::FreeTcpPort()), "get"});
  EXPECT_EQ(got.Exit, 2);
  EXPECT_NE(got.Err.find("接続を拒否"), std::string::npos) << got.Err;

  got = Run({"ports"});
  ASSERT_EQ(got.Exit, 0) << got.Err;
  EXPECT_NE(got.Out.find("COM1   " + Server.Address()), std::string::npos) << got.Out;
  EXPECT_NE(got.Out.find("network, answers"), std::string::npos) << got.Out;

  // A bad line: refused with file, line and reason; its file maps nothing.
  WritePortsFile("COM1 = " + Server.Address() + "\nCOM2 = tcp://nowhere\n");
  got = Run({"--json", "ports"});
  ASSERT_EQ(got.Exit, 0) << got.Err;
  const std::string where = Config.path() + "/trelk-check/ports.conf:2: bad address";
  EXPECT_NE(got.Err.find("trelk-io: " + where), std::string::npos) << got.Err;
  EXPECT_NE(got.Out.find("\"ports_file_problems\":[\"" + where), std::string::npos) << got.Out;
  EXPECT_EQ(got.Out.find("\"kind\":\"network\""), std::string::npos) << got.Out;
  // Each COM n the refused file names is shown refused, not as a device.
  EXPECT_NE(got.Out.find("{\"port\":\"COM1\",\"device\":\"\",\"present\":false,"
                         "\"problem\":\"ports-file\""),
            std::string::npos)
      << got.Out;
}

// A refused ports file sends nothing to a COM n it names: not to a local
// device of that name, whatever the command. The reason names the file, the
// line and what is wrong, as text and as JSON.
TEST_F(TrelkIoNetTest, AComNOfARefusedFileOpensNoLocalDevice) {
  sim::SimUnit local;
  ASSERT_TRUE(local.Start(Devices.path(), 2, kPeriodMs));
  WritePortsFile("COM1 = " + Server.Address() + "\nCOM2 = tcp://bench2\n");
  const std::string where = Config.path() + "/trelk-check/ports.conf:2: bad address";
  const std::vector<std::vector<std::string>> runs = {
      {"--port", "2", "set", "00100000"},
      {"--port", "2", "--json", "get"},
      {"--port", "1,2", "get"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args.back());
    const test::IoResult got = Run(args);
    EXPECT_EQ(got.Exit, 2) << got.Out << got.Err;
    EXPECT_NE(got.Err.find("trelk-io: COM2: ports.conf に誤りがあるため"), std::string::npos)
        << got.Err;
    EXPECT_NE(got.Err.find(where), std::string::npos) << got.Err;
  }
  const test::IoResult json = Run({"--port", "2", "--json", "get"});
  EXPECT_NE(json.Out.find("\"cause\":\"ports-file\""), std::string::npos) << json.Out;
  EXPECT_TRUE(local.ReceivedLines().empty());

  // A bad line that names no COM n refuses them all.
  WritePortsFile("COM7 tcp://bench7:1\n");
  const test::IoResult all = Run({"--port", "2", "get"});
  EXPECT_EQ(all.Exit, 2) << all.Out << all.Err;
  EXPECT_NE(all.Err.find("ports.conf:1: expected COM<n> = ADDRESS"), std::string::npos) << all.Err;
  EXPECT_TRUE(local.ReceivedLines().empty());
}

// Several units by --device: one behind the server by its address, one
// local by its path, read at once; each line names its unit.
TEST_F(TrelkIoNetTest, SeveralDevicesNetworkAndLocal) {
  sim::SimUnit remote, local;
  remote.SetInputs("11000000");
  local.SetInputs("00000011");
  ASSERT_TRUE(remote.Start(Devices.path(), kComOut, kPeriodMs));
  ASSERT_TRUE(local.Start(Devices.path(), 2, kPeriodMs));
  const std::string address = Server.Address();
  const std::string path = local.AliasPath();
  const size_t width = std::max(address.size(), path.size());
  const test::IoResult got = Run({"--device", address, "--device", path, "get"});
  ASSERT_EQ(got.Exit, 0) << got.Out << got.Err;
  EXPECT_NE(got.Out.find(address + std::string(width - address.size(), ' ') + "  11000000\n"),
            std::string::npos)
      << got.Out;
  EXPECT_NE(got.Out.find(path + std::string(width - path.size(), ' ') + "  00000011\n"),
            std::string::npos)
      << got.Out;
}

// get on a unit behind a network server that hangs (the connection taken
// and never answered, or a listener whose backlog is full): SIGTERM ends it
// within a second, not after the open's bounds (1.5 s to connect, 3 s to
// negotiate), and it says the stop came before the port was open.
TEST(TrelkIoNetStopTest, SigtermEndsGetWithinASecondWhileTheServerHangs) {
  constexpr int kStopMs = 1000;
  test::TempDir scratch;
  for (const bool fullBacklog : {false, true}) {
    SCOPED_TRACE(fullBacklog ? "backlog full" : "taken, never answered");
    test::TcpBlackhole server;
    const int port = server.Open();
    ASSERT_NE(port, 0);
    if (fullBacklog) {
      ASSERT_TRUE(server.Fill());
    }
    test::Child get;
    const std::string log = scratch.path() + "/get.log";
    ASSERT_TRUE(get.Start({kBinary, "--device", "rfc2217://127.0.0.1:" + std::to_string(port),
                           "get", "--timeout", "20000"},
                          test::NoExitSleep({}), log));
    ASSERT_TRUE(test::WaitUntil([&] {
      return fullBacklog ? test::TcpConnectingTo(port) : test::TcpConnectedTo(port);
    })) << test::ReadFile(log);
    const auto signalled = std::chrono::steady_clock::now();
    get.Signal(SIGTERM);
    std::optional<int> code = get.WaitExit(kStopMs);
    const bool inTime = code.has_value();
    if (!code) code = get.WaitExit(6 * test::kGenerousMs);
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - signalled).count();
    EXPECT_TRUE(inTime) << "get ended " << tookMs << " ms after the signal: "
                        << test::ReadFile(log);
    ASSERT_TRUE(code.has_value()) << test::ReadFile(log);
    EXPECT_NE(test::ReadFile(log).find("stopped before the port was open"), std::string::npos)
        << test::ReadFile(log);
  }
}

}  // namespace
}  // namespace trelk
