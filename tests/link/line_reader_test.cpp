// The one line reader on a real port: a pseudo-terminal played by the test
// (a clock set by hand, so the silence rule needs no waiting), and a network
// port on a raw TCP peer of the test's own. What it keeps between calls,
// what ends a call, and that every backend hands over what waits at once.

#include <cerrno>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "Clock.h"
#include "LineReader.h"
#include "LineSettings.h"
#include "PtyPair.h"
#include "RsCom.h"
#include "Wait.h"
#include "Wake.h"

namespace trelk {
namespace {

class HandClock final : public MonotonicClock {
 public:
  int64_t NowMs() const override { return Now.load(); }
  std::atomic<int64_t> Now{0};
};

std::string Text(const BitLine& bits) { return std::string(bits.begin(), bits.end()); }

// The outcome of the reader's next call, its line's bits in `bits`.
LineOutcome NextOf(LineReader& reader, WakeHandle wake, int64_t deadlineMs, bool tellDown,
                   BitLine& bits) {
  const LineResult next = reader.Next(wake, deadlineMs, tellDown);
  if (next) bits = next.Value();
  return OutcomeOf(next);
}

class LineReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Unit.Open());
    ASSERT_EQ(Port.OpenPath(Unit.SlavePath().c_str(), kUnitLine), kOpenOk);
    ASSERT_TRUE(Wake.Valid());
    Reader.Start(Clock.NowMs(), Unit.SlavePath());
  }

  test::PtyPair Unit;
  CCRsCom Port;
  LinkWake Wake;
  HandClock Clock;
  int StopLooks = 0;
  int StopAfter = -1;  // the owner's stop comes at this look; -1 never
  LineReader Reader{Port, Clock, [this] { return StopAfter >= 0 && ++StopLooks > StopAfter; }};
  BitLine Bits{};
};

// Several lines in one piece are one read: each is its own outcome, the
// rest waiting in the reader, not lost and not read again. The unit hangs up
// after the first: the rest still comes, from the reader, before the
// port's failure does.
TEST_F(LineReaderTest, LinesThatCameTogetherAreEachTheirOwnOutcome) {
  ASSERT_TRUE(Unit.Send("00000001\r\n00000010\r\n00000100\r\n"));
  ASSERT_EQ(NextOf(Reader, Wake.Native(), SilenceRule::kNever, false, Bits), LineOutcome::Line);
  EXPECT_EQ(Text(Bits), "00000001");
  Unit.HangUp();
  ASSERT_EQ(NextOf(Reader, Wake.Native(), SilenceRule::kNever, false, Bits), LineOutcome::Line);
  EXPECT_EQ(Text(Bits), "00000010");
  ASSERT_EQ(NextOf(Reader, Wake.Native(), SilenceRule::kNever, false, Bits), LineOutcome::Line);
  EXPECT_EQ(Text(Bits), "00000100");
  EXPECT_EQ(NextOf(Reader, Wake.Native(), SilenceRule::kNever, false, Bits), LineOutcome::Failed);
}

// The silence counts from the start and from each line, down once a
// silence, and told only to a reader that asked; the caller's deadline
// comes first.
TEST_F(LineReaderTest, TheSilenceIsDownOnceAndUpAtTheNextLine) {
  Clock.Now = kSilenceLimitMs - 1;
  EXPECT_EQ(NextOf(Reader, Wake.Native(), Clock.NowMs(), true, Bits), LineOutcome::TimedOut);
  EXPECT_FALSE(Reader.Down());
  Clock.Now = kSilenceLimitMs;
  EXPECT_EQ(NextOf(Reader, Wake.Native(), Clock.NowMs(), true, Bits), LineOutcome::TimedOut);
  EXPECT_FALSE(Reader.Down()) << "the deadline came first";
  // A line that waits in the port meanwhile does not undo a silence that
  // passed before it was read: down first, then the line.
  ASSERT_TRUE(Unit.Send("11110000\r\n"));
  Clock.Now = 5000;
  EXPECT_EQ(NextOf(Reader, Wake.Native(), SilenceRule::kNever, true, Bits), LineOutcome::Down);
  EXPECT_EQ(NextOf(Reader, Wake.Native(), SilenceRule::kNever, true, Bits), LineOutcome::Line);
  EXPECT_EQ(Reader.LastLineMs(), 5000);
  EXPECT_FALSE(Reader.Down());
  Clock.Now = 5000 + kSilenceLimitMs;
  EXPECT_EQ(NextOf(Reader, Wake.Native(), SilenceRule::kNever, true, Bits), LineOutcome::Down);
  EXPECT_TRUE(Reader.Down());
  // Down already: the next call waits for the unit, not for the rule again.
  ASSERT_TRUE(Unit.Send("00001111\r\n"));
  EXPECT_EQ(NextOf(Reader, Wake.Native(), SilenceRule::kNever, true, Bits), LineOutcome::Line);
  EXPECT_EQ(Text(Bits), "00001111");
  EXPECT_FALSE(Reader.Down());
}

