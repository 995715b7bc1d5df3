// CCRsCom against real pseudo-terminals: the test plays the far end on the
// master side, the port opens the slave through COM<n> or ttyS<n-1> in a
// private directory.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "PortNaming.h"
#include "PtyPair.h"
#include "RsCom.h"
#include "FailureText.h"
#include "OpenFailure.h"
#include "PortHolder.h"
#include "TempDir.h"
#include "LineSettings.h"  // the settings the link opens its port with
#include "Wait.h"

namespace trelk::test {
namespace {

// A one-byte read with the link's time-outs lasts 11 ms; allow for rounding.
constexpr int64_t kOneByteReadMinMs = 10;
// Reads that expect data get this much, so that a loaded machine still
// delivers in time; they end as soon as the bytes are there.
constexpr uint32_t kRoomyMs = 5000;

constexpr int kPort = 3;
constexpr char kSystemDir[] = "/dev";
constexpr unsigned char kUntouched = 0x55;

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string ComName(int n) { return "COM" + std::to_string(n); }
std::string TtySName(int n) { return "ttyS" + std::to_string(n); }

// True while the thread sleeps in the kernel: for the reader below that can
// only be the wait inside Read.
bool IsSleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

class RsComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Dir.path().empty());
    SetSerialDeviceDir(Dir.path().c_str());
    ASSERT_TRUE(Pty.Open());
    ASSERT_TRUE(Pty.Publish(Dir.path(), ComName(kPort)));
  }
  void TearDown() override { SetSerialDeviceDir(kSystemDir); }

  static int32_t OpenLink(CCRsCom& com, int port = kPort) {
    return com.Open(port, kUnitLine);
  }
  static int32_t OpenWithTimeouts(CCRsCom& com, uint32_t intervalMs, uint32_t multiplierMs,
                                  uint32_t constantMs) {
    LineSettings settings = kUnitLine;
    settings.ReadIntervalMs = intervalMs;
    settings.MultiplierMs = multiplierMs;
    settings.ConstantMs = constantMs;
    return com.Open(kPort, settings);
  }
  static int32_t OpenRoomy(CCRsCom& com) {
    return OpenWithTimeouts(com, kUnitLine.ReadIntervalMs, kUnitLine.MultiplierMs, kRoomyMs);
  }
  // What the port writes arrives at the far end of `pty`, unaltered.
  static bool Reaches(CCRsCom& com, PtyPair& pty, const std::string& bytes) {
    return com.Write(bytes.data(), static_cast<int32_t>(bytes.size())).Ok() &&
           pty.Receive(bytes.size()) == bytes;
  }

  TempDir Dir;
  PtyPair Pty;
};

TEST_F(RsComTest, OpenMakesTheLineRawAndKeepsThePortsOwnFields) {
  termios cooked;
  ASSERT_TRUE(Pty.SlaveSettings(cooked));
  cooked.c_iflag |= ICRNL | IXON | INPCK | ISTRIP;
  cooked.c_oflag |= OPOST | ONLCR;
  cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  cooked.c_cflag |= HUPCL | CRTSCTS;
  cooked.c_cflag &= ~CLOCAL;
  cooked.c_cc[VSTART] = 0x01;
  cooked.c_cc[VSTOP] = 0x02;
  cooked.c_cc[VINTR] = 0x18;
  cooked.c_cc[VMIN] = 1;
  cfsetspeed(&cooked, B38400);
  ASSERT_TRUE(Pty.SetSlaveSettings(cooked));

  CCRsCom com;
  ASSERT_EQ(OpenLink(com), kOpenOk);
  EXPECT_TRUE(com.IsOpen());

  termios t;
  ASSERT_TRUE(Pty.SlaveSettings(t));
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(cfgetispeed(&t), B9600);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON | INPCK | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_cflag & (CRTSCTS | PARENB | CSTOPB), 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  EXPECT_EQ(t.c_cflag & HUPCL, HUPCL);
  EXPECT_EQ(t.c_cc[VSTART], 0x01);
  EXPECT_EQ(t.c_cc[VSTOP], 0x02);
  EXPECT_EQ(t.c_cc[VINTR], 0x18);
}

