#include "PortNaming.h"
#include "ReconnectBench.h"

#include <cstdio>
#include <time.h>

#include <chrono>
#include <functional>
#include <thread>

#include "Proc.h"
#include "TempDir.h"
#include "SimUnit.h"
#include "StampClock.h"
#include "Ser2net.h"
#include "ThreadCom.h"
#include "PtyPair.h"
#include "net/PortsFile.h"
#include "Stats.h"
#include "Targets.h"

namespace trelk::bench {

namespace {

std::string CaseName(ReconnectCase which) {
  switch (which) {
    case ReconnectCase::AfterUnplug:
      return "after an unplug of the open port";
    case ReconnectCase::LateArrival:
      return "unit plugged in after the start";
    case ReconnectCase::ServerRestart:
      return "ser2net restarted (RFC 2217, loopback)";
  }
  return "";
}

constexpr int kComNo = 1;
constexpr int kSettleWaitMs = 5000;  // for each state the bench waits for
constexpr int kBackWaitMs = 5000;    // far beyond the target: a miss still gives a figure
constexpr int kAwayMs = 300;         // how long the unit stays away
constexpr int kLookEveryUs = 200;    // sleep between looks at the link
constexpr int kUnitPeriodMs = 200;   // the unit's line while the CPU is measured
constexpr char kFirstInputs[] = "10000001";
// Each return brings inputs other than the last, and never all off (the
// link's own state right after an open), so the line seen is a new one.
constexpr const char* kReturnInputs[] = {"10100101", "01011010", "11000011", "00111100"};
// Returns take the patterns in turn, so return 4 uses the first again. Neighbours differ across
// that wrap too, and the first differs from kFirstInputs, which the link may still show.
constexpr size_t kPatterns = sizeof kReturnInputs / sizeof kReturnInputs[0];

// Looks before it checks the time, so a condition that comes true during the last sleep still
// counts, and one that already holds succeeds even with a timeout of 0.
template <typename Condition>
bool WaitUntil(Condition done, int timeoutMs) {
  const SteadyTime end = Now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (Now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(kLookEveryUs));
  }
  return true;
}

// Character b stands for input b: "10000001" asks for inputs 0 and 7 on and the rest off. The
// string needs at least kBitCount characters, as its end is not looked for.
bool Shows(const TCom& link, const char* bits) {
  for (int b = 0; b < kBitCount; ++b) {
    if (link.GetDi(b) != (bits[b] == '1')) return false;
  }
  return true;
}

// An open port is not enough: the inputs must match as well, which proves that a line sent since
// the return was accepted.
bool Normal(const TCom& link, const char* bits) {
  return link.IsPortOpen() && !link.IsLinkDown() && Shows(link, bits);
}

// Any of these causes tells that the link found no usable device. Refused is not among them; the
// ser2net cases wait for that one themselves.
bool NothingThere(FailureCause cause) {
  return cause == FailureCause::NoDevice || cause == FailureCause::AliasGone ||
         cause == FailureCause::NoUart;
}

// Times one return of the device: `plug` brings it back; the all-off line
// is line `linesBefore` + 1 at the unit.
bool TimeReturn(TCom& link, const StampClock& clock, sim::SimUnit& unit, size_t linesBefore,
                const char* bits, const std::function<bool()>& plug, ReconnectRun& run) {
  // Set before the plug, so that the lines after the return carry the new pattern and cannot be
  // taken for the state before it.
  unit.SetInputs(bits);
  const SteadyTime start = Now();
  // The same moment on the clock that the link's stamps are compared with. Both starts are taken
  // before the plug, so the time it takes is part of the figures.
  const int64_t startNs = SteadyNowNs();
  if (!plug()) {
    run.Error = "the unit could not be plugged in";
    return false;
  }
  // Counts from what the unit already had: with 3 lines before, it waits for the 4th. Lines from
  // earlier opens therefore do not end the wait.
  if (!unit.WaitForLines(linesBefore + 1, kBackWaitMs)) {
    run.Error = "no all-off line within " + std::to_string(kBackWaitMs) + " ms of the plug";
    return false;
  }
  // Read when this thread wakes from the wait, so it includes that wake-up. The figure for normal
  // comes from the link's stamp and is free of the polling delay.
  const double openMs = MillisBetween(start, Now());
  if (!WaitUntil([&] { return Normal(link, bits); }, kBackWaitMs)) {
    run.Error = "not normal within " + std::to_string(kBackWaitMs) + " ms of the plug";
    return false;
  }
  // The link's stamp of the accepted line, taken just before GetDi shows it.
  const int64_t acceptedNs = clock.LastStampNs();
  // Both samples are added only once the whole return has succeeded, so the two lists stay equally
  // long and a failed return leaves no half result.
  run.OpenMs.push_back(openMs);
  run.NormalMs.push_back(static_cast<double>(acceptedNs - startNs) / 1e6);
  return true;
}

ReconnectRun AfterUnplug(int returns) {
  ReconnectRun run;
  test::TempDir dir;
  sim::SimUnit unit;
  unit.SetInputs(kFirstInputs);
  if (!dir.Ok() || !unit.Start(dir.path(), kComNo)) {
    run.Error = "the simulated unit did not start";
    return run;
  }
  // Must come before the link is made, because the link looks for its COM port in this directory.
  SetSerialDeviceDir(dir.path().c_str());
  // Declared outside the block below, so that the clock outlives the link that is given it.
  StampClock clock(std::this_thread::get_id());
  {
    TCom link(false, kComNo, clock);
    // The port must be open and working first, or the unplug below would not hit an open port.
    if (!WaitUntil([&] { return Normal(link, kFirstInputs); }, kSettleWaitMs)) {
      run.Error = "the link never showed the unit's first line";
    }
    // TimeReturn's result is not needed here: on failure it fills run.Error, which ends the loop.
    for (int i = 0; i < returns && run.Error.empty(); ++i) {
      unit.Unplug();
      // Let go and looked for again: the link now waits for the device.
      if (!WaitUntil([&] { return NothingThere(link.LastFailure().Cause); }, kSettleWaitMs)) {
        run.Error = "the link did not let the unplugged port go";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kAwayMs));
      // The count is read after the port was let go, so the next line to arrive is the all-off
      // line of the new open.
      TimeReturn(link, clock, unit, unit.ReceivedLines().size(), kReturnInputs[i % kPatterns],
                 [&] { return unit.Plug(); }, run);
    }
  }
  // The link is gone by now: the block above ended it before the unit and the directory setting
  // go.
  unit.Stop();
  SetSerialDeviceDir(nullptr);
  return run;
}