// Bytes that never make a line cannot hold the reader: the owner's stop is
// looked at between two of them, and so are the silence and the deadline.
TEST_F(LineReaderTest, AFloodWithoutALineStillEndsOnTheStopAndTheSilence) {
  ASSERT_TRUE(Unit.Send(std::string(40, 'x')));
  StopAfter = 10;
  EXPECT_EQ(NextOf(Reader, Wake.Native(), SilenceRule::kNever, true, Bits), LineOutcome::Stopped);
  EXPECT_EQ(StopLooks, 11) << "stopped between two bytes of the piece";
  StopAfter = -1;
  Clock.Now = kSilenceLimitMs;
  EXPECT_EQ(NextOf(Reader, Wake.Native(), SilenceRule::kNever, true, Bits), LineOutcome::Down);
}

TEST_F(LineReaderTest, TheWakerEndsTheWait) {
  Wake.Signal();
  EXPECT_EQ(NextOf(Reader, Wake.Native(), SilenceRule::kNever, false, Bits), LineOutcome::Stopped);
}

// A hang-up is Failed with the port's reason, as the link's record says it.
TEST_F(LineReaderTest, AHangUpFailsWithItsReason) {
  Unit.HangUp();
  EXPECT_EQ(NextOf(Reader, Wake.Native(), SilenceRule::kNever, false, Bits), LineOutcome::Failed);
  EXPECT_EQ(Reader.Failure().Step, OpenStep::Transfer);
  EXPECT_EQ(Reader.Failure().Cause, FailureCause::NoDevice);
  EXPECT_STREQ(Reader.Failure().Device, Unit.SlavePath().c_str());
}

// A line cut at every position by the owner's stop (the link thread's
// wake for outputs to send comes between any two bytes of a line): the
// first part stays gathered, and the rest, read later, makes the line once.
// A flood far beyond a read's piece and the line limit, without a line
// end, costs only the line its first line end closes.
TEST_F(LineReaderTest, ALineCutAnywhereByAStopIsStillOneLine) {
  const std::string line = "10000001\r\n";
  for (size_t cut = 1; cut < line.size(); ++cut) {
    SCOPED_TRACE("cut after byte " + std::to_string(cut));
    ASSERT_TRUE(Unit.Send(line.substr(0, cut)));
    // Stopped after the first part's last byte (or sooner, when the pty
    // hands it over in two pieces: what was read stays in the reader).
    StopLooks = 0;
    StopAfter = static_cast<int>(cut);
    ASSERT_EQ(NextOf(Reader, Wake.Native(), SilenceRule::kNever, false, Bits),
              LineOutcome::Stopped);
    StopAfter = -1;
    ASSERT_TRUE(Unit.Send(line.substr(cut)));
    ASSERT_EQ(NextOf(Reader, Wake.Native(), SilenceRule::kNever, false, Bits), LineOutcome::Line);
    EXPECT_EQ(Text(Bits), "10000001");
    // Nothing else waits: no second line from the pieces.
    Wake.Signal();
    EXPECT_EQ(NextOf(Reader, Wake.Native(), SilenceRule::kNever, false, Bits),
              LineOutcome::Stopped);
    Wake.Clear();
  }
  // The flood's own end is the first line end after it: the line behind
  // that is the unit's.
  ASSERT_TRUE(Unit.Send(std::string(3 * LineReader::kChunkBytes + kLineLimit, '1') +
                        "00000011\r\n00000111\r\n"));
  ASSERT_EQ(NextOf(Reader, Wake.Native(), SilenceRule::kNever, false, Bits), LineOutcome::Line);
  EXPECT_EQ(Text(Bits), "00000111") << "the line behind a flood without a line end";
}

