// The simulated unit is the test bed of the link and the window: these check
// that it says what it claims on the slave side, hears what the slave writes,
// and never stalls, whatever the far end does.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "SimUnit.h"
#include "TempDir.h"
#include "Wait.h"

namespace {

using trelk::sim::SimUnit;
using trelk::test::TempDir;
using trelk::test::WaitUntil;

constexpr int kCom = 7;
constexpr int kFastPeriodMs = 5;
const std::string kLineEnd = "\r\n";

// The host's end of the pty, opened through the alias as the link would.
class SlaveEnd {
 public:
  explicit SlaveEnd(const std::string& path)
      : Fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~SlaveEnd() {
    if (Fd >= 0) close(Fd);
  }
  SlaveEnd(const SlaveEnd&) = delete;
  SlaveEnd& operator=(const SlaveEnd&) = delete;

  bool IsOpen() const { return Fd >= 0; }
  int fd() const { return Fd; }

  // Appends what is there now to Got.
  void Drain() {
    char buf[4096];
    ssize_t n;
    while ((n = read(Fd, buf, sizeof buf)) > 0) Got.append(buf, static_cast<size_t>(n));
  }
  bool ReadAtLeast(size_t bytes) {
    return WaitUntil([&] {
      Drain();
      return Got.size() >= bytes;
    });
  }
  bool Write(const std::string& bytes) {
    return write(Fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  int Queued() const {
    int n = 0;
    ioctl(Fd, FIONREAD, &n);
    return n;
  }

  std::string Got;

 private:
  int Fd;
};

// True when some LF in `stream` follows eight '0'/'1' and a CR, the only
// thing the host takes as an input line.
bool HasValidLine(const std::string& stream) {
  for (size_t p = 9; p < stream.size(); ++p) {
    if (stream[p] != '\n' || stream[p - 1] != '\r') continue;
    if (trelk::sim::IsBitLine(stream.substr(p - 9, 8))) return true;
  }
  return false;
}

class SimUnitTest : public ::testing::Test {
 protected:
  std::string Alias() const { return Dir.path() + "/COM" + std::to_string(kCom); }

  TempDir Dir;
  SimUnit Unit;
};

TEST_F(SimUnitTest, SendsItsInputsAsLinesOnTheSlaveSide) {
  Unit.SetInputs("01101001");
  ASSERT_TRUE(Unit.Start(Dir.path(), kCom, kFastPeriodMs));
  EXPECT_EQ(Unit.AliasPath(), Alias());
  EXPECT_EQ(std::filesystem::read_symlink(Alias()).string(), Unit.SlavePath());

  SlaveEnd host(Alias());
  ASSERT_TRUE(host.IsOpen());
  ASSERT_TRUE(host.ReadAtLeast(30));
  // Whole lines only (a line may still be under way at the end).
  const std::string first = host.Got.substr(0, 30);
  EXPECT_EQ(first, "01101001\r\n01101001\r\n01101001\r\n");

  // Bad bit lines are ignored; a good one shows in later lines.
  Unit.SetInputs("0110100");
  Unit.SetInputs("0110100x");
  EXPECT_EQ(Unit.Inputs(), "01101001");
  Unit.SetInputs("11110000");
  EXPECT_TRUE(WaitUntil([&] {
    host.Drain();
    return host.Got.find("11110000\r\n") != std::string::npos;
  }));
  const std::string after = host.Got.substr(host.Got.find("11110000\r\n"));
  EXPECT_EQ(after.find("01101001"), std::string::npos);
  // Counted once written, which the host may see a moment before the count.
  EXPECT_TRUE(WaitUntil([&] { return Unit.LinesSent() >= 4; }));
}

TEST_F(SimUnitTest, SplitsWhatTheHostWritesIntoLinesAtLf) {
  Unit.SetMode(SimUnit::Mode::Silent);
  ASSERT_TRUE(Unit.Start(Dir.path(), kCom));
  SlaveEnd host(Alias());
  ASSERT_TRUE(host.IsOpen());

  // Written the way the link writes: bits, then CR LF, in separate writes;
  // then a bare LF, a line without CR, and a line left open.
  ASSERT_TRUE(host.Write("00100000"));
  ASSERT_TRUE(host.Write(kLineEnd));
  ASSERT_TRUE(host.Write("\n"));
  ASSERT_TRUE(host.Write("11111111\n1010"));
  ASSERT_TRUE(Unit.WaitForLines(3, trelk::test::kGenerousMs));
  ASSERT_TRUE(WaitUntil([&] { return Unit.Received().size() == 24; }));

  const std::vector<std::string> lines = Unit.ReceivedLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "00100000\r\n");
  EXPECT_EQ(lines[1], "\n");
  EXPECT_EQ(lines[2], "11111111\n");
  EXPECT_EQ(Unit.Received(), "00100000\r\n\n11111111\n1010");
  EXPECT_EQ(Unit.ReceivedLinesFrom(2), std::vector<std::string>{"11111111\n"});
  EXPECT_TRUE(Unit.ReceivedLinesFrom(3).empty());

  // The open line is completed by the next write.
  ASSERT_TRUE(host.Write("1010\r\n"));
  ASSERT_TRUE(Unit.WaitForLines(4, trelk::test::kGenerousMs));
  EXPECT_EQ(Unit.ReceivedLines()[3], "10101010\r\n");

  Unit.ClearReceived();
  EXPECT_TRUE(Unit.Received().empty());
  EXPECT_TRUE(Unit.ReceivedLines().empty());
  EXPECT_FALSE(Unit.WaitForLines(1, 1));
}

// Paced as a UART at 9600 baud takes bytes: twenty lines written at once
// take the unit at least their time on the wire to read; paused, it reads
// nothing until it reads again.
TEST_F(SimUnitTest, APacedUnitReadsAtTheLinesPaceAndAPausedOneNotAtAll) {
  Unit.SetMode(SimUnit::Mode::Silent);
  Unit.SetReadPaceUs(1042);
  ASSERT_TRUE(Unit.Start(Dir.path(), kCom));
  SlaveEnd host(Alias());
  ASSERT_TRUE(host.IsOpen());
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "01010101\r\n";
  ASSERT_TRUE(host.Write(twenty));
  ASSERT_TRUE(Unit.WaitForLines(20, trelk::test::kGenerousMs));
  const std::vector<int64_t> at = Unit.ReceivedLineTimesUs();
  ASSERT_EQ(at.size(), 20u);
  // 19 lines after the first, 10.4 ms each; a little less for the first
  // bytes read at once.
  EXPECT_GE(at.back() - at.front(), 19 * 10420 - 2 * 1042);

  // Paused: what is written waits in the pty; read once it reads again.
  Unit.PauseReading(true);
  Unit.ClearReceived();
  ASSERT_TRUE(host.Write("00000001\r\n"));
  // The next byte the paced reader would take is long due: none comes.
  EXPECT_FALSE(Unit.WaitForLines(1, 100));
  Unit.PauseReading(false);
  ASSERT_TRUE(Unit.WaitForLines(1, trelk::test::kGenerousMs));
  EXPECT_EQ(Unit.ReceivedLines(), std::vector<std::string>{"00000001\r\n"});
}

// What each misbehaving mode puts on the line, checked over many periods.
TEST_F(SimUnitTest, MisbehavingModesSendWhatTheyClaim) {
  struct Case {
    SimUnit::Mode What;
    size_t Bytes;  // how much to look at
    std::string Chunk;  // the repeating chunk; empty for garbage
  };
  const Case cases[] = {
      {SimUnit::Mode::Overlong, 3 * 152, std::string(150, '1') + kLineEnd},
      {SimUnit::Mode::NoCr, 5 * 9, "01011010\n"},
      {SimUnit::Mode::Garbage, 4000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(trelk::sim::ModeName(c.What));
    SimUnit unit;
    unit.SetInputs("01011010");
    unit.SetMode(c.What);
    ASSERT_TRUE(unit.Start(Dir.path(), kCom, 1));
    SlaveEnd host(Alias());
    ASSERT_TRUE(host.IsOpen());
    ASSERT_TRUE(host.ReadAtLeast(c.Bytes));
    // An overlong line does end in eight bits and CR LF: only its length
    // makes the host drop it.
    if (c.What != SimUnit::Mode::Overlong) {
      EXPECT_FALSE(HasValidLine(host.Got));
    }
    EXPECT_EQ(unit.LinesSent(), 0u);
    if (c.Chunk.empty()) {
      // Garbage that tests something: NULs, 0xFF, CRs not followed by LF,
      // LFs, and runs of bits.
      EXPECT_NE(host.Got.find('\0'), std::string::npos);
      EXPECT_NE(host.Got.find('\xff'), std::string::npos);
      EXPECT_NE(host.Got.find('\n'), std::string::npos);
      bool loneCr = false;
      for (size_t i = 0; i + 1 < host.Got.size(); ++i) {
        loneCr = loneCr || (host.Got[i] == '\r' && host.Got[i + 1] != '\n');
      }
      EXPECT_TRUE(loneCr);
    } else {
      std::string expected;
      while (expected.size() < c.Bytes) expected += c.Chunk;
      EXPECT_EQ(host.Got.substr(0, c.Bytes), expected.substr(0, c.Bytes));
    }
    unit.Stop();
  }
}

TEST_F(SimUnitTest, SendRawGoesOutBetweenLinesAsItStands) {
  ASSERT_TRUE(Unit.Start(Dir.path(), kCom, kFastPeriodMs));
  SlaveEnd host(Alias());
  ASSERT_TRUE(host.IsOpen());
  const std::string raw("\x01" "0110\r\0\n", 8);
  Unit.SendRaw(raw);
  ASSERT_TRUE(WaitUntil([&] {
    host.Drain();
    return host.Got.find(raw) != std::string::npos;
  }));
  // Never inside a line: what comes before it is whole lines.
  const std::string before = host.Got.substr(0, host.Got.find(raw));
  EXPECT_EQ(before.size() % 10, 0u);
  EXPECT_FALSE(HasValidLine(raw));
}

// Nobody reads the slave while the unit floods: the pty fills up, and the
// unit must still hear the host, hang up, and stop without blocking.
TEST_F(SimUnitTest, FloodWithNobodyReadingNeverStallsTheUnit) {
  Unit.SetMode(SimUnit::Mode::Flood);
  ASSERT_TRUE(Unit.Start(Dir.path(), kCom));
  SlaveEnd host(Alias());
  ASSERT_TRUE(host.IsOpen());
  ASSERT_TRUE(WaitUntil([&] { return host.Queued() >= 1000; }));

  ASSERT_TRUE(host.Write("00000001\r\n"));
  ASSERT_TRUE(Unit.WaitForLines(1, trelk::test::kGenerousMs));
  EXPECT_EQ(Unit.ReceivedLines()[0], "00000001\r\n");

  // Then the host catches up: back-to-back valid lines only.
  ASSERT_TRUE(host.ReadAtLeast(20000));
  const size_t whole = host.Got.size() / 10 * 10;
  std::string expected;
  while (expected.size() < whole) expected += "00000000\r\n";
  EXPECT_EQ(host.Got.substr(0, whole), expected);
  EXPECT_TRUE(WaitUntil([&] { return Unit.LinesSent() >= whole / 10; }));
  Unit.Stop();
  EXPECT_FALSE(Unit.IsRunning());
}

TEST_F(SimUnitTest, HangUpIsSeenByAnOpenSlaveAndReplugComesBackBehindTheAlias) {
  ASSERT_TRUE(Unit.Start(Dir.path(), kCom, kFastPeriodMs));
  SlaveEnd before(Alias());
  ASSERT_TRUE(before.IsOpen());
  ASSERT_TRUE(before.ReadAtLeast(10));

  Unit.HangUp();
  EXPECT_TRUE(Unit.IsHungUp());
  EXPECT_TRUE(Unit.SlavePath().empty());
  pollfd fd{before.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&fd, 1, trelk::test::kGenerousMs), 1);
  EXPECT_TRUE(fd.revents & POLLHUP);
  // Hung up: reads end (0 or EIO) instead of waiting for data.
  before.Drain();
  char byte;
  const ssize_t n = read(before.fd(), &byte, 1);
  EXPECT_TRUE(n == 0 || (n < 0 && errno == EIO)) << n << " " << errno;
  // The alias stays, but leads nowhere.
  EXPECT_TRUE(std::filesystem::is_symlink(Alias()));
  SlaveEnd dead(Alias());
  EXPECT_FALSE(dead.IsOpen());
  const size_t heard = Unit.Received().size();
  EXPECT_EQ(write(before.fd(), "00000000\r\n", 10), -1);
  EXPECT_EQ(Unit.Received().size(), heard);

  ASSERT_TRUE(Unit.Replug());
  EXPECT_FALSE(Unit.IsHungUp());
  EXPECT_EQ(std::filesystem::read_symlink(Alias()).string(), Unit.SlavePath());
  SlaveEnd after(Alias());
  ASSERT_TRUE(after.IsOpen());
  ASSERT_TRUE(after.ReadAtLeast(10));
  EXPECT_EQ(after.Got.substr(0, 10), "00000000\r\n");
  ASSERT_TRUE(after.Write("10000000\r\n"));
  ASSERT_TRUE(Unit.WaitForLines(1, trelk::test::kGenerousMs));
  EXPECT_EQ(Unit.ReceivedLines().back(), "10000000\r\n");
}

// The unit's own hold on the slave keeps the pty alive while the host closes
// and reopens it, as the link does on every port change.
TEST_F(SimUnitTest, HostReopeningTheSlaveKeepsTheLinkWorking) {
  ASSERT_TRUE(Unit.Start(Dir.path(), kCom, kFastPeriodMs));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    SlaveEnd host(Alias());
    ASSERT_TRUE(host.IsOpen());
    ASSERT_TRUE(host.Write("01000000\r\n"));
    ASSERT_TRUE(Unit.WaitForLines(static_cast<size_t>(round) + 1, trelk::test::kGenerousMs));
    ASSERT_TRUE(host.ReadAtLeast(10));
  }
  EXPECT_FALSE(Unit.IsHungUp());
}

TEST_F(SimUnitTest, StartReplacesAStaleAliasAndStopRemovesIt) {
  std::filesystem::create_symlink("/nonexistent/pts/99", Alias());
  ASSERT_TRUE(Unit.Start(Dir.path(), kCom));
  EXPECT_FALSE(Unit.Start(Dir.path(), kCom));  // already running
  EXPECT_EQ(std::filesystem::read_symlink(Alias()).string(), Unit.SlavePath());
  Unit.Stop();
  EXPECT_FALSE(std::filesystem::is_symlink(Alias()));
  EXPECT_FALSE(Unit.Replug());  // stopped: nothing to plug

  // Stopped while hung up: the dangling alias goes too.
  ASSERT_TRUE(Unit.Start(Dir.path(), kCom));
  Unit.HangUp();
  Unit.Stop();
  EXPECT_FALSE(std::filesystem::is_symlink(Alias()));
}

}  // namespace
