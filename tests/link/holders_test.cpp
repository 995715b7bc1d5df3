// The port is ours alone or not at all: other programs' plain opens, their
// exclusive flag (which root passes over), our own second object; and the
// reason every failed open leaves behind.

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "PortHolder.h"
#include "PortHolders.h"
#include "RsCom.h"
#include "TempDir.h"
#include "PtyPair.h"

namespace trelk::test {
namespace {

constexpr int kPort = 2;
constexpr char kSystemDir[] = "/dev";

class HoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Dir.path().empty());
    SetSerialDeviceDir(Dir.path().c_str());
    ASSERT_TRUE(Pty.Open());
    ASSERT_TRUE(Pty.Publish(Dir.path(), "COM" + std::to_string(kPort)));
  }
  void TearDown() override { SetSerialDeviceDir(kSystemDir); }

  static int32_t OpenLink(CCRsCom& com, int port = kPort) {
    return com.Open(port, kUnitLine);
  }
  // The exclusive flag of the pty, seen through a descriptor of our own.
  bool ExclusiveFlag() const {
    const int fd = open(Pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    int on = 0;
    if (fd >= 0) {
      ioctl(fd, TIOCGEXCL, &on);
      close(fd);
    }
    return on != 0;
  }
  std::string Alias() const { return Dir.path() + "/COM" + std::to_string(kPort); }

  TempDir Dir;
  PtyPair Pty;
};

TEST_F(HoldersTest, AnotherProgramOnThePortIsRefusedAndNamed) {
  ASSERT_EQ(geteuid(), 0u) << "the root case: TIOCEXCL does not stop root";
  for (PortHolder::Way way :
       {PortHolder::Way::Link, PortHolder::Way::Plain, PortHolder::Way::Exclusive}) {
    SCOPED_TRACE(static_cast<int>(way));
    PortHolder holder;
    ASSERT_TRUE(holder.Hold(kPort, way));
    CCRsCom com;
    EXPECT_EQ(OpenLink(com), kOpenNoDevice);
    EXPECT_FALSE(com.IsOpen());
    const OpenFailure& f = com.LastFailure();
    EXPECT_EQ(f.Step, OpenStep::Exclusive);
    EXPECT_EQ(f.Cause, FailureCause::InUse);
    EXPECT_EQ(f.HolderPid, holder.Pid());
    EXPECT_STRNE(f.HolderCommand, "");
    EXPECT_EQ(std::string(f.Device), Alias());
    holder.Release();
    EXPECT_EQ(OpenLink(com), kOpenOk) << "free again once the holder ended";
    EXPECT_EQ(com.LastFailure().Step, OpenStep::None) << "a good open clears the reason";
  }
}

TEST_F(HoldersTest, CloseNeverClearsAnotherProgramsExclusiveFlag) {
  PortHolder holder;
  ASSERT_TRUE(holder.Hold(kPort, PortHolder::Way::Exclusive));
  ASSERT_TRUE(ExclusiveFlag());
  CCRsCom com;
  OpenLink(com);
  com.Close();
  EXPECT_TRUE(ExclusiveFlag()) << "the holder's flag was cleared";

  // Our own flag goes with our close.
  holder.Release();
  CCRsCom ours;
  ASSERT_EQ(OpenLink(ours), kOpenOk);
  EXPECT_TRUE(ExclusiveFlag());
  ours.Close();
  EXPECT_FALSE(ExclusiveFlag());
}

TEST(FindHolder, FindsAnotherProcessByDeviceNumberNotByPath) {
  PtyPair pty;
  ASSERT_TRUE(pty.Open());
  struct stat st;
  ASSERT_EQ(stat(pty.SlavePath().c_str(), &st), 0);
  trelk::PortHolder found;
  EXPECT_FALSE(FindHolder(st.st_rdev, found)) << "nobody but us";

  // Held under a name that is not the device's own path.
  TempDir dir;
  ASSERT_TRUE(pty.Publish(dir.path(), "COM5"));
  SetSerialDeviceDir(dir.path().c_str());
  PortHolder holder;
  ASSERT_TRUE(holder.Hold(5, PortHolder::Way::Plain));
  SetSerialDeviceDir(kSystemDir);
  ASSERT_TRUE(FindHolder(st.st_rdev, found));
  EXPECT_EQ(found.Pid, holder.Pid());
  EXPECT_EQ(std::string(found.Command), std::string(program_invocation_short_name).substr(0, 15));
  holder.Release();
  EXPECT_FALSE(FindHolder(st.st_rdev, found));
}

TEST_F(HoldersTest, EveryFailedOpenSaysWhere) {
  const std::string plain = Dir.path() + "/plain";
  std::ofstream(plain) << "no terminal";
  std::filesystem::create_symlink(plain, Dir.path() + "/COM6");
  std::filesystem::create_symlink(Dir.path() + "/gone", Dir.path() + "/COM7");
  ASSERT_TRUE(Pty.Publish(Dir.path(), "ttyS7"));
  CCRsCom first;
  ASSERT_EQ(OpenLink(first), kOpenOk);
  struct Row {
    const char* name;
    int port;
    int32_t result;
    OpenStep step;
    FailureCause cause;
    int err;
    std::string device;
  };
  const Row rows[] = {
      {"nothing there", 4, kOpenNoDevice, OpenStep::Resolve, FailureCause::NoDevice, 0,
       Dir.path() + "/ttyS3"},
      {"no terminal", 6, kOpenSettingsRefused, OpenStep::Settings,
       FailureCause::NotATerminal, ENOTTY, Dir.path() + "/COM6"},
      {"dangling alias", 7, kOpenNoDevice, OpenStep::Resolve, FailureCause::AliasGone, 0,
       Dir.path() + "/COM7"},
      {"ttyS without a UART", 8, kOpenNoDevice, OpenStep::Resolve, FailureCause::NoUart, 0,
       Dir.path() + "/ttyS7"},
      {"our own other object", kPort, kOpenNoDevice, OpenStep::Exclusive, FailureCause::InUse,
       EWOULDBLOCK, Alias()},
  };
  for (const Row& row : rows) {
    CCRsCom com;
    EXPECT_EQ(OpenLink(com, row.port), row.result) << row.name;
    const OpenFailure& f = com.LastFailure();
    EXPECT_EQ(f.Step, row.step) << row.name;
    EXPECT_EQ(f.Cause, row.cause) << row.name;
    EXPECT_EQ(f.Errno, row.err) << row.name;
    EXPECT_EQ(std::string(f.Device), row.device) << row.name;
    EXPECT_EQ(f.HolderPid, 0) << row.name;
    com.Close();
  }
}

}  // namespace
}  // namespace trelk::test
