// trelk-io's port reports why a transfer failed as the link recorded it,
// not one fixed reason: on real pseudo-terminals, a far end that went away
// and a line that does not take the bytes.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "FailureText.h"
#include "PtyPair.h"
#include "UnitPort.h"
#include "Waker.h"

namespace trelk::cli {
namespace {

using test::PtyPair;

// Fills the line from the port's side until the far end, which reads
// nothing, takes no more: the kernel moves what was written on towards the
// far end in the background, so the line is full only once no room came
// for a while. Root passes over the port's exclusive flag.
bool FillLine(const std::string& slave) {
  const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  constexpr int kNoRoomMs = 300;
  const std::string chunk(4096, 'x');
  bool full = false;
  for (;;) {
    ssize_t n = 0;
    while ((n = write(fd, chunk.data(), chunk.size())) > 0) {
    }
    if (n < 0 && errno != EAGAIN) break;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, kNoRoomMs) == 0) {
      // poll tells of room only from 256 bytes on: take what is left.
      while (write(fd, chunk.data(), 1) == 1) {
      }
      full = errno == EAGAIN;
      break;
    }
  }
  close(fd);
  return full;
}

TEST(UnitPortTest, AFailedWriteSaysWhyAsTheLinkRecordedIt) {
  ASSERT_EQ(geteuid(), 0u) << "fills the line through a second descriptor, past the exclusive flag";
  struct Row {
    const char* what;
    bool hangUp;  // else the line is full
    FailureCause cause;
    int err;
    const char* keyword;
    const char* words;
  };
  const Row rows[] = {
      {"the far end closed", true, FailureCause::NoDevice, EIO, "no-device", "通信が切れました"},
      {"the far end reads nothing", false, FailureCause::TimedOut, ETIMEDOUT, "timed-out",
       "時間内に受け取りませんでした"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PtyPair pty;
    ASSERT_TRUE(pty.Open());
    Waker waker;
    UnitPort port(waker);
    ASSERT_TRUE(port.Open(PortTarget{1, pty.SlavePath()}));
    if (row.hangUp) {
      pty.HangUp();
    } else {
      ASSERT_TRUE(FillLine(pty.SlavePath()));
    }
    EXPECT_FALSE(port.SendLine(BitLine{}));
    const OpenFailure& f = port.Failure();
    EXPECT_EQ(f.Step, OpenStep::Transfer);
    EXPECT_EQ(f.Cause, row.cause);
    EXPECT_EQ(f.Errno, row.err);
    EXPECT_STREQ(CauseKeyword(f.Cause), row.keyword);
    EXPECT_EQ(std::string(f.Device), pty.SlavePath());
    const std::string text = DescribeFailure(f);
    EXPECT_NE(text.find(row.words), std::string::npos) << text;
    EXPECT_NE(text.find(pty.SlavePath()), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace trelk::cli
