// The single-instance guard on the real program, started as processes of its
// own under the offscreen platform with no serial devices. Its lock lives in
// the user's real lock directory, so every copy here runs under a file name of
// this test process's own: tests running side by side, and a tool the
// developer has open, never meet.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "InstanceLock.h"

#include "Child.h"
#include "Files.h"
#include "TempDir.h"
#include "Wait.h"
#include "support/Locks.h"

namespace trelk {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::IsLockedByOther;
using test::LockFileHeldBy;
using test::kGenerousMs;
using test::WaitUntil;

constexpr char kBinary[] = TRELK_CHECK_BINARY;
// Starting the program takes a while on a busy machine; ending at once does not.
constexpr int kStartMs = 4 * kGenerousMs;

using Env = std::map<std::string, std::string>;

class GuardTest : public ::testing::Test {
 protected:
  ~GuardTest() override {
    // The lock files stay where the guard made them; remove this test's own.
    const std::string dir = LockDirectory();
    std::error_code ec;
    if (!dir.empty()) {
      for (const std::string& name : Names) fs::remove(dir + "/" + name + ".lock", ec);
    }
  }

  // A file name no other test process uses at the same time.
  std::string Unique(const std::string& name) {
    Names.push_back(name + "-" + std::to_string(getpid()));
    return Names.back();
  }

  Env BaseEnv() const {
    return {{"QT_QPA_PLATFORM", "offscreen"}, {"TRELK_DEVICE_DIR", Devices.path()}};
  }
  // As from a desktop session: a runtime directory of its own.
  Env DesktopEnv() const {
    Env env = BaseEnv();
    env["XDG_RUNTIME_DIR"] = Runtime.path();
    return env;
  }
  std::string Log(const std::string& name) const { return Scratch.path() + "/" + name + ".log"; }

  // The program under another path.
  std::string ProgramAs(const std::string& folder, const std::string& name) const {
    const fs::path dir = fs::path(Scratch.path()) / folder;
    fs::create_directories(dir);
    const std::string to = (dir / name).string();
    EXPECT_TRUE(test::LinkProgramAs(kBinary, to)) << to;
    return to;
  }

  // Starts a copy and waits until it holds the lock of its file name.
  void StartRunning(Child& copy, const std::string& program, const std::string& name,
                    const Env& env) {
    const std::string log = Log(name + "-" + std::to_string(++Started));
    ASSERT_TRUE(copy.Start({program}, env, log));
    std::string held;
    ASSERT_TRUE(WaitUntil(
        [&] {
          held = LockFileHeldBy(copy.Pid(), name);
          return (!held.empty() && IsLockedByOther(held)) || !copy.Running();
        },
        kStartMs));
    ASSERT_TRUE(copy.Running()) << "ended early: " << test::ReadFile(log);
    ASSERT_TRUE(IsLockedByOther(held)) << held;
  }
  void StartRunning(Child& copy, const std::string& program, const std::string& name) {
    StartRunning(copy, program, name, DesktopEnv());
  }

  // A second copy ends at once, silently, with 0; the first runs on.
  void ExpectRefused(Child& first, const std::string& program, const std::string& name,
                     const Env& env) {
    Child second;
    const std::string log = Log("second-" + std::to_string(++Started));
    ASSERT_TRUE(second.Start({program}, env, log));
    const std::optional<int> code = second.WaitExit(kStartMs);
    ASSERT_TRUE(code.has_value()) << "still running or killed by a signal";
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(test::ReadFile(log), "");  // not a word, no window
    EXPECT_TRUE(first.Running());
    const std::string held = LockFileHeldBy(first.Pid(), name);
    EXPECT_TRUE(!held.empty() && IsLockedByOther(held)) << held;
  }

