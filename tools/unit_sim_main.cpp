// trelk-unit-sim: a simulated I/O unit behind a COM alias, driven from stdin.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "Commands.h"
#include "SimUnit.h"
#include "Version.h"

namespace {

using trelk::sim::ParseCount;
using trelk::sim::SimUnit;

constexpr const char* kDefaultDir = "/tmp/trelk-com";
constexpr int kDefaultCom = 1;
constexpr int kFollowMs = 20;  // how often received lines are looked for
constexpr size_t kStdinChunk = 1024;
// A bad command line exits with 2 and a unit that cannot start with 1, so a calling script can
// tell them apart.
constexpr int kExitUsage = 2;
constexpr int kExitStartFailed = 1;
// A machine that is still starting makes its socket a moment after it was
// launched: look for a listener this often, this long.
constexpr int kSocketRetryMs = 50;
constexpr int kSocketWaitMs = 30000;

// A volatile sig_atomic_t is a type a signal handler may write; the handler does nothing else, and
// the loops read the flag.
volatile sig_atomic_t gStopSignal = 0;

void OnStopSignal(int) { gStopSignal = 1; }

// The stream is a parameter because --help prints to stdout and an unknown option to stderr. The
// three arguments after the text fill its %s, %d and %d in that order, so a new default in the
// text needs its argument at the same place.
void PrintUsage(FILE* to) {
  std::fprintf(to,
               "Usage: trelk-unit-sim [--dir DIR] [--com N] [--period-ms MS] [--inputs BITS]\n"
               "                      [--mode normal|silent|garbage|overlong|nocr|flood]\n"
               "                      [--loop O:I,... [--loop-delay MS] [--stuck N=0|1]\n"
               "                       [--cross A,B]] [--quit-on-eof]\n"
               "       trelk-unit-sim --socket PATH [the same options but --dir and --com]\n"
               "       trelk-unit-sim --help | --version\n"
               "\n"
               "Plays an I/O unit on a pseudo-terminal published as DIR/COMn, or on a\n"
               "virtual machine's serial port through its listening unix socket.\n"
               "  --dir DIR        directory of the alias (default %s, made if missing)\n"
               "  --com N          alias number, DIR/COMN (default %d)\n"
               "  --socket PATH    connect to the unix socket PATH (QEMU's socket chardev,\n"
               "                   server=on) instead; waits up to 30 s for it to listen\n"
               "  --period-ms MS   time between input lines (default %d)\n"
               "  --inputs BITS    eight '0'/'1', input 1 first (default 00000000)\n"
               "  --mode MODE      behaviour on the timer (default normal)\n"
               "  --loop O:I,...   loopback harness: output O drives input I\n"
               "  --loop-delay MS  time from an output line to its inputs (default 0)\n"
               "  --stuck N=V      input N always reads V (0 or 1)\n"
               "  --cross A,B      the wires to inputs A and B are swapped\n"
               "  --quit-on-eof    end when stdin ends; otherwise an ended stdin (e.g.\n"
               "                   /dev/null in the background) only stops the commands\n"
               "\n"
               "Every line the host sends is printed: \"outputs BITS\" for a valid output\n"
               "line, \"line <escaped bytes>\" for anything else.\n"
               "Commands on stdin, one per line:\n"
               "  in BITS          set the inputs sent from the next line on\n"
               "  mode MODE        change the behaviour\n"
               "  period MS        change the time between lines\n"
               "  raw HEX          send bytes at once, e.g. \"raw 30 31 0d 0a\"\n"
               "  loop O:I,...|off wire the outputs onto the inputs, or take the wiring off\n"
               "  delay MS         loopback delay\n"
               "  stuck N 0|1|off  input N stuck at 0 or 1, or free again\n"
               "  cross A B|off    swap the wires to inputs A and B, or not\n"
               "  hangup           unplug: the pty goes away, the alias dangles\n"
               "  replug           plug in again on a new pty behind the same alias\n"
               "  unplug           unplug as udev shows it: the pty goes away, the alias too\n"
               "  plug             plug in: a new pty, the alias made again\n"
               "  quit             end (as do SIGINT and SIGTERM); the alias is removed\n",
               kDefaultDir, kDefaultCom, SimUnit::kDefaultPeriodMs);
}

// An empty alias path is the sign of a unit on a socket; SlavePath is then printed as the socket's
// path.
void PrintPlugged(const SimUnit& unit) {
  if (unit.AliasPath().empty()) {
    std::printf("unit on socket %s\n", unit.SlavePath().c_str());
  } else {
    std::printf("unit on %s as %s\n", unit.SlavePath().c_str(), unit.AliasPath().c_str());
  }
}

// Connects to a machine's socket, waiting (bounded) while the machine
// starts: its socket is missing or not yet listening.
bool StartOnSocket(SimUnit& unit, const std::string& path, int periodMs) {
  // Counts only the pauses, not the time the attempts take: with 50 ms steps up to 30000 ms there
  // are at most 600 pauses and 601 attempts.
  for (int waited = 0;; waited += kSocketRetryMs) {
    if (unit.StartOnSocket(path, periodMs)) return true;
    // Only a missing socket file (ENOENT) or one without a listener (ECONNREFUSED) can mend itself
    // while the machine starts; other errors end the wait at once. The caller prints errno after a
    // false, so nothing that may change it belongs between the failed attempt and the return.
    if ((errno != ENOENT && errno != ECONNREFUSED) || waited >= kSocketWaitMs || gStopSignal) {
      return false;
    }
    // 50 ms become 50,000,000 ns, below the full second that tv_nsec must not reach.
    const timespec pause{0, long{kSocketRetryMs} * 1000000};
    nanosleep(&pause, nullptr);
  }
}

// The defaults hold for each option not given. A Socket that is not empty selects the socket
// start, and Dir and Com then go unused.
struct Options {
  std::string Dir = kDefaultDir;
  std::string Socket;
  int Com = kDefaultCom;
  int PeriodMs = SimUnit::kDefaultPeriodMs;
  std::string Inputs = trelk::sim::kAllOff;
  SimUnit::Mode RunMode = SimUnit::Mode::Normal;
  bool QuitOnEof = false;
  trelk::sim::LoopbackWiring Wiring;
};

enum class Parsed { Run, Help, Version, Bad };

// Goes from left to right and stops at the first help, version or bad argument, having printed its
// text or message; a repeated option overwrites the earlier value. Options without a value must be
// handled before the test for a following argument, or they would swallow the next one.
Parsed ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintUsage(stdout);
      return Parsed::Help;
    }
    if (arg == "--version") {
      std::printf("trelk-unit-sim %s\n", trelk::kVersion);
      return Parsed::Version;
    }
    if (arg == "--quit-on-eof") {
      options.QuitOnEof = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "trelk-unit-sim: %s needs a value\n", arg.c_str());
      return Parsed::Bad;
    }
    // Moves i past the value, so the loop does not take it for an option, even when it begins with
    // a dash.
    const std::string value = argv[++i];
    bool ok = true;
    if (arg == "--socket") {
      options.Socket = value;
      ok = !value.empty();
    } else if (arg == "--dir") {
      options.Dir = value;
      ok = !value.empty();
    } else if (arg == "--com") {
      ok = ParseCount(value, options.Com);
    } else if (arg == "--period-ms") {
      ok = ParseCount(value, options.PeriodMs);
    } else if (arg == "--inputs") {
      options.Inputs = value;
      ok = trelk::sim::IsBitLine(value);
    } else if (arg == "--mode") {
      ok = trelk::sim::ParseMode(value, options.RunMode);
    } else if (arg == "--loop") {
      // The loop, delay, stuck and cross options all write into the same Wiring, which main hands
      // to the unit as a whole.
      ok = trelk::sim::ParseLoopPairs(value, options.Wiring.Pairs);
      options.Wiring.Enabled = ok;
    } else if (arg == "--loop-delay") {
      ok = trelk::sim::ParseDelay(value, options.Wiring.DelayMs);
    } else if (arg == "--stuck") {
      const size_t eq = value.find('=');
      // The npos test must come first: npos + 1 wraps to 0, so a value without '=' would be passed
      // whole as both halves. With it, "3=1" gives "3" and "1".
      ok = eq != std::string::npos &&
           trelk::sim::ParseStuck(value.substr(0, eq), value.substr(eq + 1), options.Wiring);
    } else if (arg == "--cross") {
      const size_t comma = value.find(',');
      ok = comma != std::string::npos &&
           trelk::sim::ParseCross(value.substr(0, comma), value.substr(comma + 1), options.Wiring);
    } else {
      std::fprintf(stderr, "trelk-unit-sim: unknown option %s\n", arg.c_str());
      PrintUsage(stderr);
      return Parsed::Bad;
    }
    if (!ok) {
      std::fprintf(stderr, "trelk-unit-sim: bad value for %s: %s\n", arg.c_str(), value.c_str());
      return Parsed::Bad;
    }
  }
  return Parsed::Run;
}

