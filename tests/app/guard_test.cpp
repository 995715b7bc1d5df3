// The single-instance guard on the real program, started as processes of its
// own under the offscreen platform with a private runtime directory and no
// serial devices.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "TempDir.h"
#include "Wait.h"
#include "support/Process.h"

namespace trelk {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::IsLockedByOther;
using test::kGenerousMs;
using test::WaitUntil;

constexpr char kBinary[] = TRELK_CHECK_BINARY;
// Starting the program takes a while on a busy machine; ending at once does not.
constexpr int kStartMs = 4 * kGenerousMs;

class GuardTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Env() const {
    return {{"QT_QPA_PLATFORM", "offscreen"},
            {"XDG_RUNTIME_DIR", Runtime.path()},
            {"TRELK_DEVICE_DIR", Devices.path()}};
  }
  std::string LockFile(const std::string& name) const {
    return Runtime.path() + "/" + name + ".lock";
  }
  std::string Log(const std::string& name) const { return Scratch.path() + "/" + name + ".log"; }

  // The program under another path: a hard link where possible, else a copy.
  std::string ProgramAs(const std::string& folder, const std::string& name) const {
    const fs::path dir = fs::path(Scratch.path()) / folder;
    fs::create_directories(dir);
    const fs::path to = dir / name;
    std::error_code ec;
    fs::create_hard_link(kBinary, to, ec);
    if (ec) fs::copy_file(kBinary, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all);
    return to.string();
  }

  // Starts a copy and waits until it holds the lock of its file name.
  void StartRunning(ChildProcess& copy, const std::string& program, const std::string& name) {
    const std::string log = Log(name + "-" + std::to_string(++Started));
    ASSERT_TRUE(copy.Start(program, Env(), log));
    ASSERT_TRUE(WaitUntil([&] { return IsLockedByOther(LockFile(name)) || !copy.Running(); },
                          kStartMs));
    ASSERT_TRUE(copy.Running()) << "ended early: " << test::ReadFile(log);
    ASSERT_TRUE(IsLockedByOther(LockFile(name)));
  }

  test::TempDir Runtime;
  test::TempDir Devices;  // empty: no port to open
  test::TempDir Scratch;
  int Started = 0;
};

TEST_F(GuardTest, ASecondCopyUnderTheSameFileNameEndsAtOnceSilentlyWithZero) {
  ChildProcess first;
  StartRunning(first, kBinary, "trelk-check");

  struct Case {
    const char* what;
    std::string program;
  };
  const Case cases[] = {
      {"the same program again", kBinary},
      {"the same file name in another folder", ProgramAs("elsewhere", "trelk-check")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildProcess second;
    const std::string log = Log("second");
    ASSERT_TRUE(second.Start(c.program, Env(), log));
    const std::optional<int> code = second.WaitExit(kStartMs);
    ASSERT_TRUE(code.has_value()) << "still running or killed by a signal";
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(test::ReadFile(log), "");  // not a word, no window
    // The first copy runs on, still holding the name.
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(IsLockedByOther(LockFile("trelk-check")));
  }
}

TEST_F(GuardTest, CopiesUnderOtherFileNamesRunBesideIt) {
  ChildProcess first;
  StartRunning(first, kBinary, "trelk-check");
  // Letter case counts: another name is another program.
  for (const std::string name : {"Trelk-Check", "trelk-check-b"}) {
    SCOPED_TRACE(name);
    ChildProcess other;
    StartRunning(other, ProgramAs(name, name), name);
    EXPECT_TRUE(first.Running());
    other.Kill();
  }
}

TEST_F(GuardTest, AKilledCopyFreesTheName) {
  {
    ChildProcess first;
    StartRunning(first, kBinary, "trelk-check");
    first.Kill();  // SIGKILL: no chance to clean up
  }
  EXPECT_FALSE(IsLockedByOther(LockFile("trelk-check")));
  ChildProcess next;
  StartRunning(next, kBinary, "trelk-check");
  EXPECT_TRUE(next.Running());
}

}  // namespace
}  // namespace trelk