ReconnectRun LateArrival(int returns) {
  ReconnectRun run;
  for (int i = 0; i < returns && run.Error.empty(); ++i) {
    // A new directory each time: no alias of it was ever seen.
    test::TempDir dir;
    if (!dir.Ok()) {
      run.Error = "cannot make a directory";
      break;
    }
    // Set again for each return, since the directory is a new one every time.
    SetSerialDeviceDir(dir.path().c_str());
    StampClock clock(std::this_thread::get_id());
    // Only made here, not started: its Start is the plug that TimeReturn times.
    sim::SimUnit unit;
    {
      TCom link(false, kComNo, clock);
      // The state is checked along with the cause, so that timing starts from a link that has
      // really failed and not from one still at its first attempt.
      if (!WaitUntil([&] { return link.CurrentState() == kStateFailed &&
                                  NothingThere(link.LastFailure().Cause); },
                     kSettleWaitMs)) {
        run.Error = "the link did not fail for want of a device";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kAwayMs));
      // The unit is new and has received nothing, so the all-off line is its first.
      TimeReturn(link, clock, unit, 0, kReturnInputs[i % kPatterns],
                 [&] { return unit.Start(dir.path(), kComNo); }, run);
    }
    unit.Stop();
  }
  SetSerialDeviceDir(nullptr);
  return run;
}

// Brings up the unit on a pty behind ser2net and maps COM n to it.
bool NetworkUnit(const test::TempDir& dir, sim::SimUnit& unit, test::Ser2net& server) {
  // The order matters: ser2net is started on the unit's alias, and the mapping needs the server's
  // address. A false return can leave part of this in place, so the caller runs NetworkDone then
  // too.
  unit.SetInputs(kFirstInputs);
  if (!dir.Ok() || !unit.Start(dir.path(), kComNo)) return false;
  SetSerialDeviceDir(dir.path().c_str());
  if (!server.Start(unit.AliasPath())) return false;
  net::SetPortMappings({{kComNo, server.Address(), "bench", 1}});
  return true;
}

// To be called once the link is gone. It undoes the settings whether or not NetworkUnit got as far
// as making them; the server stays with the caller.
void NetworkDone(sim::SimUnit& unit) {
  unit.Stop();
  net::SetPortMappings({});
  SetSerialDeviceDir(nullptr);
}

