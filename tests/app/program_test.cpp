// The real program from outside: its two options, answered before the
// single-instance guard, and the stop signals, which close the window as the
// operator would.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "SimUnit.h"
#include "StartupMarks.h"
#include "InstanceLock.h"
#include "Child.h"
#include "Files.h"
#include "TempDir.h"
#include "Version.h"
#include "Wait.h"
#include "support/Locks.h"

namespace trelk {
namespace {

using test::Child;
using test::IsLockedByOther;
using test::LockFileHeldBy;
using test::kGenerousMs;
using test::WaitUntil;

constexpr char kBinary[] = TRELK_CHECK_BINARY;
// Starting the program takes a while on a busy machine.
constexpr int kStartMs = 4 * kGenerousMs;
constexpr char kAllOffLine[] = "00000000\r\n";

TEST(CommandLineTest, TheFirstOfItsOwnOptionsDecidesAndEverythingElseRunsTheWindow) {
  struct Case {
    std::vector<const char*> args;
    CommandLineAction expected;
  };
  const Case cases[] = {
      {{}, CommandLineAction::Run},
      {{"-platform", "offscreen"}, CommandLineAction::Run},
      {{"--versions"}, CommandLineAction::Run},
      {{"--version"}, CommandLineAction::Version},
      {{"--help"}, CommandLineAction::Help},
      {{"-h"}, CommandLineAction::Help},
      {{"-platform", "offscreen", "--version"}, CommandLineAction::Version},
      {{"--help", "--version"}, CommandLineAction::Help},
      {{"--version", "-h"}, CommandLineAction::Version},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"trelk-check"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const char* a : c.args) shown += std::string(a) + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(ParseCommandLine(static_cast<int>(argv.size()), argv.data()), c.expected);
  }
}

class ProgramTest : public ::testing::Test {
 protected:
  // The program under a file name of this test process alone, so its guard
  // never meets another copy running on the machine.
  ProgramTest()
      : Name("trelk-check-program-" + std::to_string(getpid())),
        Program(Scratch.path() + "/" + Name) {
    EXPECT_TRUE(test::LinkProgramAs(kBinary, Program)) << Program;
  }
  ~ProgramTest() override {
    std::error_code ec;
    const std::string dir = LockDirectory();
    if (!dir.empty()) std::filesystem::remove(dir + "/" + Name + ".lock", ec);
  }

  std::map<std::string, std::string> Env() const {
    return {{"QT_QPA_PLATFORM", "offscreen"},
            {"XDG_RUNTIME_DIR", Runtime.path()},
            {"TRELK_DEVICE_DIR", Devices.path()}};
  }
  std::string Log(const std::string& name) const { return Scratch.path() + "/" + name + ".log"; }

  // Starts the window on a unit as COM1 and waits until the link has opened
  // the port (the unit has the opening's all-off line).
  void StartOnUnit(Child& program) {
    ASSERT_TRUE(Unit.Start(Devices.path(), 1));
    ASSERT_TRUE(program.Start({Program}, Env(), Log("window")));
    ASSERT_TRUE(Unit.WaitForLines(1, kStartMs)) << test::ReadFile(Log("window"));
    ASSERT_TRUE(program.Running());
  }

  test::TempDir Runtime;
  test::TempDir Devices;
  test::TempDir Scratch;
  const std::string Name;
  const std::string Program;
  sim::SimUnit Unit;
};

TEST_F(ProgramTest, HelpAndVersionAnswerAtOnceAlsoWhileACopyRuns) {
  struct Case {
    const char* option;
    std::string startsWith;
  };
  // The name printed is the program's own, whatever its file is called.
  const Case cases[] = {
      {"--version", std::string("trelk-check ") + kVersion + "\n"},
      {"--help", "Usage: trelk-check [--help | --version]\n"},
  };
  auto check = [&](const char* when) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.option) + " " + when);
      Child program;
      const std::string log = Log("answer");
      ASSERT_TRUE(program.Start({Program, c.option}, Env(), log));
      const std::optional<int> code = program.WaitExit(kStartMs);
      ASSERT_TRUE(code.has_value()) << "still running or killed by a signal";
      EXPECT_EQ(*code, 0);
      EXPECT_EQ(test::ReadFile(log).rfind(c.startsWith, 0), 0u) << test::ReadFile(log);
    }
  };
  check("alone");
  Child window;
  StartOnUnit(window);
  check("beside a running copy");
  // The answers neither took the name nor touched the port.
  EXPECT_TRUE(window.Running());
  EXPECT_EQ(Unit.ReceivedLines(), std::vector<std::string>{kAllOffLine});
}

TEST_F(ProgramTest, AStopSignalClosesTheWindowAndEndsWithZero) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    Unit.ClearReceived();
    std::string lockFile;
    {
      Child program;
      StartOnUnit(program);
      lockFile = LockFileHeldBy(program.Pid(), Name);
      ASSERT_TRUE(IsLockedByOther(lockFile)) << lockFile;
      ASSERT_EQ(kill(program.Pid(), sig), 0);
      const std::optional<int> code = program.WaitExit(kStartMs);
      ASSERT_TRUE(code.has_value()) << "still running or ended by the signal itself: "
                                    << test::ReadFile(Log("window"));
      EXPECT_EQ(*code, 0);
    }
    // Closing sends nothing to the unit and frees the name.
    EXPECT_EQ(Unit.ReceivedLines(), std::vector<std::string>{kAllOffLine});
    EXPECT_FALSE(IsLockedByOther(lockFile));
    Unit.Stop();
  }
}

TEST_F(ProgramTest, StartUpMarksEveryPhaseInOrderOnceWhenAsked) {
  // trelk-bench reads where start-up's time goes from these marks.
  const std::string marks = Scratch.path() + "/marks";
  std::map<std::string, std::string> env = Env();
  env[kStartupMarksVar] = marks;
  ASSERT_TRUE(Unit.Start(Devices.path(), 1));
  Child program;
  ASSERT_TRUE(program.Start({Program}, env, Log("window")));
  ASSERT_TRUE(WaitUntil([&] { return !test::ReadFile(marks).empty(); }, kStartMs))
      << test::ReadFile(Log("window"));
  const std::vector<std::string> expected = {
      "main", "ports files", "application", "fontconfig", "faces", "layout",
      "link", "line", "first picture", "shown", "first paint"};
  std::vector<std::string> names;
  long long before = 0;
  std::istringstream lines(test::ReadFile(marks));
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.rfind(' ');
    ASSERT_NE(space, std::string::npos) << line;
    names.push_back(line.substr(0, space));
    const long long ns = std::stoll(line.substr(space + 1));
    EXPECT_GE(ns, before) << line;
    before = ns;
  }
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace trelk
