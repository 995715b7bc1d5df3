// trelk-io's files and standard output as a test engineer meets them: names
// that are no plain file, a stop while an output takes nothing, a full disk
// and a file size limit, a closed pipe, a device that is no terminal. Each
// against simulated units on pseudo-terminals, trelk-io run as a program.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/IoProcess.h"
#include "support/UnitConfig.h"
#include "Child.h"
#include "Files.h"
#include "SimUnit.h"
#include "TempDir.h"
#include "Wait.h"

namespace trelk {
namespace {

using test::kGenerousMs;
using test::WaitUntil;

constexpr char kBinary[] = TRELK_IO_BINARY;
constexpr char kPrlimit[] = "/usr/bin/prlimit";
constexpr int kPeriodMs = 20;
constexpr int kRunMs = 4 * kGenerousMs;
constexpr int kExitUsage = 64;
constexpr int kExitOutputFailed = 74;

class OutputFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::Configure(Unit, test::Looped()));
    ASSERT_TRUE(Unit.Start(Devices.path(), 1, kPeriodMs));
  }
  std::map<std::string, std::string> Env() const { return {{"TRELK_DEVICE_DIR", Devices.path()}}; }
  std::string Path(const std::string& name) const { return Scratch.path() + "/" + name; }
  test::IoResult Run(const std::vector<std::string>& args) {
    return test::RunIo(kBinary, args, Env(), Scratch.path(), kRunMs);
  }
  // trelk-io with its standard output on `out` (a device or a file).
  test::IoResult RunTo(const std::string& out, const std::vector<std::string>& args) {
    std::vector<std::string> argv{kBinary};
    argv.insert(argv.end(), args.begin(), args.end());
    test::Child child;
    test::ChildStreams streams;
    streams.Out = out;
    streams.Err = Path("run.err");
    test::IoResult result;
    if (!child.Start(argv, Env(), streams)) return result;
    result.Exit = child.WaitExit(kRunMs);
    result.Err = test::ReadFile(streams.Err);
    return result;
  }
  // trelk-io under a file size limit of `bytes`, as `ulimit -f` sets it.
  test::IoResult RunLimited(size_t bytes, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"--fsize=" + std::to_string(bytes), kBinary};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunIo(kPrlimit, argv, Env(), Scratch.path(), kRunMs);
  }

  test::TempDir Devices;
  test::TempDir Scratch;
  sim::SimUnit Unit;
};

// A FIFO's open waited for a writer (or a reader) for good, and no signal
// ended it; a directory read as "no steps" or passed a self-test that had
// no report. Each name is refused at once, before the port is opened.
TEST_F(OutputFilesTest, NamesThatAreNoPlainFileAreRefusedBeforeThePort) {
  const std::string fifo = Path("fifo");
  const std::string dir = Path("dir");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  struct Case {
    std::vector<std::string> Args;  // the name goes last
    int Exit;
    const char* Verb;
  };
  const Case commands[] = {
      {{"pattern"}, kExitUsage, "cannot read "},
      {{"record", "--duration", "5", "--output"}, kExitOutputFailed, "cannot write "},
      {{"selftest", "--report"}, kExitOutputFailed, "cannot write "},
      {{"selftest", "--junit"}, kExitOutputFailed, "cannot write "},
#ifdef TRELK_WITH_LINE
      // The broker library's open of the CA file would hold serve's end.
      {{"serve", "--broker", "mqtts://127.0.0.1:1", "--ca"}, kExitUsage,
       "cannot read the CA file "},
#endif
  };
  const std::pair<std::string, std::string> names[] = {
      {fifo, "is a FIFO or a pipe, not a plain file"},
      {dir, "is a directory"},
      {"/dev/full", "is a device, not a plain file"},
  };
  for (const Case& c : commands) {
    for (const auto& [name, why] : names) {
      std::vector<std::string> args = c.Args;
      args.push_back(name);
      SCOPED_TRACE(::testing::PrintToString(args));
      const test::IoResult result = Run(args);
      ASSERT_TRUE(result.Exit.has_value()) << "still running: " << result.Err;
      EXPECT_EQ(*result.Exit, c.Exit) << result.Out << result.Err;
      EXPECT_EQ(result.Err, "trelk-io: " + std::string(c.Verb) + name + ": " + why + "\n");
      EXPECT_EQ(result.Out, "");
    }
  }
  EXPECT_TRUE(Unit.ReceivedLines().empty()) << "the port was opened";
}

