// CCRsCom on a port on the network: ser2net on 127.0.0.1 in front of the
// simulated unit's pseudo-terminal, and the faults of a proxy between them.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FailureText.h"
#include "FaultProxy.h"
#include "LineSettings.h"
#include "RsCom.h"
#include "Ser2net.h"
#include "SimUnit.h"
#include "TempDir.h"
#include "Wait.h"
#include "net/NetPort.h"
#include "net/Telnet.h"

namespace trelk::test {
namespace {

class NetPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Ser2net::Available()) GTEST_SKIP() << "ser2net is not installed (scripts/setup.sh)";
    ASSERT_TRUE(Unit.Start(Dir.path(), 1, 50));
    Unit.SetInputs("10100000");
  }

  int32_t Open(CCRsCom& port, const std::string& address) {
    return port.OpenPath(address.c_str(), kUnitLine);
  }

  // What ReadUntil got, and whether a read failed (hung up) meanwhile.
  struct Reading {
    std::string Got;
    bool Failed = false;
    int Errno = 0;
  };
  // Bytes read one at a time, as the link reads, until `until` turns up, a
  // read fails or the bound passes.
  static Reading ReadUntil(CCRsCom& port, const std::string& until, int boundMs = 5000) {
    Reading r;
    WaitUntil(
        [&] {
          char c[2];
          const Result<void> read = port.Read(c, 1);
          if (read) r.Got += c[0];
          if (EndedBy(read, IoEnd::Failed)) {
            r.Failed = true;
            r.Errno = read.Error().Errno;
          }
          return r.Got.find(until) != std::string::npos || r.Failed;
        },
        boundMs);
    return r;
  }

  TempDir Dir;
  sim::SimUnit Unit;
};

TEST_F(NetPortTest, Rfc2217AndRawCarryLinesBothWays) {
  for (auto kind : {Ser2net::Kind::Rfc2217, Ser2net::Kind::Raw}) {
    Ser2net server;
    ASSERT_TRUE(server.Start(Unit.AliasPath(), kind));
    CCRsCom port;
    ASSERT_EQ(Open(port, server.Address()), kOpenOk) << DescribeFailure(port.LastFailure());
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.LastFailure().Cause, FailureCause::None);
    port.SetRts(true);
    port.SetDtr(true);
    const Reading first = ReadUntil(port, "10100000\r\n");
    EXPECT_NE(first.Got.find("10100000\r\n"), std::string::npos);
    EXPECT_FALSE(first.Failed);
    const size_t before = Unit.ReceivedLines().size();
    ASSERT_TRUE(port.Write("01000001\r\n", 10));
    ASSERT_TRUE(Unit.WaitForLines(before + 1, 5000)) << server.Address();
    EXPECT_EQ(Unit.ReceivedLinesFrom(before).back(), "01000001\r\n");
    port.Close();
    EXPECT_FALSE(port.IsOpen());
  }
}

// The server opens the device at the connect and first sends what the unit
// left in it meanwhile; more than the port's buffer of it must not hide the
// acknowledgements behind it (the open was refused as unacknowledged).
TEST_F(NetPortTest, AnOpenBehindKilobytesTheUnitLeftIsStillAcknowledged) {
  sim::SimUnit talker;
  ASSERT_TRUE(talker.Start(Dir.path(), 2, 2));
  talker.SetInputs("11110000");
  ASSERT_TRUE(WaitUntil([&] { return talker.LinesSent() >= 300; }, kGenerousMs));
  Ser2net server;
  ASSERT_TRUE(server.Start(talker.AliasPath()));
  CCRsCom port;
  ASSERT_EQ(Open(port, server.Address()), kOpenOk) << DescribeFailure(port.LastFailure());
  EXPECT_NE(ReadUntil(port, "11110000\r\n").Got.find("11110000\r\n"), std::string::npos);
}

TEST_F(NetPortTest, IacBytesCrossEscapedBothWays) {
  Ser2net server;
  ASSERT_TRUE(server.Start(Unit.AliasPath()));
  CCRsCom port;
  ASSERT_EQ(Open(port, server.Address()), kOpenOk) << DescribeFailure(port.LastFailure());
  // To the unit: each 0xFF arrives once (sent doubled, undone by the server).
  const std::string out = "\xff\x01\xff\xff\r\n";
  const size_t before = Unit.ReceivedLines().size();
  ASSERT_TRUE(port.Write(out.data(), static_cast<int32_t>(out.size())));
  ASSERT_TRUE(Unit.WaitForLines(before + 1, 5000));
  EXPECT_EQ(Unit.ReceivedLinesFrom(before).back(), out);
  // From the unit: 0xFF comes doubled on the wire and is one byte here.
  Unit.SetMode(sim::Mode::Silent);
  port.DiscardInput();
  Unit.SendRaw("A\xff\xff" "B\r\n");
  const std::string in = ReadUntil(port, "B\r\n").Got;
  EXPECT_NE(in.find("A\xff\xff" "B\r\n"), std::string::npos) << in.size() << " [" << in << "]";
}

