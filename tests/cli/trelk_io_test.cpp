// trelk-io as a program: started as a child process against simulated units
// on pseudo-terminals, as a script would start it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "support/IoProcess.h"
#include "support/IoScenarios.h"
#include "support/ScenarioCheck.h"
#include "support/UnitConfig.h"
#include "PortHolder.h"
#include "PortNaming.h"
#include "Ser2net.h"  // FreeTcpPort
#include "Pty.h"
#include "SimUnit.h"
#include "ThreadCom.h"
#include "TempDir.h"
#include "Traffic.h"
#include "Wait.h"

namespace trelk {
namespace {

using sim::SimUnit;
using test::IoProcess;
using test::IoScenario;
using test::kGenerousMs;
using test::WaitUntil;

constexpr char kBinary[] = TRELK_IO_BINARY;
constexpr int kPeriodMs = 20;  // the unit's lines come fast, so the runs stay short
constexpr int kComOut = 1;
constexpr int kComIn = 2;
constexpr int kRunMs = 4 * kGenerousMs;

class TrelkIoTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Env() const { return {{"TRELK_DEVICE_DIR", Devices.path()}}; }

  test::IoResult Run(const std::vector<std::string>& args) {
    return test::RunIo(kBinary, args, Env(), Scratch.path(), kRunMs);
  }

  bool Start(IoProcess& process, const std::vector<std::string>& args) {
    return process.Start(kBinary, args, Env(), Scratch.path());
  }