// The files trelk-io reads by itself: a FIFO among the ports files held it
// at its start, and one among udev's rules files in the naming of every
// port, before any signal was taken over. A ports file that is no plain
// file refuses every COM n, as one that cannot be read; a rules file that
// is none makes no alias.
TEST_F(OutputFilesTest, AFifoAmongTheFilesReadAtTheStartHoldsNothing) {
  const std::string config = Path("config");
  const std::string rules = Path("rules");
  ASSERT_TRUE(std::filesystem::create_directories(config + "/trelk-check"));
  ASSERT_TRUE(std::filesystem::create_directories(rules));
  const std::string portsFile = config + "/trelk-check/ports.conf";
  ASSERT_EQ(mkfifo(portsFile.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((rules + "/99-trelk.rules").c_str(), 0600), 0);

  std::map<std::string, std::string> env = Env();
  env["TRELK_UDEV_RULES_DIRS"] = rules;
  const test::IoResult named = test::RunIo(kBinary, {"get"}, env, Scratch.path(), kRunMs);
  ASSERT_TRUE(named.Exit.has_value()) << "held by a rules file";
  EXPECT_EQ(*named.Exit, 0) << named.Err;

  env["XDG_CONFIG_HOME"] = config;
  const test::IoResult mapped = test::RunIo(kBinary, {"get"}, env, Scratch.path(), kRunMs);
  ASSERT_TRUE(mapped.Exit.has_value()) << "held by the ports file";
  EXPECT_EQ(*mapped.Exit, 2) << mapped.Err;
  EXPECT_NE(mapped.Err.find(portsFile + ": cannot be read: is a FIFO or a pipe, not a plain file"),
            std::string::npos)
      << mapped.Err;
  EXPECT_TRUE(Unit.ReceivedLines().empty());
}

// Whether the process `pid` sits in a write to its standard output: the
// system call's number (this machine's own) and its first argument.
bool InWriteToStdout(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fd;
  in >> number >> fd;
  return number == SYS_write && fd == "0x1";
}

// With SA_RESTART a stop only restarted a write that standard output did
// not take (a reader that stopped reading, a terminal held by Ctrl-S): the
// command never ended. Now the stop ends it at once, quietly.
TEST_F(OutputFilesTest, AStopEndsAWriteThatStandardOutputDoesNotTake) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_GT(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  // The pipe full before trelk-io writes its first line.
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  const std::string filler(4096, 'x');
  while (write(fds[1], filler.data(), filler.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, 0), 0);

  test::Child child;
  test::ChildStreams streams;
  streams.OutFd = fds[1];
  streams.Err = Path("watch.err");
  ASSERT_TRUE(child.Start({kBinary, "watch"}, Env(), streams));
  close(fds[1]);
  ASSERT_TRUE(WaitUntil([&] { return InWriteToStdout(child.Pid()); }))
      << test::ReadFile(streams.Err);
  child.Signal(SIGTERM);
  const std::optional<int> exit = child.WaitExit(kGenerousMs);
  close(fds[0]);
  ASSERT_TRUE(exit.has_value()) << "SIGTERM did not end a blocked write";
  EXPECT_EQ(*exit, 0);
  EXPECT_EQ(test::ReadFile(streams.Err), "");
}

// A full disk was taken for a reader that went away: exit 0, no word.
TEST_F(OutputFilesTest, StandardOutputOnAFullDiskIsToldWithTheIoCode) {
  const std::vector<std::string> commands[] = {
      {"get"},
      {"--json", "get"},
      {"watch", "--count", "3"},
      {"record", "--duration", "2"},
      {"selftest"},
      {"--help"},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const test::IoResult result = RunTo("/dev/full", args);
    ASSERT_TRUE(result.Exit.has_value());
    EXPECT_EQ(*result.Exit, kExitOutputFailed) << result.Err;
    EXPECT_EQ(result.Err, "trelk-io: cannot write standard output: No space left on device\n");
  }
}

// A reader that has what it wanted and closed the pipe ends the command
// quietly, as it always did.
TEST_F(OutputFilesTest, AClosedPipeEndsTheCommandQuietly) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"watch"}, {"record"}, {"get"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[0]);
    std::vector<std::string> argv{kBinary};
    argv.insert(argv.end(), args.begin(), args.end());
    test::Child child;
    test::ChildStreams streams;
    streams.OutFd = fds[1];
    streams.Err = Path("closed.err");
    ASSERT_TRUE(child.Start(argv, Env(), streams));
    close(fds[1]);
    const std::optional<int> exit = child.WaitExit(kRunMs);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(*exit, 0);
    EXPECT_EQ(test::ReadFile(streams.Err), "");
  }
}