TEST_F(NetPortTest, SecondClientIsInUseAndAPortWithoutDeviceIsNoDevice) {
  Ser2net server;
  ASSERT_TRUE(server.Start(Unit.AliasPath()));
  CCRsCom first, second;
  ASSERT_EQ(Open(first, server.Address()), kOpenOk);
  EXPECT_EQ(Open(second, server.Address()), kOpenNoDevice);
  EXPECT_EQ(second.LastFailure().Cause, FailureCause::InUse);
  EXPECT_STREQ(second.LastFailure().Device, server.Address().c_str());
  EXPECT_NE(std::string(second.LastFailure().ServerSays).find("in use"), std::string::npos);
  EXPECT_FALSE(second.IsOpen());

  Ser2net empty;
  ASSERT_TRUE(empty.Start(Dir.path() + "/COM9"));
  CCRsCom none;
  EXPECT_EQ(Open(none, empty.Address()), kOpenNoDevice);
  EXPECT_EQ(none.LastFailure().Cause, FailureCause::NoDevice);
  EXPECT_NE(DescribeFailure(none.LastFailure()).find("Device open failure"), std::string::npos);
}

TEST_F(NetPortTest, ConnectFailuresHaveTheirReasons) {
  CCRsCom port;
  // Nothing listens on a port just found free.
  EXPECT_EQ(Open(port, "rfc2217://127.0.0.1:" + std::to_string(FreeTcpPort())), kOpenNoDevice);
  EXPECT_EQ(port.LastFailure().Cause, FailureCause::Refused);
  EXPECT_STREQ(CauseKeyword(port.LastFailure().Cause), "refused");
  // The reserved top-level name never resolves.
  EXPECT_EQ(Open(port, "tcp://unit.invalid:3001"), kOpenNoDevice);
  EXPECT_TRUE(port.LastFailure().Cause == FailureCause::NameNotFound ||
              port.LastFailure().Cause == FailureCause::TimedOut)
      << CauseKeyword(port.LastFailure().Cause);
  EXPECT_FALSE(port.IsOpen());
}

TEST_F(NetPortTest, ServerKilledIsAHangUp) {
  Ser2net server;
  ASSERT_TRUE(server.Start(Unit.AliasPath()));
  CCRsCom port;
  ASSERT_EQ(Open(port, server.Address()), kOpenOk);
  (void)ReadUntil(port, "\r\n");
  server.Kill();
  const Reading gone = ReadUntil(port, "never");
  EXPECT_TRUE(gone.Failed);
  EXPECT_EQ(gone.Errno, EPIPE) << "a closed connection";
  // And a failed read still lasts its time-out: a reader in a loop never spins.
  const auto start = std::chrono::steady_clock::now();
  char c[2];
  EXPECT_TRUE(EndedBy(port.Read(c, 1), IoEnd::Failed));
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(kUnitLine.ConstantMs));
}

TEST_F(NetPortTest, ProxyFaults) {
  Ser2net server;
  ASSERT_TRUE(server.Start(Unit.AliasPath()));

  {  // 200 ms each way: still opens and carries lines.
    FaultProxy proxy;
    proxy.DelayMs = 200;
    ASSERT_TRUE(proxy.Start(server.Port()));
    CCRsCom port;
    ASSERT_EQ(Open(port, proxy.Address()), kOpenOk) << DescribeFailure(port.LastFailure());
    EXPECT_NE(ReadUntil(port, "10100000\r\n").Got.find("10100000\r\n"), std::string::npos);
    port.Close();
  }
  {  // A server that never answers the options: refused after the bound.
    FaultProxy proxy;
    proxy.SwallowClient = true;
    ASSERT_TRUE(proxy.Start(server.Port()));
    CCRsCom port;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Open(port, proxy.Address()), kOpenSettingsRefused);
    EXPECT_EQ(port.LastFailure().Cause, FailureCause::SettingsRefused);
    EXPECT_EQ(port.LastFailure().Errno, ETIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(port.IsOpen());
  }
  {  // One that acknowledges another baud rate (19200 for 9600).
    FaultProxy proxy;
    proxy.From = std::string("\xff\xfa\x2c\x65\x00\x00\x25\x80\xff\xf0", 10);
    proxy.To = std::string("\xff\xfa\x2c\x65\x00\x00\x4b\x00\xff\xf0", 10);
    ASSERT_TRUE(proxy.Start(server.Port()));
    CCRsCom port;
    EXPECT_EQ(Open(port, proxy.Address()), kOpenSettingsRefused);
    EXPECT_EQ(port.LastFailure().Cause, FailureCause::SettingsRefused);
    EXPECT_STREQ(port.LastFailure().ServerSays, "baud rate");
  }
  {  // Dropped in the middle of a line: a hang-up, and no line made of half.
    FaultProxy proxy;
    ASSERT_TRUE(proxy.Start(server.Port()));
    CCRsCom port;
    ASSERT_EQ(Open(port, proxy.Address()), kOpenOk);
    (void)ReadUntil(port, "\r\n");
    Unit.SetMode(sim::Mode::Silent);
    port.DiscardInput();
    proxy.CutInNextPiece = 4;
    Unit.SendRaw("11110000\r\n");
    const Reading got = ReadUntil(port, "never");
    EXPECT_TRUE(got.Failed);
    EXPECT_EQ(got.Got, "1111");
  }
}

}  // namespace
}  // namespace trelk::test