TEST_F(RsComTest, OpenWhileOpenChangesNothing) {
  PtyPair other;
  ASSERT_TRUE(other.Open());
  ASSERT_TRUE(other.Publish(Dir.path(), ComName(kPort + 1)));

  CCRsCom com;
  ASSERT_EQ(OpenLink(com), kOpenOk);
  EXPECT_EQ(com.Open(kPort, 19200, 7, 2, 2, 1, 0, 0, 0), kOpenAlreadyOpen);
  EXPECT_EQ(OpenLink(com, kPort + 1), kOpenAlreadyOpen);

  EXPECT_TRUE(com.IsOpen());
  termios t;
  ASSERT_TRUE(Pty.SlaveSettings(t));
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & (CRTSCTS | CSTOPB), 0u);
  EXPECT_TRUE(Reaches(com, Pty, "still here"));

  // The other port was never touched, so anyone may have it.
  CCRsCom second;
  EXPECT_EQ(OpenLink(second, kPort + 1), kOpenOk);
}

TEST_F(RsComTest, DeviceThatDoesNotOpenGivesMinusTwo) {
  const std::string dir = Dir.path();
  const std::string missingTarget = dir + "/gone";
  // The path must fit in PATH_MAX: a directory that leaves no room for
  // "/COM3" fails, and so does one that does not fit at all.
  const std::string nearlyFull(PATH_MAX - 3, 'd');
  const std::string tooLong(PATH_MAX, 'd');
  struct Row {
    const char* name;
    int port;
    std::function<void()> prepare;
  };
  const Row rows[] = {
      {"port 0", 0, [] {}},
      {"negative port", -1, [] {}},
      {"lowest port", INT_MIN, [] {}},
      {"no COM7 and no ttyS6", 7, [] {}},
      // A stale alias is not passed over for a built-in port of that number.
      {"dangling COM8 alias, ttyS7 present", 8,
       [&] {
         std::filesystem::create_symlink(missingTarget, dir + "/" + ComName(8));
         ASSERT_TRUE(Pty.Publish(dir, TtySName(7)));
       }},
      {"path longer than PATH_MAX", kPort, [&] { SetSerialDeviceDir(nearlyFull.c_str()); }},
      {"directory longer than PATH_MAX", kPort, [&] { SetSerialDeviceDir(tooLong.c_str()); }},
  };
  CCRsCom com;
  for (const Row& row : rows) {
    row.prepare();
    EXPECT_EQ(OpenLink(com, row.port), kOpenNoDevice) << row.name;
    EXPECT_FALSE(com.IsOpen()) << row.name;
    SetSerialDeviceDir(dir.c_str());
  }
  // Nothing was left behind: the same object opens a port that exists.
  EXPECT_EQ(OpenLink(com), kOpenOk);
  EXPECT_TRUE(Reaches(com, Pty, "x"));
}

TEST_F(RsComTest, PortHeldInThisProcessGivesMinusTwo) {
  // The same device under a second name: the lock is on the device.
  constexpr int kOtherName = 9;
  ASSERT_TRUE(Pty.Publish(Dir.path(), ComName(kOtherName)));

  CCRsCom first;
  ASSERT_EQ(OpenLink(first), kOpenOk);
  CCRsCom second;
  EXPECT_EQ(OpenLink(second), kOpenNoDevice);
  EXPECT_EQ(OpenLink(second, kOtherName), kOpenNoDevice);
  EXPECT_EQ(second.LastFailure().Cause, FailureCause::InUse);
  EXPECT_EQ(second.LastFailure().HolderPid, 0) << "this process is no other holder";
  EXPECT_FALSE(second.IsOpen());
  EXPECT_TRUE(Reaches(first, Pty, "mine"));

  first.Close();
  EXPECT_EQ(OpenLink(second, kOtherName), kOpenOk);
  EXPECT_TRUE(Reaches(second, Pty, "yours"));
}

TEST_F(RsComTest, PortHeldByAnotherProcessGivesMinusTwo) {
  PortHolder other;  // another program opening COM n through this class
  ASSERT_TRUE(other.Hold(kPort, PortHolder::Way::Link));
  CCRsCom com;
  EXPECT_EQ(OpenLink(com), kOpenNoDevice);
  EXPECT_FALSE(com.IsOpen());

  other.ClosePort();  // as its own close does, while it lives on
  EXPECT_TRUE(WaitUntil([&] { return OpenLink(com) == kOpenOk; }));
}

