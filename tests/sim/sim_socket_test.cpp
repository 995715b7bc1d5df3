// The simulated unit on a virtual machine's serial line: QEMU's socket
// chardev listens, the unit connects. Bytes pass as they are (no line
// discipline), so what the host's end reads is exactly what the unit sends.

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "SimUnit.h"
#include "Child.h"
#include "Files.h"
#include "TempDir.h"
#include "Wait.h"

namespace {

using trelk::sim::SimUnit;
using trelk::test::TempDir;
using trelk::test::WaitUntil;

constexpr int kFastPeriodMs = 5;

// The machine's end: a listening unix socket and the one connection to it.
class MachineEnd {
 public:
  explicit MachineEnd(const std::string& path) : Path(path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    Listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Listener >= 0 &&
        (bind(Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
         listen(Listener, 1) != 0)) {
      close(Listener);
      Listener = -1;
    }
  }
  ~MachineEnd() {
    Hang();
    if (Listener >= 0) close(Listener);
  }
  MachineEnd(const MachineEnd&) = delete;
  MachineEnd& operator=(const MachineEnd&) = delete;

  bool Listening() const { return Listener >= 0; }
  bool Accept() {
    Conn = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    return Conn >= 0;
  }
  void Hang() {
    if (Conn >= 0) close(Conn);
    Conn = -1;
  }
  // The machine takes no more bytes but keeps its end open: the unit's
  // next write meets a socket that refuses it.
  void StopReading() { shutdown(Conn, SHUT_RD); }
  void Drain() {
    char buf[4096];
    ssize_t n;
    while ((n = read(Conn, buf, sizeof buf)) > 0) Got.append(buf, static_cast<size_t>(n));
  }
  // Waits for `text` among the bytes read since the last Forget.
  bool WaitFor(const std::string& text) {
    return WaitUntil([&] {
      Drain();
      return Got.find(text) != std::string::npos;
    });
  }
  void Forget() {
    Drain();
    Got.clear();
  }
  bool Write(const std::string& bytes) {
    return write(Conn, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  std::string Path;
  std::string Got;

 private:
  int Listener = -1;
  int Conn = -1;
};

TEST(SimSocketTest, NobodyListeningIsARefusedStart) {
  TempDir dir;
  SimUnit unit;
  EXPECT_FALSE(unit.StartOnSocket(dir.path() + "/none.sock"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(unit.IsRunning());
}

// Lines both ways, the modes, raw bytes and the loopback on the socket,
// as the pty tests check them on a pty.
TEST(SimSocketTest, PlaysTheUnitOnTheMachinesLine) {
  TempDir dir;
  MachineEnd machine(dir.path() + "/ttyS1.sock");
  ASSERT_TRUE(machine.Listening());
  SimUnit unit;
  unit.SetInputs("10100000");
  ASSERT_TRUE(unit.StartOnSocket(machine.Path, kFastPeriodMs));
  ASSERT_TRUE(machine.Accept());
  EXPECT_TRUE(unit.AliasPath().empty());
  EXPECT_EQ(unit.SlavePath(), machine.Path);

  EXPECT_TRUE(machine.WaitFor("10100000\r\n"));
  ASSERT_TRUE(machine.Write("00000011\r\n"));
  ASSERT_TRUE(unit.WaitForLines(1, trelk::test::kGenerousMs));
  EXPECT_EQ(unit.ReceivedLines().front(), "00000011\r\n");

  unit.SetMode(SimUnit::Mode::Silent);
  unit.SendRaw("\x13");  // XOFF, as a far end that holds the machine's output
  EXPECT_TRUE(machine.WaitFor("\x13"));
  machine.Forget();
  machine.Write("00000000\r\n");
  ASSERT_TRUE(unit.WaitForLines(2, trelk::test::kGenerousMs));
  machine.Drain();
  EXPECT_EQ(machine.Got.find('\n'), std::string::npos) << "silent, yet sent: " << machine.Got;

  trelk::sim::LoopbackWiring wiring;
  ASSERT_TRUE(trelk::sim::ParseLoopPairs("1:3", wiring.Pairs));
  wiring.Enabled = true;
  unit.SetLoopback(wiring);
  unit.SetMode(SimUnit::Mode::Normal);
  ASSERT_TRUE(machine.Write("10000000\r\n"));
  EXPECT_TRUE(machine.WaitFor("10100000\r\n")) << machine.Got;

  // Plugging is the machine's business here.
  EXPECT_FALSE(unit.HangUp());
  EXPECT_FALSE(unit.Replug());
  EXPECT_FALSE(unit.IsHungUp());

  // The machine powers off: the unit is hung up for good and stops cleanly.
  machine.Hang();
  EXPECT_TRUE(WaitUntil([&] { return unit.IsHungUp(); }));
  unit.Stop();
  EXPECT_FALSE(unit.IsRunning());
}

// A machine that stops taking bytes while the unit floods its line: the
// unit's writes fail. That must stay the unit's business (its bytes are
// dropped), not SIGPIPE ending the process that plays it, this one.
TEST(SimSocketTest, AMachineThatTakesNoMoreBytesDoesNotEndTheProcess) {
  TempDir dir;
  MachineEnd machine(dir.path() + "/ttyS2.sock");
  ASSERT_TRUE(machine.Listening());
  SimUnit unit;
  unit.SetMode(SimUnit::Mode::Flood);
  ASSERT_TRUE(unit.StartOnSocket(machine.Path, kFastPeriodMs));
  ASSERT_TRUE(machine.Accept());
  EXPECT_TRUE(machine.WaitFor("00000000\r\n"));
  machine.StopReading();
  // Each request is carried out at the start of a pass of the unit's
  // thread, and a flooding unit writes in every pass: after the second,
  // it has written to the refusing socket.
  EXPECT_FALSE(unit.HangUp());
  EXPECT_FALSE(unit.HangUp());
  EXPECT_TRUE(unit.IsRunning());
  machine.Hang();
  EXPECT_TRUE(WaitUntil([&] { return unit.IsHungUp(); }));
  unit.Stop();
}

// trelk-unit-sim --socket: the commands on its standard input and the
// printout of what the host sent work as on a pty.
TEST(SimSocketTest, ProgramTakesCommandsAndPrintsOutputsOnASocket) {
  TempDir dir;
  MachineEnd machine(dir.path() + "/usb.sock");
  ASSERT_TRUE(machine.Listening());
  const std::string commands = dir.path() + "/commands";
  std::ofstream(commands) << "in 01100000\nraw 13\nhangup\n";
  const std::string outPath = dir.path() + "/out";
  trelk::test::ChildStreams streams;
  streams.In = commands;
  streams.Out = outPath;
  trelk::test::Child sim;
  ASSERT_TRUE(sim.Start({TRELK_UNIT_SIM, "--socket", machine.Path, "--period-ms", "10"}, {},
                        streams));
  ASSERT_TRUE(machine.Accept());
  EXPECT_TRUE(machine.WaitFor("01100000\r\n"));
  EXPECT_TRUE(machine.WaitFor("\x13"));
  ASSERT_TRUE(machine.Write("11110000\r\n"));
  const auto printed = [&] { return trelk::test::ReadFile(outPath); };
  EXPECT_TRUE(WaitUntil([&] { return printed().find("outputs 11110000\n") != std::string::npos; }))
      << printed();
  EXPECT_NE(printed().find("unit on socket " + machine.Path), std::string::npos) << printed();
  EXPECT_NE(printed().find("hangup: not on a socket"), std::string::npos) << printed();
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.WaitExit(trelk::test::kGenerousMs), 0);
}

}  // namespace