std::uintmax_t SizeOf(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// A record that outgrew the file size limit ended trelk-io by SIGXFSZ, with
// no word (and, without the limit's signal, as done). Now the file and the
// reason are told with the I/O code, and the file holds no more than went.
TEST_F(OutputFilesTest, ARecordFileCutShortIsToldNotTakenForDone) {
  const std::string whole = Path("whole.vcd");
  const test::IoResult full =
      Run({"record", "--format", "vcd", "--duration", "0.3", "--output", whole});
  ASSERT_EQ(full.Exit, 0) << full.Err;
  // Half of it: a run's times differ by a digit or two, never by half. The
  // limit holds for the child's standard error file too.
  const std::uintmax_t limit = SizeOf(whole) / 2;
  ASSERT_GT(limit, 100u);

  const std::string cut = Path("cut.vcd");
  const test::IoResult result = RunLimited(
      limit, {"record", "--format", "vcd", "--duration", "0.3", "--output", cut});
  ASSERT_TRUE(result.Exit.has_value()) << "ended by a signal";
  EXPECT_EQ(*result.Exit, kExitOutputFailed);
  EXPECT_EQ(result.Err, "trelk-io: cannot write " + cut + ": File too large\n");
  EXPECT_LE(SizeOf(cut), limit);
}

// The same for a report written at the end: the unit passed, and the
// report's failure has its own code, not a failed unit's.
TEST_F(OutputFilesTest, AReportCutShortHasItsOwnCode) {
  const std::string whole = Path("whole.xml");
  const test::IoResult full = Run({"selftest", "--junit", whole});
  ASSERT_EQ(full.Exit, 0) << full.Err;
  // Half of it (the times in it differ by a digit from run to run); the
  // limit holds for the child's standard output and error files too.
  const std::uintmax_t limit = SizeOf(whole) / 2;
  ASSERT_GT(limit, full.Out.size() + 200);

  const std::string report = Path("r.xml");
  const test::IoResult result = RunLimited(limit, {"selftest", "--junit", report});
  ASSERT_TRUE(result.Exit.has_value()) << "ended by a signal";
  EXPECT_EQ(*result.Exit, kExitOutputFailed);
  EXPECT_NE(result.Out.find("\nPASS\n"), std::string::npos) << result.Out;
  EXPECT_EQ(result.Err, "trelk-io: cannot write " + report + ": File too large\n");
  EXPECT_LE(SizeOf(report), limit);
}

// /dev/null, which every shell holds, was "in use by bash" (code 2, cause
// in-use), and a FIFO named as the device was opened, releasing a writer
// that waited on it. Both are told as no serial port before anyone is
// looked for, neither opened.
TEST_F(OutputFilesTest, ADeviceThatIsNoTerminalIsToldSoFirst) {
  // A lock file under /dev/null's name, as anyone may leave one in the lock
  // directory (with TRELK_DEVICE_DIR, the device directory), naming a live
  // process: still nobody is blamed.
  std::ofstream(Devices.path() + "/LCK..null") << std::setw(10) << getpid() << "\n";
  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);

  for (const std::string& device : {std::string("/dev/null"), fifo}) {
    SCOPED_TRACE(device);
    const test::IoResult result = Run({"--device", device, "--json", "get"});
    ASSERT_TRUE(result.Exit.has_value());
    EXPECT_EQ(*result.Exit, 2) << result.Err;
    EXPECT_NE(result.Out.find("\"cause\":\"not-a-terminal\""), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("\"holder\":null"), std::string::npos) << result.Out;
  }
  alignas(inotify_event) char events[sizeof(inotify_event) + NAME_MAX + 1];
  EXPECT_LT(read(watch, events, sizeof events), 0) << "the FIFO was opened";
  close(watch);
}

}  // namespace
}  // namespace trelk
