// Which device COM n names: the alias when it leads somewhere, never the
// built-in port of the same number once an alias was seen, and a ttyS name
// only where a UART answers.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "PortNaming.h"
#include "TempDir.h"
#include "UartType.h"
#include "support/PtyPair.h"

namespace trelk::test {
namespace {

// Builds device names in a private directory and checks which of them ResolvePort picks, whether
// it counts as present and, if not, why. The directory is a setting shared by the whole process,
// and the resolver remembers aliases it has seen there, so the order of publishing, resolving and
// removing matters within a test. The UartType tests at the end need no such directory: they check
// the UART answer by itself, from device numbers and from the text of a type file.
constexpr char kSystemDir[] = "/dev";

class NamingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Dir.path().empty());
    SetSerialDeviceDir(Dir.path().c_str());
    ASSERT_TRUE(Pty.Open());
  }
  // The setting outlives the fixture; left alone, later tests in this process would still resolve
  // in this test's directory.
  void TearDown() override { SetSerialDeviceDir(kSystemDir); }
  std::string In(const std::string& name) const { return Dir.path() + "/" + name; }

  TempDir Dir;
  PtyPair Pty;
};

TEST_F(NamingTest, EachWayCOMnCanStand) {
  const std::string plain = In("plain");
  std::ofstream(plain) << "x";
  struct Row {
    const char* name;
    int port;
    std::function<void()> prepare;
    bool present;
    FailureCause problem;
    std::string device;
  };
  // The rows share one directory, so each has a port number of its own: a link or a remembered
  // alias left by one row cannot change the next. The built-in name counts from zero, so port 5
  // pairs with ttyS4.
  const Row rows[] = {
      {"alias to a pty", 1, [&] { ASSERT_TRUE(Pty.Publish(Dir.path(), "COM1")); }, true,
       FailureCause::None, In("COM1")},
      {"alias to a plain file: the open tells", 2,
       [&] { std::filesystem::create_symlink(plain, In("COM2")); }, true, FailureCause::None,
       In("COM2")},
      {"dangling alias, ttyS2 a pty", 3,
       [&] {
         // The link exists but its target does not. That alone makes the alias gone, with no
         // earlier resolve needed, and the ttyS2 published beside it must not be taken instead.
         std::filesystem::create_symlink(In("gone"), In("COM3"));
         ASSERT_TRUE(Pty.Publish(Dir.path(), "ttyS2"));
       },
       false, FailureCause::AliasGone, In("COM3")},
      {"no alias ever, no ttyS", 4, [] {}, false, FailureCause::NoDevice, In("ttyS3")},
      {"no alias ever, ttyS a pty", 5, [&] { ASSERT_TRUE(Pty.Publish(Dir.path(), "ttyS4")); },
       false, FailureCause::NoUart, In("ttyS4")},
      {"no alias ever, ttyS a plain file", 6,
       [&] { std::filesystem::create_symlink(plain, In("ttyS5")); }, false,
       FailureCause::NoUart, In("ttyS5")},
      {"port 0", 0, [] {}, false, FailureCause::NoDevice, In("COM0")},
      {"negative port", -4, [] {}, false, FailureCause::NoDevice, In("COM-4")},
  };
  for (const Row& row : rows) {
    row.prepare();
    const PortResolution r = ResolvePort(row.port);
    EXPECT_EQ(r.Present, row.present) << row.name;
    EXPECT_EQ(r.Problem, row.problem) << row.name;
    EXPECT_EQ(std::string(r.Device), row.device) << row.name;
  }
}