// A port that does not take the settings is let go at once: it stays
// neither open, nor locked, nor exclusive while the link waits for a pick.
TEST_F(RsComTest, RefusedSettingsLetThePortGo) {
  constexpr int kPlainFilePort = 6;
  const std::string plainFile = Dir.path() + "/plain";
  std::ofstream(plainFile) << "not a terminal";
  std::filesystem::create_symlink(plainFile, Dir.path() + "/" + ComName(kPlainFilePort));

  struct Row {
    const char* name;
    int port;
    uint32_t baud;
    uint8_t dataBits;
    uint8_t stopBits;
    int32_t codeForTheNext;  // another opener with the link's settings
  };
  constexpr uint8_t kOneAndAHalf = 1;
  const Row rows[] = {
      {"pty forces eight data bits", kPort, kUnitLine.BaudRate, 7, kStopOne, kOpenOk},
      {"rate with no termios constant", kPort, 12345, kUnitLine.DataBits, kStopOne, kOpenOk},
      {"1.5 stop bits with 8 data bits", kPort, kUnitLine.BaudRate, kUnitLine.DataBits,
       kOneAndAHalf, kOpenOk},
      {"not a terminal", kPlainFilePort, kUnitLine.BaudRate, kUnitLine.DataBits, kStopOne,
       kOpenSettingsRefused},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CCRsCom com;
    // The system's own entry, the settings one by one.
    EXPECT_EQ(com.Open(row.port, row.baud, row.dataBits, kParityNone, row.stopBits, kFlowNone,
                       kUnitLine.ReadIntervalMs, kUnitLine.MultiplierMs, kUnitLine.ConstantMs),
              kOpenSettingsRefused);
    EXPECT_FALSE(com.IsOpen());

    CCRsCom next;
    EXPECT_EQ(OpenLink(next, row.port), row.codeForTheNext) << "the refused port is still held";
    next.Close();
  }
}

TEST_F(RsComTest, ComAliasComesBeforeTtyS) {
  constexpr int kPortNo = 5;
  PtyPair builtIn;
  ASSERT_TRUE(builtIn.Open());
  ASSERT_TRUE(builtIn.Publish(Dir.path(), TtySName(kPortNo - 1)));
  ASSERT_TRUE(Pty.Publish(Dir.path(), ComName(kPortNo)));

  CCRsCom com;
  ASSERT_EQ(OpenLink(com, kPortNo), kOpenOk);
  EXPECT_TRUE(Reaches(com, Pty, "alias"));
  com.Close();

  // Once seen, a vanished alias never falls through to the ttyS of that number.
  std::filesystem::remove(Dir.path() + "/" + ComName(kPortNo));
  EXPECT_EQ(OpenLink(com, kPortNo), kOpenNoDevice);
  EXPECT_EQ(com.LastFailure().Cause, FailureCause::AliasGone);
  EXPECT_EQ(builtIn.Receive(1, 50), "") << "nothing reached ttyS";
}

TEST_F(RsComTest, PortsTenToTwentyOpenLikeTheFirstNine) {
  for (int n = 10; n <= 20; ++n) {
    SCOPED_TRACE(n);
    PtyPair pty;
    ASSERT_TRUE(pty.Open());
    ASSERT_TRUE(pty.Publish(Dir.path(), ComName(n)));
    CCRsCom com;
    ASSERT_EQ(OpenLink(com, n), kOpenOk);
    EXPECT_TRUE(Reaches(com, pty, std::to_string(n)));
  }
}

TEST(RsComClosed, DoesNothing) {
  CCRsCom com;
  unsigned char buffer[4] = {1, 2, 3, 4};
  const unsigned char before[4] = {1, 2, 3, 4};
  EXPECT_TRUE(EndedBy(com.Read(buffer, 3), IoEnd::Closed));
  EXPECT_TRUE(EndedBy(com.Read(buffer, 0), IoEnd::Closed));
  EXPECT_EQ(std::memcmp(buffer, before, sizeof buffer), 0);
  EXPECT_TRUE(EndedBy(com.Write(buffer, 3), IoEnd::Closed));
  EXPECT_TRUE(EndedBy(com.Write(buffer, 0), IoEnd::Closed));
  com.SetRts(true);
  com.SetDtr(false);
  EXPECT_FALSE(com.IsOpen());
  EXPECT_TRUE(com.Close());
  EXPECT_TRUE(com.Close());
  EXPECT_FALSE(com.IsOpen());
}

TEST_F(RsComTest, CloseReleasesThePortForReopening) {
  CCRsCom com;
  ASSERT_EQ(OpenLink(com), kOpenOk);
  EXPECT_TRUE(com.Close());
  EXPECT_FALSE(com.IsOpen());
  EXPECT_TRUE(com.Close());
  {
    CCRsCom other;
    EXPECT_EQ(OpenLink(other), kOpenOk);
    EXPECT_TRUE(Reaches(other, Pty, "other"));
  }  // the destructor closes it
  ASSERT_EQ(OpenLink(com), kOpenOk);
  EXPECT_TRUE(Reaches(com, Pty, "again"));
}