  test::TempDir Devices;
  test::TempDir Scratch;
  SimUnit Unit;
};

TEST_F(TrelkIoTest, EachCommandOfTheTable) {
  for (const IoScenario& scenario : test::IoScenarios()) {
    SCOPED_TRACE(scenario.Name);
    SimUnit unit;
    ASSERT_TRUE(Configure(unit, scenario.Unit));
    ASSERT_TRUE(StartUnit(unit, scenario.Unit, Devices.path(), kComOut, kPeriodMs));

    const test::IoResult result = Run(scenario.Args);
    // No waiting here: the program has ended, and the unit's stop still
    // takes in what it wrote.
    unit.Stop();
    test::ExpectOutcome(scenario, result, unit);
  }
}

TEST_F(TrelkIoTest, DeviceByPathReadsTheUnit) {
  Unit.SetInputs("01100110");
  ASSERT_TRUE(Unit.Start(Devices.path(), kComOut, kPeriodMs));
  const test::IoResult result = Run({"--device", Unit.SlavePath(), "--json", "get"});
  ASSERT_EQ(result.Exit, 0) << result.Err;
  EXPECT_NE(result.Out.find("\"inputs\":\"01100110\""), std::string::npos) << result.Out;
  EXPECT_NE(result.Out.find(Unit.SlavePath()), std::string::npos) << result.Out;
  EXPECT_TRUE(Unit.ReceivedLines().empty());
}

// An operator who may not write the lock directory still reaches the unit;
// trelk-io says on standard error that no lock file stands for the port.
TEST_F(TrelkIoTest, NoLockFileIsToldNotRefused) {
  ASSERT_EQ(geteuid(), 0u) << "runs trelk-io as another user";
  ASSERT_TRUE(Unit.Start(Devices.path(), kComOut, kPeriodMs));
  // The device directory holds the lock files; nobody may read it, not write it.
  ASSERT_EQ(chmod(Devices.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(Unit.SlavePath().c_str(), 0666), 0);
  const test::IoResult result =
      test::RunIo("/usr/bin/setpriv",
                  // --pdeathsig: the change of user clears the kit's
                  {"--reuid=65534", "--regid=65534", "--clear-groups", "--pdeathsig", "KILL",
                   kBinary, "--port",
                   std::to_string(kComOut), "set", "10000001"},
                  Env(), Scratch.path(), kRunMs);
  ASSERT_EQ(result.Exit, 0) << result.Err;
  EXPECT_NE(result.Err.find("trelk-io: COM1: ロックファイル（LCK..）を作れませんでした（EACCES"),
            std::string::npos)
      << result.Err;
  EXPECT_TRUE(WaitUntil([&] { return Unit.ReceivedLines().size() == 1; }));
}

// The pty keeps what the unit sent before anyone opened it, as a driver may:
// get must show the inputs as they are, not the oldest line kept.
TEST_F(TrelkIoTest, GetShowsTheNextLineNotOneKeptFromBeforeTheOpen) {
  Unit.SetInputs("11110000");
  ASSERT_TRUE(Unit.Start(Devices.path(), kComOut, kPeriodMs));
  ASSERT_TRUE(WaitUntil([&] { return Unit.LinesSent() >= 3; }));
  Unit.SetInputs("00001111");
  const uint64_t sent = Unit.LinesSent();
  ASSERT_TRUE(WaitUntil([&] { return Unit.LinesSent() >= sent + 2; }));
  const test::IoResult result = Run({"get"});
  ASSERT_EQ(result.Exit, 0) << result.Err;
  EXPECT_EQ(result.Out, "00001111\n");
}

TEST_F(TrelkIoTest, WatchFollowsInputsAndTheLineAndEndsOnSigint) {
  Unit.SetInputs("10000000");
  ASSERT_TRUE(Unit.Start(Devices.path(), kComOut, kPeriodMs));
  IoProcess watch;
  ASSERT_TRUE(Start(watch, {"watch"}));
  const auto shows = [&](const std::string& text) {
    return WaitUntil([&] { return watch.Stdout().find(text) != std::string::npos; });
  };
  ASSERT_TRUE(shows("first  normal 10000000")) << watch.Stdout() << watch.Stderr();
  Unit.SetInputs("11000000");
  EXPECT_TRUE(shows("inputs normal 11000000")) << watch.Stdout();
  Unit.SetMode(SimUnit::Mode::Silent);
  EXPECT_TRUE(shows("down   down   11000000")) << watch.Stdout();
  Unit.SetInputs("11100000");
  Unit.SetMode(SimUnit::Mode::Normal);
  EXPECT_TRUE(shows("normal normal 11100000")) << watch.Stdout();

  watch.Signal(SIGINT);
  EXPECT_EQ(watch.WaitExit(kGenerousMs), 0) << watch.Stderr();
  EXPECT_TRUE(Unit.ReceivedLines().empty()) << Unit.Received();
  // One line per event, none repeated for lines that changed nothing.
  const std::string out = watch.Stdout();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << out;
}

// A unit that sends nothing but bytes that never make a line, as fast as the
// port takes them, so the port is never quiet for a read's time-out: a pty
// whose master a thread keeps full.
class EndlessGarbage {
 public:
  ~EndlessGarbage() {
    Done = true;
    if (Feeder.joinable()) Feeder.join();
    Port.Close();
  }
  bool Start(const std::string& dir, int comNo) {
    if (!Port.Open()) return false;
    if (!sim::PointAlias(dir + "/COM" + std::to_string(comNo), Port.SlavePath)) return false;
    Feeder = std::thread([this] { Feed(); });
    return true;
  }
  uint64_t BytesSent() const { return Sent; }

 private:
  void Feed() {
    constexpr int kPollMs = 50;
    std::minstd_rand rng(1);
    std::string tail;
    std::string pending;
    while (!Done) {
      if (pending.empty()) {
        pending = sim::GarbageChunk(tail, rng);
        tail = (tail + pending).substr((tail + pending).size() -
                                       std::min(tail.size() + pending.size(), sim::kLineLength));
      }
      pollfd out{Port.Master, POLLOUT, 0};
      if (poll(&out, 1, kPollMs) <= 0) continue;
      const ssize_t n = write(Port.Master, pending.data(), pending.size());
      if (n > 0) {
        pending.erase(0, static_cast<size_t>(n));
        Sent += static_cast<uint64_t>(n);
      } else if (n < 0 && errno != EAGAIN) {
        poll(nullptr, 0, kPollMs);  // no reader on the slave yet: it refuses until one comes
      }
    }
  }

  sim::Pty Port;
  std::thread Feeder;
  std::atomic<bool> Done{false};
  std::atomic<uint64_t> Sent{0};
};

// get keeps its deadline, watch goes down after the silence limit, and Ctrl-C
// still ends it, however long the bad bytes keep coming.
TEST_F(TrelkIoTest, DeadlineAndStopHoldWhileBadBytesKeepComing) {
  EndlessGarbage unit;
  ASSERT_TRUE(unit.Start(Devices.path(), kComOut));

  IoProcess get;
  ASSERT_TRUE(Start(get, {"get", "--timeout", "500"}));
  EXPECT_EQ(get.WaitExit(kGenerousMs), 3) << get.Stdout() << get.Stderr();
  EXPECT_NE(get.Stderr().find("no valid line"), std::string::npos) << get.Stderr();

  IoProcess watch;
  ASSERT_TRUE(Start(watch, {"watch"}));
  ASSERT_TRUE(WaitUntil([&] { return watch.Stdout().find("down") != std::string::npos; }))
      << watch.Stdout() << watch.Stderr();
  const uint64_t before = unit.BytesSent();
  ASSERT_TRUE(WaitUntil([&] { return unit.BytesSent() > before; }));  // still coming
  watch.Signal(SIGINT);
  EXPECT_EQ(watch.WaitExit(kGenerousMs), 0) << watch.Stderr();
}

TEST_F(TrelkIoTest, WatchEndsAfterItsDuration) {
  ASSERT_TRUE(Unit.Start(Devices.path(), kComOut, kPeriodMs));
  IoProcess watch;
  ASSERT_TRUE(Start(watch, {"watch", "--duration", "0.3"}));
  EXPECT_EQ(watch.WaitExit(kGenerousMs), 0) << watch.Stderr();
  EXPECT_NE(watch.Stdout().find("first"), std::string::npos);
}

// The window (a TCom in this process) holds the unit: trelk-io is refused
// and names it; and while trelk-io watches, the window cannot open the port.
TEST_F(TrelkIoTest, APortHeldByTheWindowIsRefusedBothWays) {
  ASSERT_TRUE(Unit.Start(Devices.path(), kComOut, kPeriodMs));
  SetSerialDeviceDir(Devices.path().c_str());
  {
    TCom window(false, kComOut);
    ASSERT_TRUE(WaitUntil([&] { return window.IsPortOpen(); }));
    const test::IoResult result = Run({"get"});
    EXPECT_EQ(result.Exit, 2) << result.Err;
    EXPECT_NE(result.Err.find(std::to_string(getpid())), std::string::npos) << result.Err;
  }
  IoProcess watch;
  ASSERT_TRUE(Start(watch, {"watch"}));
  ASSERT_TRUE(WaitUntil([&] { return watch.Stdout().find("first") != std::string::npos; }));
  {
    TCom window(false, kComOut);
    ASSERT_TRUE(WaitUntil([&] { return window.CurrentState() == kStateFailed; }));
    EXPECT_EQ(window.LastFailure().HolderPid, watch.Pid());
  }
  watch.Signal(SIGTERM);
  EXPECT_EQ(watch.WaitExit(kGenerousMs), 0);

  // Another program with a plain open, or with the exclusive flag.
  const size_t before = Unit.ReceivedLines().size();  // the window's all-off line
  for (const auto way : {test::PortHolder::Way::Plain, test::PortHolder::Way::Exclusive}) {
    test::PortHolder other;
    ASSERT_TRUE(other.Hold(kComOut, way));
    const test::IoResult result = Run({"--json", "set", "10000000"});
    EXPECT_EQ(result.Exit, 2) << result.Err;
    EXPECT_NE(result.Err.find(std::to_string(other.Pid())), std::string::npos) << result.Err;
    EXPECT_NE(result.Out.find("\"cause\":\"in-use\""), std::string::npos) << result.Out;
  }
  EXPECT_EQ(Unit.ReceivedLines().size(), before) << Unit.Received();
  SetSerialDeviceDir(nullptr);
}

// A FIFO under the port's lock file name (anyone may make one in the lock
// directory) waits for a writer when opened: trelk-io must neither hang on
// it nor send a line, and says which file holds the port and whose it is.
TEST_F(TrelkIoTest, AFifoAsTheLockFileRefusesThePortWithoutAHang) {
  ASSERT_TRUE(Unit.Start(Devices.path(), kComOut, kPeriodMs));
  const std::string lock = Devices.path() + "/LCK..COM" + std::to_string(kComOut);
  ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0);
  const test::IoResult result = Run({"--json", "set", "10000000"});
  // A hung run would block our reader below too: a writer lets it go.
  const int writer = open(lock.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) close(writer);
  ASSERT_TRUE(result.Exit.has_value()) << "trelk-io hung on the lock file";
  EXPECT_EQ(*result.Exit, 2) << result.Err;
  EXPECT_NE(result.Err.find(lock), std::string::npos) << result.Err;
  EXPECT_NE(result.Err.find("root"), std::string::npos) << result.Err;
  EXPECT_NE(result.Out.find("\"cause\":\"in-use\""), std::string::npos) << result.Out;
  EXPECT_TRUE(Unit.ReceivedLines().empty()) << Unit.Received();
}

// A selftest cut short still leaves every output off.
TEST_F(TrelkIoTest, InterruptedSelftestLeavesTheOutputsOff) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    SimUnit unit;
    // Input 1 never follows, so the first step waits out its settle time.
    ASSERT_TRUE(Configure(unit, test::Looped("1=0")));
    ASSERT_TRUE(unit.Start(Devices.path(), kComOut, kPeriodMs));
    IoProcess selftest;
    ASSERT_TRUE(Start(selftest, {"selftest", "--settle", "1500"}));
    ASSERT_TRUE(WaitUntil([&] {
      const auto lines = unit.ReceivedLines();
      return !lines.empty() && lines.back() == "10000000\r\n";
    })) << unit.Received();
    selftest.Signal(sig);
    EXPECT_EQ(selftest.WaitExit(kGenerousMs), 1) << selftest.Stderr();
    EXPECT_NE(selftest.Stdout().find("FAIL (interrupted)"), std::string::npos)
        << selftest.Stdout();
    ASSERT_TRUE(unit.WaitForLines(1, kGenerousMs));
    EXPECT_TRUE(WaitUntil([&] { return unit.ReceivedLines().back() == test::kAllOffLine; }))
        << unit.Received();
  }
}