// Carries one command line out on the unit; false for "quit".
bool RunCommand(SimUnit& unit, const std::string& line) {
  using trelk::sim::CommandKind;
  // The present wiring goes into the parser, and a wiring command comes back with a complete
  // NewWiring that replaces it through SetLoopback.
  const trelk::sim::Command c = trelk::sim::ParseCommand(line, unit.Loopback());
  // Commands that were carried out answer on stdout, refused or failed ones on stderr. A bad
  // command does not end the program; only Quit returns false.
  switch (c.Kind) {
    case CommandKind::Nothing:
      break;
    case CommandKind::Quit:
      return false;
    case CommandKind::Bad:
      std::fprintf(stderr, "%s\n", c.Error.c_str());
      break;
    case CommandKind::Inputs:
      unit.SetInputs(c.Bits);
      std::printf("inputs %s\n", c.Bits.c_str());
      break;
    case CommandKind::SetMode:
      unit.SetMode(c.RunMode);
      std::printf("mode %s\n", trelk::sim::ModeName(c.RunMode));
      break;
    case CommandKind::Period:
      // Widened before the multiplication: as an int, a period from 2147484 ms on would overflow
      // in microseconds.
      unit.SetPeriodUs(int64_t{c.PeriodMs} * 1000);
      std::printf("period %d ms\n", c.PeriodMs);
      break;
    case CommandKind::Raw:
      unit.SendRaw(c.Bytes);
      std::printf("sent %zu bytes\n", c.Bytes.size());
      break;
    case CommandKind::Wiring:
      unit.SetLoopback(c.NewWiring);
      std::printf("%s %s\n", c.Word.c_str(), c.Rest.c_str());
      break;
    case CommandKind::HangUp:
      if (unit.HangUp()) {
        std::printf("hung up; %s dangles\n", unit.AliasPath().c_str());
      } else {
        std::fprintf(stderr, "hangup: not on a socket (unplug the machine's device)\n");
      }
      break;
    case CommandKind::Unplug:
      if (unit.Unplug()) {
        std::printf("unplugged; %s removed\n", unit.AliasPath().c_str());
      } else {
        std::fprintf(stderr, "unplug: not on a socket (unplug the machine's device)\n");
      }
      break;
    case CommandKind::Replug:
      // The paths are printed again after success because a new pty can have another name than the
      // one before.
      if (unit.Replug()) {
        PrintPlugged(unit);
      } else {
        std::fprintf(stderr, "%s failed\n", c.Word.c_str());
      }
      break;
  }
  return true;
}

