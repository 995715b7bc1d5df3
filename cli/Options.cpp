#include "Options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

#include "LineGatherer.h"
#include "Pattern.h"  // kMaxPatternMs
#include "PortNaming.h"

namespace trelk::cli {

namespace {

constexpr int kMaxTimeoutMs = 86'400'000;   // a day: anything longer is a typo
constexpr int kMaxSettleMs = 60'000;
constexpr int64_t kMaxCount = 1'000'000'000;
constexpr double kMaxDurationS = 86'400.0 * 365;
constexpr int kDefaultPairCount = 4;

struct CommandNameEntry {
  Command Cmd;
  const char* Name;
};
constexpr CommandNameEntry kCommands[] = {
    {Command::Ports, "ports"},       {Command::Get, "get"},      {Command::Watch, "watch"},
    {Command::Set, "set"},           {Command::Selftest, "selftest"},
    {Command::Record, "record"},     {Command::Pulse, "pulse"},  {Command::Blink, "blink"},
    {Command::Pattern, "pattern"},
};

// The commands an option belongs to, as a set of bits; 0 for the global ones.
using CommandSet = unsigned;
constexpr CommandSet Of(Command cmd) { return 1u << static_cast<unsigned>(cmd); }
constexpr CommandSet kGlobal = 0;

struct OptionEntry {
  const char* Name;
  CommandSet Owners;
  bool TakesValue;
};
constexpr OptionEntry kOptions[] = {
    {"--port", kGlobal, true},
    {"--device", kGlobal, true},
    {"--json", kGlobal, false},
    {"--help", kGlobal, false},
    {"--version", kGlobal, false},
    {"--timeout", Of(Command::Get), true},
    {"--count", Of(Command::Watch) | Of(Command::Record) | Of(Command::Blink), true},
    {"--duration", Of(Command::Watch) | Of(Command::Record), true},
    {"--timestamps", Of(Command::Watch) | Of(Command::Record), true},
    {"--format", Of(Command::Record), true},
    {"--output", Of(Command::Record), true},
    {"--ms", Of(Command::Pulse), true},
    {"--period", Of(Command::Blink), true},
    {"--from", Of(Command::Pulse) | Of(Command::Blink) | Of(Command::Pattern), true},
    {"--pairs", Of(Command::Selftest), true},
    {"--in-port", Of(Command::Selftest), true},
    {"--in-device", Of(Command::Selftest), true},
    {"--settle", Of(Command::Selftest), true},
    {"--report", Of(Command::Selftest), true},
    {"--junit", Of(Command::Selftest), true},
};

// "watch and record"
std::string OwnerNames(CommandSet owners) {
  std::vector<std::string> names;
  for (const auto& entry : kCommands) {
    if ((owners & Of(entry.Cmd)) != 0) names.push_back(entry.Name);
  }
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

struct NamedTimeStyle {
  const char* Name;
  TimeStyle Style;
};
constexpr NamedTimeStyle kTimeStyles[] = {
    {"iso", TimeStyle::Iso}, {"epoch", TimeStyle::Epoch}, {"relative", TimeStyle::Relative}};

struct NamedFormat {
  const char* Name;
  RecordFormat Format;
};
constexpr NamedFormat kFormats[] = {{"text", RecordFormat::Text},
                                    {"csv", RecordFormat::Csv},
                                    {"jsonl", RecordFormat::Jsonl},
                                    {"vcd", RecordFormat::Vcd}};

bool FindTimeStyle(const std::string& name, TimeStyle& style) {
  for (const auto& entry : kTimeStyles) {
    if (name == entry.Name) {
      style = entry.Style;
      return true;
    }
  }
  return false;
}

bool FindFormat(const std::string& name, RecordFormat& format) {
  for (const auto& entry : kFormats) {
    if (name == entry.Name) {
      format = entry.Format;
      return true;
    }
  }
  return false;
}

const OptionEntry* FindOption(const std::string& name) {
  for (const auto& entry : kOptions) {
    if (name == entry.Name) return &entry;
  }
  return nullptr;
}

bool FindCommand(const std::string& word, Command& cmd) {
  for (const auto& entry : kCommands) {
    if (word == entry.Name) {
      cmd = entry.Cmd;
      return true;
    }
  }
  return false;
}

// A whole decimal number in [low, high], nothing else (no sign games, no
// trailing text, no hex).
bool ParseWhole(const std::string& text, int64_t low, int64_t high, int64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  errno = 0;
  const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
  if (errno != 0 || parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

bool ParseIntIn(const std::string& text, int low, int high, int& value) {
  int64_t v = 0;
  if (!ParseWhole(text, low, high, v)) return false;
  value = static_cast<int>(v);
  return true;
}

// Seconds, whole or with a decimal fraction ("2", "0.5"), > 0.
bool ParseSeconds(const std::string& text, int64_t& ms) {
  if (text.empty()) return false;
  bool dot = false;
  bool digit = false;
  for (char c : text) {
    if (c == '.') {
      if (dot) return false;
      dot = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      return false;
    }
  }
  if (!digit) return false;
  const double s = std::strtod(text.c_str(), nullptr);
  if (!(s > 0.0) || s > kMaxDurationS) return false;
  ms = static_cast<int64_t>(std::llround(s * 1000.0));
  return ms > 0;
}

bool IsBits(const std::string& text) {
  if (text.size() != static_cast<size_t>(kBitCount)) return false;
  for (char c : text) {
    if (c != '0' && c != '1') return false;
  }
  return true;
}

ParseResult Bad(std::string message) {
  ParseResult r;
  r.Outcome = ParseOutcome::Usage;
  r.Message = std::move(message);
  return r;
}

std::string PortRange() {
  return std::to_string(kFirstComPort) + ".." + std::to_string(kLastComPort);
}

// "1,2,5": COM numbers, each once; false with a message naming what was wrong.
bool ParsePortList(const std::string& text, std::vector<int>& ports, std::string& message) {
  ports.clear();
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos
                                                                           : comma - start);
    int port = 0;
    if (!ParseIntIn(item, kFirstComPort, kLastComPort, port)) {
      message = "bad value for --port: \"" + text + "\" (COM port " + PortRange() +
                ", or several as 1,2,5)";
      return false;
    }
    for (const int before : ports) {
      if (before == port) {
        message = "COM" + std::to_string(port) + " is named twice in --port";
        return false;
      }
    }
    ports.push_back(port);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// The commands that switch outputs drive one unit only: a pattern or a set
// sent to several units at once would need its own safe-state story per unit.
bool OneUnitOnly(Command cmd) {
  return cmd == Command::Set || cmd == Command::Pulse || cmd == Command::Blink ||
         cmd == Command::Pattern;
}

}  // namespace

size_t UnitCount(const CliOptions& options) {
  return std::max<size_t>({size_t{1}, options.Ports.size(), options.Devices.size()});
}

const char* CommandName(Command cmd) {
  for (const auto& entry : kCommands) {
    if (entry.Cmd == cmd) return entry.Name;
  }
  return "";
}

std::vector<ChannelPair> DefaultPairs() {
  std::vector<ChannelPair> pairs;
  for (int c = 1; c <= kDefaultPairCount; ++c) pairs.push_back({c, c});
  return pairs;
}

// A device that is written as a network address must be a whole one: a
// malformed address is bad usage, never looked for as a file.
bool NetworkAddressOk(const std::string& value, const std::string& bad, std::string& message) {
  const PortResolution where = ResolveDevice(value.c_str());
  if (where.Kind != PortKind::Network || where.Present) return true;
  message = bad + " (" + where.AddressError + ")";
  return false;
}

bool ParsePairs(const std::string& text, std::vector<ChannelPair>& pairs, std::string& message) {
  pairs.clear();
  std::set<int> outputs;
  std::set<int> inputs;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos
                                                                           : comma - start);
    const size_t colon = item.find(':');
    ChannelPair pair;
    if (colon == std::string::npos ||
        !ParseIntIn(item.substr(0, colon), 1, kBitCount, pair.Output) ||
        !ParseIntIn(item.substr(colon + 1), 1, kBitCount, pair.Input)) {
      message = "bad pair \"" + item + "\" in --pairs: OUTPUT:INPUT, each channel 1.." +
                std::to_string(kBitCount);
      return false;
    }
    if (!outputs.insert(pair.Output).second) {
      message = "output " + std::to_string(pair.Output) + " is paired twice in --pairs";
      return false;
    }
    if (!inputs.insert(pair.Input).second) {
      message = "input " + std::to_string(pair.Input) + " is paired twice in --pairs";
      return false;
    }
    pairs.push_back(pair);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

ParseResult ParseArgs(const std::vector<std::string>& args) {
  ParseResult result;
  CliOptions& o = result.Options;
  bool portGiven = false;
  bool inPortGiven = false;
  bool pairsGiven = false;
  std::vector<std::string> operands;
  std::vector<const OptionEntry*> seen;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0 || arg == "--") {
      if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
        return Bad("unknown option " + arg);
      }
      if (arg != "--") operands.push_back(arg);
      continue;
    }
    // --name=value or --name value
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const OptionEntry* option = FindOption(name);
    if (option == nullptr) return Bad("unknown option " + name);
    // --device may come again: each names one more unit.
    for (const OptionEntry* before : seen) {
      if (before == option && name != "--device") return Bad(name + " given twice");
    }
    seen.push_back(option);
    std::string value;
    if (option->TakesValue) {
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return Bad(name + " needs a value");
      }
    } else if (eq != std::string::npos) {
      return Bad(name + " takes no value");
    }