TEST_F(RsComTest, QuietOneByteReadFailsWithNul) {
  CCRsCom com;
  ASSERT_EQ(OpenLink(com), kOpenOk);
  unsigned char buffer[2] = {kUntouched, kUntouched};
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(EndedBy(com.Read(buffer, 1), IoEnd::TimedOut));
  const int64_t ms = MsSince(start);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], kUntouched);
  EXPECT_GE(ms, kOneByteReadMinMs);
  EXPECT_LT(ms, kGenerousMs);
}

TEST_F(RsComTest, ReadDeliversWhatCameFollowedByNul) {
  struct Row {
    const char* name;
    std::string sent;
    int32_t count;
    uint32_t intervalMs;
    uint32_t constantMs;
    bool ok;
  };
  const Row rows[] = {
      {"all that was asked for", "01010101\r\n", 10, kUnitLine.ReadIntervalMs, kRoomyMs, true},
      {"a single byte", "1", 1, kUnitLine.ReadIntervalMs, kRoomyMs, true},
      {"nothing asked for", "", 0, kUnitLine.ReadIntervalMs, kRoomyMs, true},
      // The silence after the second byte ends the read long before its total.
      {"3 asked, 2 came, interval ends it", "ab", 3, 50, 10 * kGenerousMs, false},
      {"3 asked, 2 came, total ends it", "ab", 3, 0, 200, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CCRsCom com;
    ASSERT_EQ(OpenWithTimeouts(com, row.intervalMs, kUnitLine.MultiplierMs, row.constantMs), kOpenOk)
        << DescribeFailure(com.LastFailure());
    ASSERT_TRUE(Pty.Send(row.sent));
    std::vector<unsigned char> buffer(static_cast<size_t>(row.count) + 2, kUntouched);

    const Clock::time_point start = Clock::now();
    const Result<void> read = com.Read(buffer.data(), row.count);
    EXPECT_EQ(read.Ok(), row.ok);
    if (!row.ok) {
      EXPECT_TRUE(EndedBy(read, IoEnd::TimedOut));
    }
    EXPECT_LT(MsSince(start), 5 * kGenerousMs);

    const size_t n = row.sent.size();
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + n), row.sent);
    EXPECT_EQ(buffer[n], 0);
    EXPECT_EQ(buffer[n + 1], kUntouched);
  }
}

TEST_F(RsComTest, EveryByteValueCrossesUnaltered) {
  std::string all;
  for (int b = 0; b <= UCHAR_MAX; ++b) all += static_cast<char>(b);
  // Bytes a cooked line would eat or change: NUL, CR, LF, XON, XOFF, DEL,
  // 0xFF (a parity mark), and the signal and end-of-file characters.
  for (unsigned char b : {0x00, 0x0D, 0x0A, 0x11, 0x13, 0x7F, 0xFF, 0x03, 0x04, 0x1A, 0x1C})
    all += static_cast<char>(b);
  const auto size = static_cast<int32_t>(all.size());

  CCRsCom com;
  ASSERT_EQ(OpenRoomy(com), kOpenOk);
  EXPECT_TRUE(com.Write(all.data(), 0));  // a write of nothing succeeds
  EXPECT_TRUE(com.Write(all.data(), size));
  EXPECT_EQ(Pty.Receive(all.size()), all);

  ASSERT_TRUE(Pty.Send(all));
  std::vector<char> buffer(all.size() + 1, static_cast<char>(kUntouched));
  EXPECT_TRUE(com.Read(buffer.data(), size));
  EXPECT_EQ(std::string(buffer.data(), all.size()), all);
  EXPECT_EQ(buffer[all.size()], 0);
}

TEST_F(RsComTest, WriteGoesOutWhileAnotherThreadWaitsInRead) {
  CCRsCom com;
  ASSERT_EQ(OpenWithTimeouts(com, kUnitLine.ReadIntervalMs, kUnitLine.MultiplierMs, 10 * kGenerousMs), kOpenOk)
      << DescribeFailure(com.LastFailure());

  std::atomic<pid_t> readerTid{0};
  std::atomic<bool> done{false};
  bool ok = false;
  unsigned char buffer[2] = {kUntouched, kUntouched};
  std::thread reader([&] {
    readerTid = gettid();
    ok = com.Read(buffer, 1).Ok();
    done = true;
  });
  // Only once the reader is blocked inside Read does the write show anything.
  EXPECT_TRUE(WaitUntil([&] { return readerTid != 0 && IsSleeping(readerTid); }));

  EXPECT_TRUE(Reaches(com, Pty, "00100000\r\n"));
  EXPECT_FALSE(done.load());  // the read still waits: nothing has come in
  ASSERT_TRUE(Pty.Send("1"));
  EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
  reader.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(buffer[0], '1');
  EXPECT_EQ(buffer[1], 0);
}