// Timed from the call that starts ser2net again (its start-up included) to
// the all-off line and the first line accepted.
ReconnectRun ServerRestart(int returns) {
  ReconnectRun run;
  test::TempDir dir;
  sim::SimUnit unit;
  test::Ser2net server;
  if (!NetworkUnit(dir, unit, server)) {
    run.Error = "the unit or ser2net did not start";
    NetworkDone(unit);
    return run;
  }
  StampClock clock(std::this_thread::get_id());
  {
    TCom link(false, kComNo, clock);
    if (!WaitUntil([&] { return Normal(link, kFirstInputs); }, kSettleWaitMs)) {
      run.Error = "the link never showed the unit's first line";
    }
    for (int i = 0; i < returns && run.Error.empty(); ++i) {
      // Only the server goes; the unit keeps running on its pseudo-terminal, so what is timed is
      // the way back through ser2net.
      server.Kill();
      // A refused connection shows that the link has dropped the old one and has already tried
      // again in vain.
      if (!WaitUntil([&] { return link.LastFailure().Cause == FailureCause::Refused; },
                     kSettleWaitMs)) {
        run.Error = "the link did not notice the server had gone";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kAwayMs));
      TimeReturn(link, clock, unit, unit.ReceivedLines().size(), kReturnInputs[i % kPatterns],
                 [&] { return server.Restart(); }, run);
    }
  }
  NetworkDone(unit);
  return run;
}

// The link thread's share of one core over `seconds`: the process's CPU
// time less this thread's, which plays the unit (a line every 200 ms on the
// pty's master, while connected) and otherwise sleeps. The process holds
// nothing else that runs. Its wake-ups a line beside it: what a line costs
// the machine besides the microseconds (a wake-up of a core that slept).
struct LinkLoad {
  double Percent = 0;
  double WakeUpsPerLine = 0;
};
LinkLoad LinkCpuPercent(int seconds, test::PtyPair* unit) {
  const OtherThreadsCpu cpu;
  const int64_t sleeps = OtherThreadsSleeps();
  int lines = 0;
  const SteadyTime end = Now() + std::chrono::seconds(seconds);
  while (Now() < end) {
    if (unit != nullptr && unit->Send(std::string(kFirstInputs) + "\r\n")) ++lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(kUnitPeriodMs));
  }
  LinkLoad load;
  load.Percent = cpu.Percent();
  if (lines > 0) load.WakeUpsPerLine = static_cast<double>(OtherThreadsSleeps() - sleeps) / lines;
  return load;
}

}  // namespace

ReconnectRun MeasureReconnect(ReconnectCase which, int returns) {
  switch (which) {
    case ReconnectCase::AfterUnplug: return AfterUnplug(returns);
    case ReconnectCase::LateArrival: return LateArrival(returns);
    case ReconnectCase::ServerRestart: return ServerRestart(returns);
  }
  return {};
}