// An output unit wired to a second, input-only unit: the harness between
// them is played here, each output line the first unit gets sets the
// second's inputs.
TEST_F(TrelkIoTest, SelftestAcrossTwoUnits) {
  SimUnit inputs;
  ASSERT_TRUE(Unit.Start(Devices.path(), kComOut, kPeriodMs));
  ASSERT_TRUE(inputs.Start(Devices.path(), kComIn, kPeriodMs));
  std::atomic<bool> done{false};
  std::thread harness([&] {
    size_t seen = 0;
    while (!done) {
      if (!Unit.WaitForLines(seen + 1, 50)) continue;
      const auto lines = Unit.ReceivedLinesFrom(seen);
      seen += lines.size();
      // Output n drives input 9-n: the pairs below say so.
      std::string bits = lines.back().substr(0, 8);
      inputs.SetInputs(std::string(bits.rbegin(), bits.rend()));
    }
  });
  const test::IoResult result =
      Run({"selftest", "--in-port", "2", "--pairs", "1:8,2:7,3:6,4:5,5:4,6:3,7:2,8:1"});
  done = true;
  harness.join();
  ASSERT_TRUE(result.Exit.has_value());
  EXPECT_EQ(*result.Exit, 0) << result.Out << result.Err;
  EXPECT_NE(result.Out.find("PASS\n"), std::string::npos) << result.Out;
  EXPECT_TRUE(inputs.ReceivedLines().empty()) << "the input unit is only read";
  ASSERT_FALSE(Unit.ReceivedLines().empty());
  EXPECT_EQ(Unit.ReceivedLines().back(), test::kAllOffLine);

  // The same harness, read from the wrong unit: no input follows.
  const test::IoResult wrong = Run({"selftest", "--pairs", "1:8", "--settle", "100"});
  EXPECT_EQ(wrong.Exit, 1) << wrong.Out << wrong.Err;
  EXPECT_NE(wrong.Out.find("input 8 stayed off"), std::string::npos) << wrong.Out;
}