TEST_F(NamingTest, AnAliasSeenOnceNeverFallsThroughToTtyS) {
  ASSERT_TRUE(Pty.Publish(Dir.path(), "COM7"));
  PtyPair builtIn;
  ASSERT_TRUE(builtIn.Open());
  ASSERT_TRUE(builtIn.Publish(Dir.path(), "ttyS6"));
  // This call is what makes the alias seen. Without it, port 7 would count as never having had
  // one, and the pty at ttyS6 would give NoUart, as in the table's row for port 5.
  EXPECT_TRUE(ResolvePort(7).Present);

  std::filesystem::remove(In("COM7"));  // unplugged: udev removes the alias
  PortResolution r = ResolvePort(7);
  EXPECT_FALSE(r.Present);
  EXPECT_EQ(r.Problem, FailureCause::AliasGone);
  EXPECT_EQ(std::string(r.Device), In("COM7"));

  ASSERT_TRUE(Pty.Publish(Dir.path(), "COM7"));  // plugged in again
  EXPECT_TRUE(ResolvePort(7).Present);

  // Another device directory starts with nothing seen.
  TempDir other;
  SetSerialDeviceDir(other.path().c_str());
  // The same port that gave AliasGone on COM7 now gives NoDevice on ttyS6, because the memory of
  // the alias does not carry over to the new directory.
  r = ResolvePort(7);
  EXPECT_EQ(r.Problem, FailureCause::NoDevice);
  EXPECT_EQ(std::string(r.Device), other.path() + "/ttyS6");
}

TEST_F(NamingTest, PortsTenToTwentyResolveLikeTheFirstNine) {
  for (int n = 10; n <= 20; ++n) {
    SCOPED_TRACE(n);
    const std::string alias = "COM" + std::to_string(n);
    // The built-in name has to be checked before the alias is published, since an alias once seen
    // rules it out. Port 10 gives ttyS9 and port 20 gives ttyS19.
    EXPECT_EQ(ResolvePort(n).Problem, FailureCause::NoDevice);
    EXPECT_EQ(std::string(ResolvePort(n).Device), In("ttyS" + std::to_string(n - 1)));
    ASSERT_TRUE(Pty.Publish(Dir.path(), alias));
    EXPECT_TRUE(ResolvePort(n).Present);
    EXPECT_EQ(std::string(ResolvePort(n).Device), In(alias));
  }
}

// Only with a UART the kernel knows: the machine's own ttyS ports, looked at
// through sysfs and never opened.
TEST_F(NamingTest, TtySWithARealUartBehindItIsUsed) {
  std::string uart;
  for (int i = 0; i < 32 && uart.empty(); ++i) {
    const std::string dev = "/dev/ttyS" + std::to_string(i);
    struct stat st;
    // A ttyS node can exist with no hardware behind it, so existence is not enough: both 0 (type
    // unknown) and -1 (no answer) are passed over.
    if (stat(dev.c_str(), &st) == 0 && UartType(st.st_rdev) > 0) uart = dev;
  }
  if (uart.empty()) GTEST_SKIP() << "no UART on this machine";
  std::filesystem::create_symlink(uart, In("ttyS8"));
  const PortResolution r = ResolvePort(9);
  EXPECT_TRUE(r.Present);
  EXPECT_EQ(std::string(r.Device), In("ttyS8"));
}

TEST(UartType, PtysAndOrdinaryDevicesAreNoUarts) {
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_LE(UartType(st.st_rdev), 0);
  PtyPair pty;
  ASSERT_TRUE(pty.Open());
  ASSERT_EQ(stat(pty.SlavePath().c_str(), &st), 0);
  EXPECT_LE(UartType(st.st_rdev), 0);
}

// What sysfs may hold in a type file: the serial core's number and a newline;
// anything else is no answer, never a UART.
TEST(UartType, TypeFileContents) {
  // The number must be the whole content, with or without its newline: "30" is accepted, "4 extra"
  // is not. A type of 0 is a real answer and stays distinct from -1.
  const struct {
    const char* Text;
    int Type;
  } cases[] = {
      {"4\n", 4}, {"0\n", kPortUnknown}, {"30", 30}, {"", -1}, {"\n", -1},
      {"unknown\n", -1}, {"4 extra\n", -1},
  };
  TempDir dir;
  const std::string file = dir.path() + "/type";
  for (const auto& c : cases) {
    // The temporary stream truncates the file and closes it at the end of the statement, so the
    // read below sees this case's text and nothing of the last one.
    std::ofstream(file) << c.Text;
    EXPECT_EQ(ReadUartType(file.c_str()), c.Type) << '"' << c.Text << '"';
  }
  EXPECT_EQ(ReadUartType((dir.path() + "/missing").c_str()), -1);
}

}  // namespace
}  // namespace trelk::test