  test::TempDir Runtime;
  test::TempDir Devices;  // empty: no port to open
  test::TempDir Scratch;
  std::vector<std::string> Names;
  int Started = 0;
};

TEST_F(GuardTest, ASecondCopyUnderTheSameFileNameEndsAtOnceSilentlyWithZero) {
  const std::string name = Unique("trelk-check");
  const std::string program = ProgramAs("here", name);
  Child first;
  StartRunning(first, program, name);

  struct Case {
    const char* what;
    std::string program;
  };
  const Case cases[] = {
      {"the same program again", program},
      {"the same file name in another folder", ProgramAs("elsewhere", name)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRefused(first, c.program, name, DesktopEnv());
  }
}

// sudo, ssh and services start without XDG_RUNTIME_DIR and often with another
// HOME or TMPDIR; the copy from the desktop must still be the only one.
TEST_F(GuardTest, CopiesFromDifferentEnvironmentsRefuseEachOther) {
  test::TempDir otherRuntime;
  Env bare = BaseEnv();
  bare["XDG_RUNTIME_DIR"] = "";  // removed
  bare["HOME"] = Scratch.path();
  bare["TMPDIR"] = Scratch.path();
  Env otherSession = DesktopEnv();
  otherSession["XDG_RUNTIME_DIR"] = otherRuntime.path();

  struct Case {
    const char* what;
    Env first;
    Env second;
  };
  const Case cases[] = {
      {"desktop first, then one without a runtime directory", DesktopEnv(), bare},
      {"one without a runtime directory first, then the desktop", bare, DesktopEnv()},
      {"two sessions with runtime directories of their own", DesktopEnv(), otherSession},
  };
  const std::string name = Unique("trelk-check");
  const std::string program = ProgramAs("here", name);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Child first;
    StartRunning(first, program, name, c.first);
    ExpectRefused(first, program, name, c.second);
    first.Kill();
  }
}

TEST_F(GuardTest, CopiesUnderOtherFileNamesRunBesideIt) {
  const std::string name = Unique("trelk-check");
  Child first;
  StartRunning(first, ProgramAs("here", name), name);
  // Letter case counts: another name is another program.
  for (const std::string& other : {Unique("Trelk-Check"), Unique("trelk-check-b")}) {
    SCOPED_TRACE(other);
    Child copy;
    StartRunning(copy, ProgramAs(other, other), other);
    EXPECT_TRUE(first.Running());
    copy.Kill();
  }
}

TEST_F(GuardTest, AKilledCopyFreesTheName) {
  const std::string name = Unique("trelk-check");
  const std::string program = ProgramAs("here", name);
  std::string held;
  {
    Child first;
    StartRunning(first, program, name);
    held = LockFileHeldBy(first.Pid(), name);
    first.Kill();  // SIGKILL: no chance to clean up
  }
  EXPECT_FALSE(IsLockedByOther(held));
  Child next;
  StartRunning(next, program, name);
  EXPECT_TRUE(next.Running());
}

// A copy started through sudo stands at the operator's bench, on the same
// display and ports: it meets the operator's own copy, whichever starts first.
// Root without sudo (a service of its own) is another operator.
TEST_F(GuardTest, ACopyThroughSudoMeetsTheOperatorsOwnCopy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run copies as two users";
  constexpr uid_t kOperator = 65534;  // nobody: a user with no files of its own
  const std::string name = Unique("trelk-check");
  // The operator must be able to reach the program and its device folder.
  test::TempDir shared;
  fs::permissions(shared.path(), fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
  fs::permissions(Devices.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const std::string program = shared.path() + "/" + name;
  fs::copy_file(kBinary, program);
  fs::permissions(program, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const std::string operatorDir = "/run/lock/trelk-check-" + std::to_string(kOperator);
  struct Cleanup {
    std::string lock;
    ~Cleanup() {
      std::error_code ec;
      fs::remove(lock, ec);
    }
  } cleanup{operatorDir + "/" + name + ".lock"};

  const std::string id = std::to_string(kOperator);
  const std::vector<std::string> asOperator = {"/usr/bin/setpriv", "--reuid=" + id,
                                               "--regid=" + id, "--clear-groups",
                                               // --pdeathsig: the change of user clears the kit's
                                               "--pdeathsig", "KILL", program};
  Env operatorEnv = BaseEnv();
  operatorEnv["XDG_RUNTIME_DIR"] = "";
  operatorEnv["SUDO_UID"] = "";
  Env sudoEnv = BaseEnv();
  sudoEnv["XDG_RUNTIME_DIR"] = "";
  sudoEnv["SUDO_UID"] = id;
  Env serviceEnv = sudoEnv;
  serviceEnv["SUDO_UID"] = "";

  auto startOperator = [&](Child& copy) {
    const std::string log = Log("operator-" + std::to_string(++Started));
    ASSERT_TRUE(copy.Start(asOperator, operatorEnv, log));
    ASSERT_TRUE(WaitUntil(
        [&] {
          const std::string held = LockFileHeldBy(copy.Pid(), name);
          return (!held.empty() && IsLockedByOther(held)) || !copy.Running();
        },
        kStartMs));
    ASSERT_TRUE(copy.Running()) << "ended early: " << test::ReadFile(log);
  };

  {
    SCOPED_TRACE("the operator first, then sudo");
    Child first;
    startOperator(first);
    ExpectRefused(first, program, name, sudoEnv);
    // Root on its own (a service) is not this operator.
    Child service;
    StartRunning(service, program, name, serviceEnv);
    EXPECT_TRUE(first.Running());
  }
  {
    SCOPED_TRACE("sudo first, then the operator");
    Child first;
    StartRunning(first, program, name, sudoEnv);
    EXPECT_EQ(LockFileHeldBy(first.Pid(), name), cleanup.lock);
    Child second;
    const std::string log = Log("operator-second");
    ASSERT_TRUE(second.Start(asOperator, operatorEnv, log));
    const std::optional<int> code = second.WaitExit(kStartMs);
    ASSERT_TRUE(code.has_value()) << "still running or killed by a signal";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(first.Running());
  }
}

}  // namespace
}  // namespace trelk