void PrintHostLine(const std::string& line) {
  std::printf("%s\n", trelk::sim::DescribeHostLine(line).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  switch (ParseOptions(argc, argv, options)) {
    case Parsed::Help:
    case Parsed::Version:
      return EXIT_SUCCESS;
    case Parsed::Bad:
      return kExitUsage;
    case Parsed::Run:
      break;
  }

  std::error_code ec;
  // The overload with an error_code does not throw when the directory cannot be made; the start
  // below then meets the missing directory. A socket unit has no alias and needs none.
  if (options.Socket.empty()) std::filesystem::create_directories(options.Dir, ec);

  // SIGINT and SIGTERM are taken only inside the wait below, so they always
  // land on this thread (the unit's thread inherits them blocked).
  signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigset_t stopSignals;
  sigset_t waitMask;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Must come before the unit starts its thread, since a new thread copies the mask of the one
  // that makes it. The former mask lands in waitMask.
  sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
  // Taken out explicitly because the parent process may have started this one with these signals
  // already blocked.
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);

  SimUnit unit;
  // Inputs, mode and wiring are set before the start, so the first line sent already follows the
  // options.
  unit.SetInputs(options.Inputs);
  unit.SetMode(options.RunMode);
  unit.SetLoopback(options.Wiring);
  if (!options.Socket.empty()) {
    if (!StartOnSocket(unit, options.Socket, options.PeriodMs)) {
      std::fprintf(stderr, "trelk-unit-sim: nobody listens at %s: %s\n", options.Socket.c_str(),
                   std::strerror(errno));
      return kExitStartFailed;
    }
  } else if (!unit.Start(options.Dir, options.Com, options.PeriodMs)) {
    std::fprintf(stderr, "trelk-unit-sim: cannot make a pty as %s/COM%d: %s\n",
                 options.Dir.c_str(), options.Com, std::strerror(errno));
    return kExitStartFailed;
  }
  PrintPlugged(unit);
  // Stdout is fully buffered when it is a pipe or file; without the flush, a script waiting for
  // the path would not see it yet.
  std::fflush(stdout);

  bool stdinOpen = true;
  bool running = true;
  // Holds the bytes of a command whose LF has not arrived yet, since one read may end in the
  // middle of a line.
  std::string pending;
  // Number of host lines printed so far, and so the index of the next one to ask the unit for.
  size_t printed = 0;
  while (running && !gStopSignal) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    const timespec timeout{0, long{kFollowMs} * 1000000};
    // Swaps in waitMask for the length of the wait, so a stop signal that came earlier is
    // delivered here and not lost between the flag test and the wait. Once stdin has ended the
    // count is 0 and the call is a plain 20 ms pause; polling an ended stdin would return at once
    // each time and spin.
    const int ready = ppoll(&fd, stdinOpen ? 1 : 0, &timeout, &waitMask);
    // An interrupted wait returns -1 and skips the reading; the loop then prints what the host
    // sent and ends on the flag.
    if (ready > 0 && (fd.revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[kStdinChunk];
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n > 0) {
        pending.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        stdinOpen = false;
        if (!pending.empty()) pending.push_back('\n');  // a last line without LF
      }
      size_t lf;
      // Runs each complete line and keeps the rest: "in 00000001\nmo" carries out the first
      // command and leaves "mo" for the next read.
      while ((lf = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, lf);
        pending.erase(0, lf + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Lines after a quit in the same read are still taken out of pending, but not carried out.
        if (running && !RunCommand(unit, line)) running = false;
      }
      // Tested after the commands, so those from the last read still run before the program ends.
      if (!stdinOpen && options.QuitOnEof) running = false;
    }
    // The argument is evaluated once, before the first pass, so raising printed inside the loop
    // does not disturb the walk.
    for (const auto& line : unit.ReceivedLinesFrom(printed)) {
      PrintHostLine(line);
      ++printed;
    }
    std::fflush(stdout);
  }

  unit.Stop();
  // Asked for again after Stop, so lines that came in since the last round are printed too, ahead
  // of the closing "stopped".
  for (const auto& line : unit.ReceivedLinesFrom(printed)) PrintHostLine(line);
  std::printf("stopped\n");
  std::fflush(stdout);
  return EXIT_SUCCESS;
}