NetCpuRun MeasureNetCpu(int seconds) {
  NetCpuRun run;
  test::TempDir dir;
  test::PtyPair unit;  // played by this thread: no simulator thread in the figure
  test::Ser2net server;
  if (!dir.Ok() || !(unit.Open() && unit.Publish(dir.path(), "COM" + std::to_string(kComNo))) ||
      !server.Start(dir.path() + "/COM" + std::to_string(kComNo))) {
    run.Error = "the unit or ser2net did not start";
    return run;
  }
  net::SetPortMappings({{kComNo, server.Address(), "bench", 1}});
  {
    TCom link(false, kComNo);
    const SteadyTime end = Now() + std::chrono::milliseconds(kSettleWaitMs);
    while (!Normal(link, kFirstInputs) && Now() < end) {
      unit.Send(std::string(kFirstInputs) + "\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(kUnitPeriodMs));
    }
    if (!Normal(link, kFirstInputs)) {
      run.Error = "the link never showed the unit's first line";
    } else {
      const LinkLoad connected = LinkCpuPercent(seconds, &unit);
      run.ConnectedPercent = connected.Percent;
      run.ConnectedWakeUps = connected.WakeUpsPerLine;
      server.Kill();
      if (!WaitUntil([&] { return link.LastFailure().Cause == FailureCause::Refused; },
                     kSettleWaitMs)) {
        run.Error = "the link did not notice the server had gone";
      } else {
        run.DownPercent = LinkCpuPercent(seconds, nullptr).Percent;
      }
    }
  }
  net::SetPortMappings({});
  if (!run.Error.empty()) return run;
  // The same unit with the link on its pseudo-terminal (the server is gone).
  SetSerialDeviceDir(dir.path().c_str());
  {
    TCom link(false, kComNo);
    const SteadyTime end = Now() + std::chrono::milliseconds(kSettleWaitMs);
    while (!Normal(link, kFirstInputs) && Now() < end) {
      unit.Send(std::string(kFirstInputs) + "\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(kUnitPeriodMs));
    }
    if (!Normal(link, kFirstInputs)) {
      run.Error = "the link never showed the unit's first line on its pty";
    } else {
      const LinkLoad pty = LinkCpuPercent(seconds, &unit);
      run.PtyPercent = pty.Percent;
      run.PtyWakeUps = pty.WakeUpsPerLine;
    }
  }
  SetSerialDeviceDir(nullptr);
  return run;
}

Rows ReconnectRows(ReconnectCase which, const Plan& plan, int returns) {
  const std::string name = CaseName(which);
  Row median("Device back → normal again (first line accepted), " + name + ", median", "ms");
  median.Target = kReconnectMs;
  Row worst("Device back → normal again (first line accepted), " + name + ", max", "ms");
  worst.Target = kReconnectMs;
  Row open("Device back → port open again (all-off line at the unit), " + name + ", median",
           "ms");
  open.HasTarget = false;
  for (int r = 0; r < plan.Runs; ++r) {
    const double load = LoadAverage();
    const ReconnectRun run = MeasureReconnect(which, returns);
    // One failed run makes all three rows invalid and its samples are dropped, but the remaining
    // runs still go ahead and are printed.
    if (!run.Error.empty()) {
      median.Valid = worst.Valid = open.Valid = false;
      median.Note = run.Error;
      std::fprintf(stderr, "  run %d: %s\n", r + 1, run.Error.c_str());
      continue;
    }
    // Each run adds one median and one maximum over its returns, not the single samples.
    const Summary normal = Summarize(run.NormalMs);
    median.Runs.push_back(normal.Median);
    worst.Runs.push_back(normal.Max);
    open.Runs.push_back(Median(run.OpenMs));
    std::string each;
    // Cut to five characters, not rounded: 12.345678 is printed as 12.34 and 123.456789 as 123.4.
    for (double v : run.NormalMs) each += " " + std::to_string(v).substr(0, 5);
    std::fprintf(stderr, "  run %d: normal after%s ms; open after median %.2f ms (load %.2f)\n",
                 r + 1, each.c_str(), Median(run.OpenMs), load);
  }
  return {median, worst, open};
}

Rows NetworkCpuRows(const Plan& plan, int windowSeconds) {
  Row connected("CPU of the link thread, COM n on ser2net, connected", "%");
  connected.Target = kCpuPercent;
  Row connectedWakeUps("Wake-ups of the link thread a line of the unit, COM n on ser2net", "");
  connectedWakeUps.HasTarget = false;
  Row pty("CPU of the link thread, COM n on the unit's pty", "%");
  pty.Target = kCpuPercent;
  Row ptyWakeUps("Wake-ups of the link thread a line of the unit, COM n on the unit's pty", "");
  ptyWakeUps.HasTarget = false;
  Row down("CPU of the link thread, COM n on ser2net, server down (tries every 500 ms)", "%");
  down.Target = kCpuPercent;
  for (int r = 0; r < plan.Runs; ++r) {
    const NetCpuRun run = MeasureNetCpu(windowSeconds);
    if (!run.Error.empty()) {
      connected.Valid = down.Valid = connectedWakeUps.Valid = pty.Valid = ptyWakeUps.Valid = false;
      connected.Note = run.Error;
      std::fprintf(stderr, "  run %d: %s\n", r + 1, run.Error.c_str());
      continue;
    }
    connected.Runs.push_back(run.ConnectedPercent);
    down.Runs.push_back(run.DownPercent);
    connectedWakeUps.Runs.push_back(run.ConnectedWakeUps);
    pty.Runs.push_back(run.PtyPercent);
    ptyWakeUps.Runs.push_back(run.PtyWakeUps);
    std::fprintf(stderr,
                 "  run %d: connected %.3f %% (%.2f wake-ups a line), server down %.3f %%, "
                 "pty %.3f %% (%.2f wake-ups a line)\n",
                 r + 1, run.ConnectedPercent, run.ConnectedWakeUps, run.DownPercent,
                 run.PtyPercent, run.PtyWakeUps);
  }
  return {connected, connectedWakeUps, down, pty, ptyWakeUps};
}

}  // namespace trelk::bench