TEST_F(RsComTest, WriteFailsWhenTheFarEndTakesNothing) {
  constexpr uint32_t kWriteMs = 200;
  CCRsCom com;
  ASSERT_EQ(OpenWithTimeouts(com, kUnitLine.ReadIntervalMs, 0, kWriteMs), kOpenOk)
      << DescribeFailure(com.LastFailure());
  const std::string flood(1 << 20, 'w');  // far more than the pty buffers
  const Clock::time_point start = Clock::now();
  const Result<void> written = com.Write(flood.data(), static_cast<int32_t>(flood.size()));
  EXPECT_TRUE(EndedBy(written, IoEnd::TimedOut));
  if (!written) {
    EXPECT_EQ(written.Error().Errno, ETIMEDOUT);
  }
  EXPECT_GE(MsSince(start), kWriteMs);  // it waited for room until its time was up
}

TEST_F(RsComTest, HungUpFarEndFailsWithoutSpinning) {
  CCRsCom com;
  ASSERT_EQ(OpenLink(com), kOpenOk);
  Pty.HangUp();

  unsigned char buffer[2] = {kUntouched, kUntouched};
  Clock::time_point start = Clock::now();
  EXPECT_TRUE(EndedBy(com.Read(buffer, 1), IoEnd::Failed)) << "hung up, not quiet";
  EXPECT_GE(MsSince(start), kOneByteReadMinMs);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], kUntouched);

  // Writes fail at once: the window's thread writes, and nobody loops on
  // writes. A hundred of them stay far below one write's old time-out each.
  const std::string line = "00000000\r\n";
  constexpr int kWrites = 100;
  start = Clock::now();
  for (int i = 0; i < kWrites; ++i) {
    EXPECT_TRUE(EndedBy(com.Write(line.data(), static_cast<int32_t>(line.size())), IoEnd::Failed));
  }
  EXPECT_LT(MsSince(start), kWrites * int64_t{kUnitLine.ConstantMs} / 2);

  EXPECT_TRUE(com.Close());
  EXPECT_FALSE(com.IsOpen());
}


// A unit that talks as soon as its port opens, on a port still in the
// driver's cooked default (echo on, as a real UART is after boot): what the
// unit sends while the open looks for other holders must not come back to
// it, where it would read its own inputs as outputs to switch. The far end
// sends one line shortly after it sees the slave opened, so the line lands
// in the open's look at the holders, not in the moment before the echo goes.
TEST(RsComEcho, LinesDuringTheOpenAreNotEchoedBackToTheUnit) {
  constexpr int kRounds = 10;
  constexpr auto kAfterOpen = std::chrono::microseconds(300);
  constexpr char kLine[] = "10100000\r\n";
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  // The pty's own settings, as a fresh one has them: echo on. Taken through
  // the master, so no slave descriptor is held in between.
  termios cooked;
  ASSERT_EQ(tcgetattr(master, &cooked), 0);
  cooked.c_lflag |= ECHO;

  int echoedRounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(tcsetattr(master, TCSANOW, &cooked), 0);
    tcflush(master, TCIOFLUSH);
    std::atomic<bool> sent{false};
    std::thread unit([&] {
      // The master reports a hang-up until somebody opens the slave.
      const auto bound = Clock::now() + std::chrono::milliseconds(kRoomyMs);
      while (Clock::now() < bound) {
        pollfd p{master, POLLOUT, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) == 0) break;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      std::this_thread::sleep_for(kAfterOpen);  // the unit's pace, not a wait for an event
      sent = write(master, kLine, sizeof kLine - 1) == static_cast<ssize_t>(sizeof kLine - 1);
    });
    CCRsCom com;
    ASSERT_EQ(com.OpenPath(slave.c_str(), kUnitLine), kOpenOk);
    unit.join();
    ASSERT_TRUE(sent.load());
    // Whatever came back is on the master by now: the echo is written as the
    // line is received. A short look, then the port closes.
    char back[64];
    pollfd p{master, POLLIN, 0};
    const bool echoed = poll(&p, 1, 50) == 1 && read(master, back, sizeof back) > 0;
    if (echoed) ++echoedRounds;
    com.Close();
  }
  close(master);
  // Only a thread descheduled in the microseconds between the open and its
  // first settings call could let one round through.
  EXPECT_LE(echoedRounds, 1) << "lines echoed back to the unit in " << echoedRounds << " of "
                             << kRounds << " opens";
}

}  // namespace
}  // namespace trelk::test