    const std::string bad = "bad value for " + name + ": \"" + value + "\"";
    if (name == "--help") {
      result.Outcome = ParseOutcome::Help;
      return result;
    } else if (name == "--version") {
      result.Outcome = ParseOutcome::Version;
      return result;
    } else if (name == "--json") {
      o.Json = true;
    } else if (name == "--port") {
      if (std::string message; !ParsePortList(value, o.Ports, message)) return Bad(message);
      o.Port = o.Ports.front();
      portGiven = true;
    } else if (name == "--device") {
      if (value.empty()) return Bad(bad + " (a device path)");
      if (std::string message; !NetworkAddressOk(value, bad, message)) return Bad(message);
      for (const std::string& before : o.Devices) {
        if (before == value) return Bad("--device " + value + " given twice");
      }
      if (o.Devices.size() == kMaxUnits) {
        return Bad("--device given more than " + std::to_string(kMaxUnits) + " times");
      }
      o.Devices.push_back(value);
      o.Device = o.Devices.front();
    } else if (name == "--timeout") {
      if (!ParseIntIn(value, 1, kMaxTimeoutMs, o.TimeoutMs)) {
        return Bad(bad + " (milliseconds, 1.." + std::to_string(kMaxTimeoutMs) + ")");
      }
    } else if (name == "--count") {
      if (!ParseWhole(value, 1, kMaxCount, o.Count)) return Bad(bad + " (a count of 1 or more)");
    } else if (name == "--duration") {
      if (!ParseSeconds(value, o.DurationMs)) return Bad(bad + " (seconds, more than 0)");
    } else if (name == "--timestamps") {
      if (!FindTimeStyle(value, o.Times)) return Bad(bad + " (iso, epoch or relative)");
      o.TimesGiven = true;
    } else if (name == "--format") {
      if (!FindFormat(value, o.Format)) return Bad(bad + " (text, csv, jsonl or vcd)");
    } else if (name == "--output") {
      if (value.empty()) return Bad(bad + " (a file path)");
      o.OutputPath = value;
    } else if (name == "--ms") {
      if (!ParseWhole(value, 1, kMaxPatternMs, o.PulseMs)) {
        return Bad(bad + " (milliseconds, 1.." + std::to_string(kMaxPatternMs) + ")");
      }
    } else if (name == "--period") {
      if (!ParseWhole(value, kMinBlinkPeriodMs, kMaxPatternMs, o.PeriodMs)) {
        return Bad(bad + " (milliseconds, " + std::to_string(kMinBlinkPeriodMs) + ".." +
                   std::to_string(kMaxPatternMs) + ")");
      }
    } else if (name == "--from") {
      if (!IsBits(value)) return Bad(bad + " (eight 0/1, output 1 first)");
      o.FromBits = value;
    } else if (name == "--report" || name == "--junit") {
      if (value.empty()) return Bad(bad + " (a file path)");
      (name == "--report" ? o.ReportPath : o.JunitPath) = value;
    } else if (name == "--pairs") {
      std::string message;
      if (!ParsePairs(value, o.Pairs, message)) return Bad(message);
      pairsGiven = true;
    } else if (name == "--in-port") {
      if (!ParseIntIn(value, kFirstComPort, kLastComPort, o.InPort)) {
        return Bad(bad + " (COM port " + PortRange() + ")");
      }
      inPortGiven = true;
    } else if (name == "--in-device") {
      if (value.empty()) return Bad(bad + " (a device path)");
      if (std::string message; !NetworkAddressOk(value, bad, message)) return Bad(message);
      o.InDevice = value;
    } else if (name == "--settle") {
      if (!ParseIntIn(value, 1, kMaxSettleMs, o.SettleMs)) {
        return Bad(bad + " (milliseconds, 1.." + std::to_string(kMaxSettleMs) + ")");
      }
    }
  }