// A COM n of the ports file with a long address (nobody listening there)
// widens the device column: every row's later columns stay under their
// headings.
TEST_F(TrelkIoTest, PortsColumnsFitALongNetworkAddress) {
  test::TempDir config;
  std::filesystem::create_directories(config.path() + "/trelk-check");
  const std::string address = "rfc2217://127.0.0.1:" + std::to_string(test::FreeTcpPort());
  ASSERT_GT(address.size(), 22u);  // wider than the device column's narrowest
  std::ofstream(config.path() + "/trelk-check/ports.conf") << "COM3 = " << address << "\n";
  std::map<std::string, std::string> env = Env();
  env["XDG_CONFIG_HOME"] = config.path();
  const test::IoResult result = test::RunIo(kBinary, {"ports"}, env, Scratch.path(), kRunMs);
  ASSERT_EQ(result.Exit, 0) << result.Err;

  std::istringstream in(result.Out);
  std::string header;
  std::getline(in, header);
  const size_t present = header.find("present");
  const size_t what = header.find("what");
  ASSERT_NE(present, std::string::npos) << header;
  ASSERT_NE(what, std::string::npos) << header;
  int rows = 0;
  for (std::string row; std::getline(in, row) && row.rfind("COM", 0) == 0; ++rows) {
    SCOPED_TRACE(row);
    ASSERT_GT(row.size(), what);
    for (const size_t at : {present, what}) {
      EXPECT_EQ(row[at - 1], ' ');
      EXPECT_NE(row[at], ' ');
    }
    if (row.rfind("COM3 ", 0) == 0) {
      EXPECT_NE(row.find(address + " "), std::string::npos);
      EXPECT_EQ(row.substr(present, 3), "no ");
    }
  }
  EXPECT_EQ(rows, 20) << result.Out;
}

}  // namespace
}  // namespace trelk
