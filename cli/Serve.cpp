// serve: every unit named on the line of benches, until SIGTERM or Ctrl-C.
// Each unit has the window's link (TCom): exclusive open, the reasons,
// reopening by itself, the silence rule. The publisher reads what the links
// report on its own thread and talks to the broker; commands on outputs/set
// reach a unit only with --allow-set.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "BrokerAddress.h"
#include "Commands.h"
#include "Credentials.h"
#include "LinePublisher.h"
#include "PlainFile.h"
#include "PortNotes.h"
#include "ThreadCom.h"
#include "Units.h"
#include "WaitAny.h"

namespace trelk::cli {

namespace {

// The stop signals, blocked in every thread of serve and read by the one
// that waits for them (a signalfd) rather than taken by a handler in
// whichever thread the kernel picks: under ThreadSanitizer a signal taken
// by a thread that was printing a unit's state was held back and the stop
// lost. What was read is passed on as the handler would (Waker::StopAll).
class StopSignals {
 public:
  StopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
    pthread_sigmask(SIG_BLOCK, &stops, &Before);
    Fd = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
  }
  ~StopSignals() {
    if (Fd >= 0) close(Fd);
    pthread_sigmask(SIG_SETMASK, &Before, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  int Descriptor() const { return Fd; }
  // True when a stop signal came (and is taken).
  bool Came() const {
    signalfd_siginfo info{};
    return Fd >= 0 && read(Fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
  }

 private:
  sigset_t Before;
  int Fd = -1;
};

const char* AllOffFailure(TCom::OutputResult result) {
  switch (result) {
    case TCom::OutputResult::Sent:
      return nullptr;
    case TCom::OutputResult::NotOpen:
      return "the port is not open";
    case TCom::OutputResult::TimedOut:
      return "the line did not take it in time";
    case TCom::OutputResult::Failed:
      break;
  }
  return "the write failed";
}

// The stop, whatever ended serve: no command is carried out from here on;
// every unit a command switched gets the all-off line as its last, and its
// port closes once that line has left; a unit it did not reach is told of
// on standard error and on its outputs topic, and in the exit code.
int StopServe(line::LinePublisher& publisher, std::vector<std::unique_ptr<TCom>>& links,
              const std::vector<std::string>& labels) {
  publisher.StopCommands();
  static constexpr BitLine kAllOff{kBitOff, kBitOff, kBitOff, kBitOff,
                                   kBitOff, kBitOff, kBitOff, kBitOff};
  // Side by side: a unit whose line takes nothing holds up no other's.
  std::vector<TCom::OutputResult> results(links.size(), TCom::OutputResult::Sent);
  {
    const auto finish = [&](size_t i) {
      results[i] = links[i]->Finish(publisher.Switched(i) ? &kAllOff : nullptr, kSentWaitMs);
    };
    std::vector<std::thread> finishing;
    for (size_t i = 0; i < links.size(); ++i) {
      // Refused a thread (a process limit), the unit is finished here, in
      // turn: never left without its all-off.
      try {
        finishing.emplace_back(finish, i);
      } catch (const std::system_error&) {
        finish(i);
      }
    }
    for (std::thread& t : finishing) t.join();
  }
  int code = kExitDone;
  for (size_t i = 0; i < links.size(); ++i) {
    const char* failure = AllOffFailure(results[i]);
    if (failure == nullptr) continue;
    // A unit named by its path: a newline in it forges no journal line.
    EmitError("trelk-io: serve: " + OneLine(labels[i]) +
              ": the all-off line did not reach the unit: " + failure + "\n");
    publisher.AllOffFailed(i, failure);
    code = kExitPortFailed;
  }
  // The last lines' events, the failures, then the bench goes offline.
  publisher.Stop();
  links.clear();
  return code;
}

}  // namespace

int RunServe(const CliOptions& options, Waker& waker) {
  line::LineSetup setup;
  std::string why;
  if (!line::ParseBrokerAddress(options.Broker, setup.Client.Address, why)) {
    EmitError("trelk-io: " + why + "\n");
    return kExitUsage;
  }
  if (!options.CaFile.empty()) {
    if (!setup.Client.Address.Tls) {
      EmitError("trelk-io: --ca needs an mqtts:// broker\n");
      return kExitUsage;
    }
    // A plain file only: the broker library's open of a FIFO would hold
    // its thread, and with it serve's end, for good.
    const int ca = OpenPlainFile(options.CaFile, O_RDONLY, why);
    if (ca < 0) {
      EmitError("trelk-io: cannot read the CA file " + options.CaFile + ": " + why + "\n");
      return kExitUsage;
    }
    close(ca);
    setup.Client.CaFile = options.CaFile;
  }
  if (!options.CredentialsPath.empty()) {
    if (!line::ReadCredentials(options.CredentialsPath, setup.Client.Credentials, why)) {
      EmitError("trelk-io: credentials file " + options.CredentialsPath + ": " + why + "\n");
      return kExitUsage;
    }
    if (line::LoginInTheClear(setup.Client.Address)) {
      EmitError("trelk-io: --credentials: " + std::string(line::kLoginInTheClear) + "\n");
      return kExitUsage;
    }
    setup.Client.HasLogin = true;
  }
  setup.Bench = options.Bench.empty() ? line::HostName() : options.Bench;
  setup.ClientTag = "trelk-io";
  setup.TakeCommands = true;
  setup.AllowSet = options.AllowSet;
  setup.Model = options.Model;
  setup.Note = [](const std::string& text) { EmitError("trelk-io: serve: " + text + "\n"); };
  // The service's journal: each unit's line state as the window's journal
  // has it. The units of an earlier run on this bench are cleared.
  setup.UnitNote = [](const std::string& line) { EmitError(line + "\n"); };
  setup.ClearUnserved = true;

  // Before any thread starts: they all inherit the blocked stop signals.
  StopSignals stops;
  if (stops.Descriptor() < 0) {
    EmitError("trelk-io: serve: cannot set up the stop signals\n");
    return kExitPortFailed;
  }
  std::vector<std::unique_ptr<TCom>> links;
  std::vector<std::string> labels;
  std::vector<line::LineUnit> units;
  for (const UnitRun& unit : UnitRuns(options)) {
    links.push_back(unit.Target.Device.empty()
                        ? std::make_unique<TCom>(false, unit.Target.Port)
                        : std::make_unique<TCom>(false, unit.Target.Device));
    // No operator here to pick a refused port again: serve tries it by itself.
    links.back()->RetryRefusals();
    units.push_back({links.back().get(), unit.Label});
    labels.push_back(unit.Label);
  }
  line::LinePublisher publisher(setup, units);
  if (!publisher.Start(why)) {
    EmitError("trelk-io: serve: " + why + "\n");
    // Nothing was carried out yet: the links close as they are.
    return kExitUsage;
  }
  while (!waker.StopRequested()) {
    line::WaitAny({waker.Fd(), stops.Descriptor()}, kWaitForever);
    if (stops.Came()) Waker::StopAll();
  }
  return StopServe(publisher, links, labels);
}

}  // namespace trelk::cli