  if (operands.empty()) {
    return Bad("no command given (ports, get, watch, record, set, pulse, blink, pattern, "
               "selftest)");
  }
  if (!FindCommand(operands[0], o.Cmd)) return Bad("unknown command \"" + operands[0] + "\"");
  const bool takesOperand = o.Cmd == Command::Set || o.Cmd == Command::Pulse ||
                           o.Cmd == Command::Blink || o.Cmd == Command::Pattern;
  const size_t wantOperands = takesOperand ? 2 : 1;
  if (o.Cmd == Command::Set && operands.size() < 2) {
    return Bad("set needs BITS: eight 0/1, output 1 first");
  }
  if ((o.Cmd == Command::Pulse || o.Cmd == Command::Blink) && operands.size() < 2) {
    return Bad(std::string(CommandName(o.Cmd)) + " needs the output N, 1.." +
               std::to_string(kBitCount));
  }
  if (o.Cmd == Command::Pattern && operands.size() < 2) return Bad("pattern needs FILE");
  if (operands.size() > wantOperands) {
    return Bad("unexpected argument \"" + operands[wantOperands] + "\"");
  }
  if (o.Cmd == Command::Set) {
    if (!IsBits(operands[1])) {
      return Bad("bad BITS \"" + operands[1] + "\": eight 0/1, output 1 first");
    }
    o.Bits = operands[1];
  }