// A raw TCP peer of the test's own, for the network port.
class RawPeer {
 public:
  RawPeer() {
    Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (Listener >= 0 && bind(Listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        listen(Listener, 1) == 0 &&
        getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      Port = ntohs(a.sin_port);
    }
  }
  ~RawPeer() {
    Close();
    if (Listener >= 0) close(Listener);
  }
  bool Accept() { return (Peer = accept(Listener, nullptr, nullptr)) >= 0; }
  bool Send(const std::string& bytes) {
    return send(Peer, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  void Close() {
    if (Peer >= 0) close(Peer);
    Peer = -1;
  }
  int Port = 0;

 private:
  int Listener = -1;
  int Peer = -1;
};

// The network port hands over what came in one call: a line is one read
// and one wake-up, not ten (a byte each, and a timed-out read after it).
TEST(NetworkLineReader, WhatWaitsIsReadInOneCallAndAClosedPeerFails) {
  RawPeer peer;
  ASSERT_NE(peer.Port, 0);
  CCRsCom port;
  const std::string address = "tcp://127.0.0.1:" + std::to_string(peer.Port);
  ASSERT_EQ(port.OpenPath(address.c_str(), kUnitLine), kOpenOk);
  ASSERT_TRUE(peer.Accept());
  const std::string lines = "00000001\r\n00000010\r\n";
  ASSERT_TRUE(peer.Send(lines));
  LinkWake wake;
  ASSERT_TRUE(port.WaitForInput(wake.Native(), test::kGenerousMs));
  // Both lines left in one send: on loopback they come as one piece, and
  // that piece is one read.
  char got[LineReader::kChunkBytes];
  const Result<int32_t> n = port.ReadWaiting(got, sizeof got);
  ASSERT_TRUE(n);
  ASSERT_EQ(n.Value(), static_cast<int32_t>(lines.size()));
  EXPECT_EQ(std::string(got, static_cast<size_t>(n.Value())), lines);
  const Result<int32_t> none = port.ReadWaiting(got, sizeof got);
  ASSERT_TRUE(none);
  EXPECT_EQ(none.Value(), 0) << "nothing more waits, and no wait for it";

  // Through the reader: two lines, and the peer's close is the line failing.
  LineReader reader(port, SteadyClock(), [] { return false; });
  reader.Start(SteadyClock().NowMs(), address);
  ASSERT_TRUE(peer.Send("00000100\r\n00001000\r\n"));
  BitLine bits;
  ASSERT_EQ(NextOf(reader, wake.Native(), SilenceRule::kNever, false, bits), LineOutcome::Line);
  EXPECT_EQ(Text(bits), "00000100");
  ASSERT_EQ(NextOf(reader, wake.Native(), SilenceRule::kNever, false, bits), LineOutcome::Line);
  EXPECT_EQ(Text(bits), "00001000");
  peer.Close();
  const LineResult failed = reader.Next(wake.Native(), SilenceRule::kNever, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.Error().Outcome, LineOutcome::Failed);
  EXPECT_EQ(failed.Error().Fault.End, IoEnd::Failed);
  EXPECT_EQ(failed.Error().Fault.Errno, EPIPE) << "the failed read's own error, in the result";
  EXPECT_EQ(reader.Failure().Cause, FailureCause::NoDevice);
  EXPECT_EQ(reader.Failure().Errno, EPIPE) << "the failed read's own error";
}

}  // namespace
}  // namespace trelk