  if (o.Cmd == Command::Pulse || o.Cmd == Command::Blink) {
    if (!ParseIntIn(operands[1], 1, kBitCount, o.Channel)) {
      return Bad("bad output \"" + operands[1] + "\": 1.." + std::to_string(kBitCount));
    }
  }
  if (o.Cmd == Command::Pattern) o.PatternPath = operands[1];
  const auto given = [&](const char* name) {
    for (const OptionEntry* option : seen) {
      if (std::string(option->Name) == name) return true;
    }
    return false;
  };
  if (o.Cmd == Command::Pulse && !given("--ms")) return Bad("pulse needs --ms MS");
  if (o.Cmd == Command::Blink && !given("--period")) return Bad("blink needs --period MS");

  for (const OptionEntry* option : seen) {
    if (option->Owners != kGlobal && (option->Owners & Of(o.Cmd)) == 0) {
      return Bad(std::string(option->Name) + " belongs to " + OwnerNames(option->Owners) +
                 ", not to " + CommandName(o.Cmd));
    }
  }
  if (portGiven && !o.Device.empty()) return Bad("give --port or --device, not both");
  if (UnitCount(o) > 1 && OneUnitOnly(o.Cmd)) {
    return Bad(std::string(CommandName(o.Cmd)) +
               " drives one unit: give one --port or --device (several units are for get, "
               "watch, record and selftest)");
  }
  if (UnitCount(o) > 1 && (inPortGiven || !o.InDevice.empty())) {
    return Bad("--in-port/--in-device read one input unit for one output unit: give one "
               "--port or --device with them");
  }
  if (inPortGiven && !o.InDevice.empty()) return Bad("give --in-port or --in-device, not both");
  if (o.Cmd == Command::Selftest) {
    if (!pairsGiven) o.Pairs = DefaultPairs();
    const bool sameDevice = !o.InDevice.empty() && o.InDevice == o.Device;
    const bool samePort = inPortGiven && o.Device.empty() && o.InPort == o.Port;
    if (sameDevice || samePort) {
      return Bad("the input unit is the output unit: leave --in-port/--in-device out");
    }
  }
  result.Outcome = ParseOutcome::Run;
  return result;
}

const char* UsageText() {
  return R"(Usage: trelk-io [--port N[,N...] | --device PATH...] [--json] COMMAND [ARGS]

Reads and switches the digital I/O unit on a serial line, from a shell.

Options:
  --port N        the unit on COM N, 1..20, as in trelk-check (default 1)
  --device PATH   the unit on this serial device instead, or on a network
                  serial server: rfc2217://HOST:PORT or tcp://HOST:PORT
                  (IPv6 in brackets: rfc2217://[::1]:3001)
  --port N,N,...  several units at once for get, watch, record and
  --device PATH --device PATH ...
                  selftest: each on its own port, all in parallel; every
                  line names its port; one unit failing does not stop the
                  others; the exit code is the highest of the units' codes
  --json          JSON on standard output: one object, one per line for watch
  --help          this text
  --version       the version

Commands:
  ports           COM1..COM20: device, the kernel's device it leads to,
                  present, what it is, who holds it; the udev rules that make
                  COM aliases; a udev alias line for each USB adapter found;
                  a COM N of the ports file with its address and whether it
                  answers, and every refused line of the ports file
  get [--timeout MS]
                  waits up to MS (default 1000) for the unit's next valid line
                  and prints its eight inputs, input 1 first; sends nothing
  watch [--count N] [--duration S]
                  prints a time-stamped line for the first valid line, each
                  change of the inputs, and each change of the line between
                  normal and down (down after 1000 ms without a valid line);
                  ends after N lines, S seconds or on Ctrl-C; sends nothing.
                  --timestamps iso|epoch|relative: the time as ISO 8601 with
                  milliseconds, microseconds since the Unix epoch, or seconds
                  since the watch began
  record [--format text|csv|jsonl|vcd] [--output FILE] [--count N]
         [--duration S] [--timestamps iso|epoch|relative]
                  writes one event per input edge (time, channel, level and
                  the time since that channel's previous edge) and one per
                  change of the line (normal, down, failed, with the reason):
                  text, CSV with a header (RFC 4180), JSON Lines, or a value
                  change dump (IEEE 1364) for waveform viewers; to FILE or
                  standard output. Ends after N edges, S seconds or on Ctrl-C;
                  sends nothing
  set BITS        sends one output line (eight 0/1, output 1 first) and
                  nothing else: no all-off line first
  pulse N --ms MS [--from BITS]
                  switches output N on for MS milliseconds
  blink N --period MS [--count K] [--from BITS]
                  switches output N on for half of each period and off for
                  the other half, K times (default: until Ctrl-C)
  pattern FILE [--from BITS]
                  sends the steps of FILE, one a line: BITS and how long it
                  holds in ms; BITS are eight of 0, 1 or x (x: as the step
                  before left it), e.g. "1xxxxxxx 100". '#' starts a comment
                  Patterns start from the outputs given by --from (the unit
                  does not report its outputs; default all off), change only
                  the outputs they name, send each line at its time from the
                  start, and leave every output off at the end, on Ctrl-C,
                  SIGTERM or a hang-up (then exit code 1; a blink without a
                  count: 0)
  selftest [--pairs O:I,...] [--in-port N | --in-device PATH] [--settle MS]
                  for a unit on a loopback harness (output O wired to input I;
                  default 1:1,2:2,3:3,4:4). With --in-port/--in-device the
                  inputs are read from a second unit. Switches all outputs off
                  and notes the inputs; then switches each paired output on
                  alone: its input must come on, the other paired inputs must
                  stay off and the unpaired inputs must keep the value they had
                  with all outputs off, within MS (default 300; when no line
                  came within MS, the first line after MS counts); then the
                  output goes off and every input must return. Prints a table
                  and PASS or FAIL; leaves every output off, also when
                  interrupted. --report FILE.json and --junit FILE.xml write
                  the run as a JSON report and as JUnit XML (one test case
                  per pair, the unit's port, device and USB IDs, the time and
                  this tool's version), also for a run cut short.

Exit codes:
  0   done, check passed (watch: also when interrupted)
  1   the check failed (selftest), or was interrupted before its end
  2   the port failed: the reason on standard error
  3   no valid line from the unit in time (get: also when interrupted first)
  64  bad usage; nothing was sent

COM N is the alias COM<N> when it is there. A COM<N> that a udev rule makes
names that rule's adapter only: while it is unplugged, COM N names no device.
Otherwise COM N is ttyS<N-1> when a UART answers there.

The environment variable TRELK_DEVICE_DIR points COM N at another directory
than /dev, and TRELK_UDEV_RULES_DIRS names the udev rules directories
(colon-separated), as for trelk-check. The ports file maps COM N to a
network address, as for trelk-check: /etc/trelk-check/ports.conf, then
$XDG_CONFIG_HOME/trelk-check/ports.conf, lines "COM3 = rfc2217://HOST:PORT".
)";
}

}  // namespace trelk::cli
