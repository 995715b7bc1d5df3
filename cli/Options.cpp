/*
 * Turns the argument words into a CliOptions, or into a usage message at the first thing wrong.
 * ParseArgs reads the words left to right, looks each option up in kOptionRows and lets that row's
 * Take function check and store the value at once, while plain words are set aside as operands.
 * Only after the last word does it look up the command in kCommandRows, since options may come
 * before it, and then check the operand, the required option, which options belong to the command,
 * and finally the rules between options. Those last checks rely on the values already stored and
 * on the list of options seen.
 */
#include "Options.h"
#include "OptionTable.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

#include "LineGatherer.h"
#include "Pattern.h"  // kMaxPatternMs
#include "PortNaming.h"
#ifdef TRELK_WITH_LINE
#include "BrokerAddress.h"
#endif

namespace trelk::cli {

namespace {

// Like the settle limit below, this fits an int, which is what lets TakeIntMs narrow its parsed
// value without loss.
constexpr int kMaxTimeoutMs = 86'400'000;   // a day: anything longer is a typo
constexpr int kMaxSettleMs = 60'000;
constexpr int64_t kMaxCount = 1'000'000'000;
// In seconds this is 31,536,000 and fits an int, but in milliseconds it is 31,536,000,000 and does
// not, so durations are held as int64_t.
constexpr int64_t kMaxDurationS = 86'400 * 365;  // a year
constexpr int kDefaultPairCount = 4;

struct NamedTimeStyle {
  const char* Name;
  TimeStyle Style;
};
// Names match exactly, case included. The same words are written out again in TakeTimestamps'
// message and in the --timestamps row, so a new style has to be added there as well.
constexpr NamedTimeStyle kTimeStyles[] = {
    {"iso", TimeStyle::Iso}, {"epoch", TimeStyle::Epoch}, {"relative", TimeStyle::Relative}};

struct NamedFormat {
  const char* Name;
  RecordFormat Format;
};
// TakeFormat's message and the --format row repeat these names by hand; keep the three in step.
constexpr NamedFormat kFormats[] = {{"text", RecordFormat::Text},
                                    {"csv", RecordFormat::Csv},
                                    {"jsonl", RecordFormat::Jsonl},
                                    {"vcd", RecordFormat::Vcd}};

// Leaves style untouched when no name matches, so the default stays in place after a refusal.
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

// A whole decimal number in [low, high], nothing else (no sign games, no
// trailing text, no hex).
bool ParseWhole(const std::string& text, int64_t low, int64_t high, int64_t& value) {
  // Eighteen digits at most is 999,999,999,999,999,999, which fits in 64 bits, so strtoll cannot
  // overflow below. Leading zeros count toward the eighteen but are otherwise accepted: "007" is
  // 7. The empty text has to be refused here because the digit loop would let it through.
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    // strtoll itself would skip leading spaces, take a sign and stop quietly at trailing text;
    // this loop rules all of that out beforehand.
    if (c < '0' || c > '9') return false;
  }
  // strtoll sets errno on failure but does not clear it on success, so a stale value from an
  // earlier call would look like an error.
  errno = 0;
  const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
  if (errno != 0 || parsed < low || parsed > high) return false;
  // Written only once the number has passed every test; callers pass an option's field directly
  // and count on it keeping its value after a refusal.
  value = parsed;
  return true;
}

bool ParseIntIn(const std::string& text, int low, int high, int& value) {
  int64_t v = 0;
  if (!ParseWhole(text, low, high, v)) return false;
  // Both bounds are ints and the value lies between them, so the narrowing is exact.
  value = static_cast<int>(v);
  return true;
}

// Seconds, whole or with a decimal fraction ("2", "0.5"), > 0.
bool ParseSeconds(const std::string& text, int64_t& ms) {
  if (text.empty()) return false;
  bool dot = false;
  bool digit = false;
  // strtod also reads signs, exponents, hex, "inf" and "nan". Letting through only digits and one
  // dot keeps all of these out, so "1e3" and "-1" are refused.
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
  // Catches a lone ".", which passes the loop but holds no number.
  if (!digit) return false;
  const double s = std::strtod(text.c_str(), nullptr);
  // Zero is refused here, and so is a string of digits long enough to become infinity, by the
  // upper limit.
  if (!(s > 0.0) || s > static_cast<double>(kMaxDurationS)) return false;
  // Rounds to the nearest millisecond: "0.5" gives 500. A positive value may still round to
  // nothing, as "0.0004" does (0.4 becomes 0), which is why the result is tested once more.
  ms = static_cast<int64_t>(std::llround(s * 1000.0));
  return ms > 0;
}

// The length must match exactly, so a short or long line is refused rather than padded or cut. The
// letter x that pattern files allow is not accepted here.
bool IsBits(const std::string& text) {
  if (text.size() != static_cast<size_t>(kBitCount)) return false;
  for (char c : text) {
    if (c != '0' && c != '1') return false;
  }
  return true;
}

// Starts from a fresh ParseResult, so whatever options were stored before the error do not reach
// the caller.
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
  // Replaces rather than extends the list. After a failure it may hold the items read so far,
  // which does not matter to ParseArgs because Bad drops the options.
  ports.clear();
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // For "1,2,5" the items start at 0, 2 and 4, and the last one runs to the end of the text. A
    // trailing comma, as in "1,", leaves an empty last item, which ParseIntIn refuses.
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos
                                                                           : comma - start);
    int port = 0;
    if (!ParseIntIn(item, kFirstComPort, kLastComPort, port)) {
      message = "bad value for --port: \"" + text + "\" (COM port " + PortRange() +
                ", or several as 1,2,5)";
      return false;
    }
    // Compares numbers, not text, so "1,01" is refused as COM1 named twice. Since repeats are
    // refused, the list cannot grow beyond the count of valid COM numbers, and a plain scan is
    // enough.
    for (const int before : ports) {
      if (before == port) {
        message = "COM" + std::to_string(port) + " is named twice in --port";
        return false;
      }
    }
    ports.push_back(port);
    // Reached only after a push, so success means at least one port; TakePort depends on that.
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

}  // namespace

size_t UnitCount(const CliOptions& options) {
  // Without --port or --device there is still one unit, the default port, hence the floor of 1.
  // The larger of the two lists is the count, not their sum, because ParseArgs refuses --port
  // together with --device.
  return std::max<size_t>({size_t{1}, options.Ports.size(), options.Devices.size()});
}

std::vector<ChannelPair> DefaultPairs() {
  std::vector<ChannelPair> pairs;
  // Gives 1:1, 2:2, 3:3 and 4:4, the default that the help text of --pairs and selftest spells
  // out; change them together.
  for (int c = 1; c <= kDefaultPairCount; ++c) pairs.push_back({c, c});
  return pairs;
}

// A device that is written as a network address must be a whole one: a
// malformed address is bad usage, never looked for as a file.
bool NetworkAddressOk(const std::string& value, const std::string& bad, std::string& message) {
  const PortResolution where = ResolveDevice(value.c_str());
  // Anything that is not a network address passes, whether or not the device exists: a missing
  // device is not a usage error at this stage.
  if (where.Kind != PortKind::Network || where.Present) return true;
  message = bad + " (" + where.AddressError + ")";
  return false;
}

// Reads "O:I,O:I" into pairs and keeps the wiring one to one: an output or an input may appear in
// one pair only. Crossed wiring such as "1:2,2:1" is fine, while "1:1,1:2" fails because output 1
// comes twice.
bool ParsePairs(const std::string& text, std::vector<ChannelPair>& pairs, std::string& message) {
  pairs.clear();
  std::set<int> outputs;
  std::set<int> inputs;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos
                                                                           : comma - start);
    // Only the first colon splits. For "1:2:3" the input part is "2:3", which is not a number, so
    // the item is refused.
    const size_t colon = item.find(':');
    ChannelPair pair;
    // The test for a missing colon must come first: npos + 1 wraps to 0, and the item would
    // otherwise be read whole as both halves.
    if (colon == std::string::npos ||
        !ParseIntIn(item.substr(0, colon), 1, kBitCount, pair.Output) ||
        !ParseIntIn(item.substr(colon + 1), 1, kBitCount, pair.Input)) {
      message = "bad pair \"" + item + "\" in --pairs: OUTPUT:INPUT, each channel 1.." +
                std::to_string(kBitCount);
      return false;
    }
    // insert reports false in second when the number was there already, so one call both checks
    // and records it.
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

namespace {

// Each option's value into the options ---------------------------------------

bool TakeNothing(const std::string&, const std::string&, CliOptions&, std::string&) {
  // The rows for --help and --version end the parse before Take is called; this fills their slot
  // so that every row with a name has a function there.
  return true;
}

// For an option without a value the value argument arrives empty and is ignored; being called is
// the whole message.
bool TakeJson(const std::string&, const std::string&, CliOptions& o, std::string&) {
  o.Json = true;
  return true;
}

bool TakePort(const std::string& value, const std::string&, CliOptions& o, std::string& message) {
  // The prepared bad-value text is unused because ParsePortList writes complete messages itself,
  // one of them about a repeated port.
  if (!ParsePortList(value, o.Ports, message)) return false;
  // Port always follows the first entry of Ports, for code that deals with a single unit.
  // ParsePortList succeeds only with at least one entry, so front() has something to return.
  o.Port = o.Ports.front();
  return true;
}

// A device path or a whole network address; never an empty one.
bool DeviceOk(const std::string& value, const std::string& bad, std::string& message) {
  // An empty text has to be refused because ParseArgs reads an empty Device or InDevice as "not
  // given". It can arrive as "--device=" or as an empty argument.
  if (value.empty()) {
    message = bad + " (a device path)";
    return false;
  }
  return NetworkAddressOk(value, bad, message);
}

bool TakeDevice(const std::string& value, const std::string& bad, CliOptions& o,
                std::string& message) {
  // Checked before the list is searched, so a malformed address gets its own message even when it
  // is also a repeat.
  if (!DeviceOk(value, bad, message)) return false;
  // --device may be repeated, so ParseArgs does not catch the same value given twice; this does,
  // comparing the text as written.
  for (const std::string& before : o.Devices) {
    if (before == value) {
      message = "--device " + value + " given twice";
      return false;
    }
  }
  // Tested before the push, so the list holds kMaxUnits entries at most and the next one is
  // refused.
  if (o.Devices.size() == kMaxUnits) {
    message = "--device given more than " + std::to_string(kMaxUnits) + " times";
    return false;
  }
  o.Devices.push_back(value);
  // Stays the first device named, however many follow.
  o.Device = o.Devices.front();
  return true;
}

bool TakeInDevice(const std::string& value, const std::string& bad, CliOptions& o,
                  std::string& message) {
  if (!DeviceOk(value, bad, message)) return false;
  o.InDevice = value;
  return true;
}

// A whole number of milliseconds in [low, high], or the message naming them.
bool TakeMs(const std::string& value, const std::string& bad, int64_t low, int64_t high,
            int64_t& ms, std::string& message) {
  // The bounds that are tested are also the ones printed, so the two cannot drift apart: "--ms 0"
  // gives bad value for --ms: "0" (milliseconds, 1.. and the upper limit).
  if (ParseWhole(value, low, high, ms)) return true;
  message = bad + " (milliseconds, " + std::to_string(low) + ".." + std::to_string(high) + ")";
  return false;
}

// For options stored as int. TakeMs needs a 64-bit target, so the value goes through a local and
// is copied only on success. The lower bound is fixed at 1, so a wait of zero is refused.
bool TakeIntMs(const std::string& value, const std::string& bad, int high, int& ms,
               std::string& message) {
  int64_t v = 0;
  if (!TakeMs(value, bad, 1, high, v, message)) return false;
  ms = static_cast<int>(v);
  return true;
}

bool TakeTimeout(const std::string& value, const std::string& bad, CliOptions& o,
                 std::string& message) {
  return TakeIntMs(value, bad, kMaxTimeoutMs, o.TimeoutMs, message);
}

bool TakeSettle(const std::string& value, const std::string& bad, CliOptions& o,
                std::string& message) {
  return TakeIntMs(value, bad, kMaxSettleMs, o.SettleMs, message);
}

bool TakePulseMs(const std::string& value, const std::string& bad, CliOptions& o,
                 std::string& message) {
  // PulseMs is 64 bits wide, as is PeriodMs below, so TakeMs can write straight into it.
  return TakeMs(value, bad, 1, kMaxPatternMs, o.PulseMs, message);
}

bool TakePeriod(const std::string& value, const std::string& bad, CliOptions& o,
                std::string& message) {
  // The lower bound is kMinBlinkPeriodMs rather than the 1 a pulse may have.
  return TakeMs(value, bad, kMinBlinkPeriodMs, kMaxPatternMs, o.PeriodMs, message);
}

bool TakeCount(const std::string& value, const std::string& bad, CliOptions& o,
               std::string& message) {
  // Zero is refused, so a stored count from the command line is at least 1.
  if (ParseWhole(value, 1, kMaxCount, o.Count)) return true;
  message = bad + " (a count, 1.." + std::to_string(kMaxCount) + ")";
  return false;
}

bool TakeDuration(const std::string& value, const std::string& bad, CliOptions& o,
                  std::string& message) {
  if (ParseSeconds(value, o.DurationMs)) return true;
  message = bad + " (seconds, 0.001.." + std::to_string(kMaxDurationS) + ": a year at most)";
  return false;
}

bool TakeTimestamps(const std::string& value, const std::string& bad, CliOptions& o,
                    std::string& message) {
  if (!FindTimeStyle(value, o.Times)) {
    message = bad + " (iso, epoch or relative)";
    return false;
  }
  // Set only after a valid name, and set even when the name is the default style, so that an
  // explicit choice can be told from none.
  o.TimesGiven = true;
  return true;
}

bool TakeFormat(const std::string& value, const std::string& bad, CliOptions& o,
                std::string& message) {
  if (FindFormat(value, o.Format)) return true;
  message = bad + " (text, csv, jsonl or vcd)";
  return false;
}

// Shared by the options that name a file. It refuses only an empty name; the file is neither
// opened nor looked for here, so a wrong path is not a usage error from the parser.
bool TakePath(const std::string& value, const std::string& bad, std::string& path,
              std::string& message) {
  if (value.empty()) {
    message = bad + " (a file path)";
    return false;
  }
  path = value;
  return true;
}

bool TakeOutput(const std::string& value, const std::string& bad, CliOptions& o,
                std::string& message) {
  return TakePath(value, bad, o.OutputPath, message);
}

bool TakeReport(const std::string& value, const std::string& bad, CliOptions& o,
                std::string& message) {
  return TakePath(value, bad, o.ReportPath, message);
}

bool TakeJunit(const std::string& value, const std::string& bad, CliOptions& o,
               std::string& message) {
  return TakePath(value, bad, o.JunitPath, message);
}

bool TakeFrom(const std::string& value, const std::string& bad, CliOptions& o,
              std::string& message) {
  // The outputs are kept as text, first character for output 1, and not turned into a number.
  if (!IsBits(value)) {
    message = bad + " (eight 0/1, output 1 first)";
    return false;
  }
  o.FromBits = value;
  return true;
}

bool TakePairs(const std::string& value, const std::string&, CliOptions& o,
               std::string& message) {
  // ParsePairs names the faulty pair or channel itself, so the general bad-value text is not used.
  return ParsePairs(value, o.Pairs, message);
}

bool TakeInPort(const std::string& value, const std::string& bad, CliOptions& o,
                std::string& message) {
  // One COM number only: a list such as "1,2" fails on the comma, unlike in --port.
  if (ParseIntIn(value, kFirstComPort, kLastComPort, o.InPort)) return true;
  message = bad + " (COM port " + PortRange() + ")";
  return false;
}

#ifdef TRELK_WITH_LINE
bool TakeBroker(const std::string& value, const std::string& bad, CliOptions& o,
                std::string& message) {
  line::BrokerAddress address;
  std::string why;
  // Parsed only to find mistakes while usage errors can still be reported; the text is what is
  // stored, and the parsed address is dropped.
  if (!line::ParseBrokerAddress(value, address, why)) {
    message = bad + " (" + why + ")";
    return false;
  }
  o.Broker = value;
  return true;
}

bool TakeBench(const std::string& value, const std::string& bad, CliOptions& o,
               std::string& message) {
  if (value.empty()) {
    message = bad + " (a name for the bench)";
    return false;
  }
  o.Bench = value;
  return true;
}

bool TakeAllowSet(const std::string&, const std::string&, CliOptions& o, std::string&) {
  o.AllowSet = true;
  return true;
}

bool TakeCa(const std::string& value, const std::string& bad, CliOptions& o,
            std::string& message) {
  return TakePath(value, bad, o.CaFile, message);
}

bool TakeCredentials(const std::string& value, const std::string& bad, CliOptions& o,
                     std::string& message) {
  return TakePath(value, bad, o.CredentialsPath, message);
}

bool TakeModel(const std::string& value, const std::string& bad, CliOptions& o,
               std::string& message) {
  // The range and the meanings in the message go together, and the --model row repeats them; a
  // further model needs all three changed.
  if (ParseIntIn(value, 0, 2, o.Model)) return true;
  message = bad + " (0: 8 inputs, 1: 8 outputs, 2: 4 inputs and 4 outputs)";
  return false;
}
#endif

// Each command's operand ------------------------------------------------------

std::string NeedBits() { return "BITS: eight 0/1, output 1 first"; }

bool TakeBits(const std::string& operand, CliOptions& o, std::string& message) {
  if (!IsBits(operand)) {
    // Operand functions write the whole message themselves, since no prepared bad-value text is
    // passed to them.
    message = "bad BITS \"" + operand + "\": eight 0/1, output 1 first";
    return false;
  }
  o.Bits = operand;
  return true;
}

// The text completes "pulse needs ..." when the operand is missing. It is a function because it is
// put together from kBitCount.
std::string NeedOutput() { return "the output N, 1.." + std::to_string(kBitCount); }

bool TakeOutputChannel(const std::string& operand, CliOptions& o, std::string& message) {
  if (ParseIntIn(operand, 1, kBitCount, o.Channel)) return true;
  message = "bad output \"" + operand + "\": 1.." + std::to_string(kBitCount);
  return false;
}

std::string NeedFile() { return "FILE"; }

bool TakePatternFile(const std::string& operand, CliOptions& o, std::string&) {
  // Only the name is stored; nothing reads the pattern at this stage.
  o.PatternPath = operand;
  return true;
}

// Need and Take have to be set together. ParseArgs counts the expected words by Need and reads the
// second word when Take is set, so a row with Take alone would read past the end of the operands.
constexpr OperandRow kBitsOperand{NeedBits, TakeBits};
constexpr OperandRow kOutputOperand{NeedOutput, TakeOutputChannel};
constexpr OperandRow kFileOperand{NeedFile, TakePatternFile};

// The tables ------------------------------------------------------------------

constexpr CommandSet kWatchRecord = Of(Command::Watch) | Of(Command::Record);

// A row with a name must have a Take function, which ParseArgs calls without a null test. Owners
// decides which commands accept the option, and kGlobal admits it everywhere. ParseArgs holds
// pointers to these rows and compares them to spot repeats, so an option must have one row, not
// one per command. Designated initialisers have to follow the order of the fields in OptionRow.
constexpr OptionRow kOptionRows[] = {
    {.Name = "--port", .Owners = kGlobal, .Value = "N", .Take = TakePort,
     .Help = "the unit on COM N, 1..20, as in trelk-check (default 1)\n"},
    {.Name = "--device", .Owners = kGlobal, .Value = "PATH", .Take = TakeDevice, .Repeats = true,
     .Help = "the unit on this serial device instead, or on a network\n"
             "serial server: rfc2217://HOST:PORT or tcp://HOST:PORT\n"
             "(IPv6 in brackets: rfc2217://[::1]:3001)\n"},
    {.Name = nullptr, .Owners = kGlobal, .Value = nullptr, .Take = nullptr,
     .Help = "several units at once for get, watch, record and\n"
             "selftest: each on its own port, all in parallel; every\n"
             "line names its port; one unit failing does not stop the\n"
             "others; the exit code is the highest of the units' codes\n",
     .Forms = "--port N,N,...\n"
              "--device PATH --device PATH ...\n"},
    {.Name = "--json", .Owners = kGlobal, .Value = nullptr, .Take = TakeJson,
     .Help = "JSON on standard output: one object, one per line for watch\n"},
    {.Name = "--help", .Owners = kGlobal, .Value = nullptr, .Take = TakeNothing,
     .Ends = ParseOutcome::Help, .Help = "this text\n",
     .PageHelp = "prints the usage text and exits\n", .Short = "-h"},
    {.Name = "--version", .Owners = kGlobal, .Value = nullptr, .Take = TakeNothing,
     .Ends = ParseOutcome::Version, .Help = "the version\n",
     .PageHelp = "prints the program's name and version and exits\n"},
    {.Name = "--timeout", .Owners = Of(Command::Get), .Value = "MS", .Take = TakeTimeout,
     .Help = "how long get waits for the unit's next valid line\n"
             "(default 1000)\n"},
    {.Name = "--count", .Owners = kWatchRecord | Of(Command::Blink), .Value = "N",
     .Take = TakeCount,
     .Help = "ends after N lines (watch), N edges (record) or N periods\n"
             "(blink)\n"},
    {.Name = "--duration", .Owners = kWatchRecord, .Value = "S", .Take = TakeDuration,
     .Help = "ends after S seconds, a fraction allowed (0.5)\n"},
    {.Name = "--timestamps", .Owners = kWatchRecord, .Value = "iso|epoch|relative",
     .Take = TakeTimestamps,
     .Help = "the time as ISO 8601 with milliseconds, microseconds since\n"
             "the Unix epoch, or seconds since the command began\n"},
    {.Name = "--format", .Owners = Of(Command::Record), .Value = "text|csv|jsonl|vcd",
     .Take = TakeFormat,
     .Help = "text, CSV with a header (RFC 4180), JSON Lines, or a value\n"
             "change dump (IEEE 1364) for waveform viewers (default text)\n"},
    {.Name = "--output", .Owners = Of(Command::Record), .Value = "FILE", .Take = TakeOutput,
     .Help = "the record goes to FILE instead of standard output\n"},
    {.Name = "--ms", .Owners = Of(Command::Pulse), .Value = "MS", .Take = TakePulseMs,
     .Help = "how long the pulse holds its output on\n"},
    {.Name = "--period", .Owners = Of(Command::Blink), .Value = "MS", .Take = TakePeriod,
     .Help = "one period of the blink: on for half, off for half\n"},
    {.Name = "--from", .Owners = Of(Command::Pulse) | Of(Command::Blink) | Of(Command::Pattern),
     .Value = "BITS", .Take = TakeFrom,
     .Help = "the outputs the unit has now, eight 0/1, output 1 first\n"
             "(the unit does not report them; default all off)\n"},
    {.Name = "--pairs", .Owners = Of(Command::Selftest), .Value = "O:I,...", .Take = TakePairs,
     .Help = "output O wired to input I (default 1:1,2:2,3:3,4:4)\n"},
    {.Name = "--in-port", .Owners = Of(Command::Selftest), .Value = "N", .Take = TakeInPort,
     .Help = "the inputs are read from a second unit, on COM N\n"},
    {.Name = "--in-device", .Owners = Of(Command::Selftest), .Value = "PATH",
     .Take = TakeInDevice,
     .Help = "the inputs are read from a second unit, on this device\n"
             "or network address\n"},
    {.Name = "--settle", .Owners = Of(Command::Selftest), .Value = "MS", .Take = TakeSettle,
     .Help = "how long an input has to follow its output (default 300)\n"},
    {.Name = "--report", .Owners = Of(Command::Selftest), .Value = "FILE.json",
     .Take = TakeReport, .Help = "writes the run as a JSON report\n"},
    {.Name = "--junit", .Owners = Of(Command::Selftest), .Value = "FILE.xml", .Take = TakeJunit,
     .Help = "writes the run as JUnit XML, one test case per pair\n"},
#ifdef TRELK_WITH_LINE
    {.Name = "--broker", .Owners = Of(Command::Serve), .Value = "URL", .Take = TakeBroker,
     .Help = "the line's broker: mqtt://HOST[:PORT] (default port 1883) or\n"
             "mqtts://HOST[:PORT] with TLS (default port 8883)\n"},
    {.Name = "--bench", .Owners = Of(Command::Serve), .Value = "NAME", .Take = TakeBench,
     .Help = "the bench's name on the line (default: the host name)\n"},
    {.Name = "--allow-set", .Owners = Of(Command::Serve), .Value = nullptr, .Take = TakeAllowSet,
     .Help = "carries out commands on outputs/set; without it they are\n"
             "refused and nothing is sent\n"},
    {.Name = "--model", .Owners = Of(Command::Serve), .Value = "0|1|2", .Take = TakeModel,
     .Help = "the units' model as the window's selector has it: 0 8 inputs,\n"
             "1 8 outputs, 2 4 inputs and 4 outputs (default 0)\n"},
    {.Name = "--ca", .Owners = Of(Command::Serve), .Value = "FILE", .Take = TakeCa,
     .Help = "the CA certificate that signs an mqtts:// broker's\n"},
    {.Name = "--credentials", .Owners = Of(Command::Serve), .Value = "FILE",
     .Take = TakeCredentials,
     .Help = "the broker's user name (first line) and password (second\n"
             "line); the file must be ours or root's with no access for\n"
             "group or others (chmod 600)\n"},
#endif
};

// Row order is also the order of names in error messages. Requires must name an option that has a
// row and takes a value, because ParseArgs looks it up and prints its Value without a null test.
// OneUnit makes ParseArgs refuse several ports or devices for the command.
constexpr CommandRow kCommandRows[] = {
    {.Cmd = Command::Ports, .Name = "ports", .Operand = {},
     .Forms = "ports\n",
     .Help = "COM1..COM20: device, the kernel's device it leads to,\n"
             "present, what it is, who holds it; the udev rules that make\n"
             "COM aliases; a udev alias line for each USB adapter found;\n"
             "a COM N of the ports file with its address and whether it\n"
             "answers, and every refused line of the ports file\n"},
    {.Cmd = Command::Get, .Name = "get", .Operand = {},
     .Forms = "get [--timeout MS]\n",
     .Help = "waits up to MS (default 1000) for the unit's next valid line\n"
             "and prints its eight inputs, input 1 first; sends nothing\n"},
    {.Cmd = Command::Watch, .Name = "watch", .Operand = {},
     .Forms = "watch [--count N] [--duration S]\n",
     .Help = "prints a time-stamped line for the first valid line, each\n"
             "change of the inputs, and each change of the line between\n"
             "normal and down (down after 1000 ms without a valid line);\n"
             "ends after N lines, S seconds or on Ctrl-C; sends nothing.\n"
             "--timestamps iso|epoch|relative: the time as ISO 8601 with\n"
             "milliseconds, microseconds since the Unix epoch, or seconds\n"
             "since the watch began\n"},
    {.Cmd = Command::Record, .Name = "record", .Operand = {},
     .Forms = "record [--format text|csv|jsonl|vcd] [--output FILE] [--count N]\n"
              "       [--duration S] [--timestamps iso|epoch|relative]\n",
     .Help = "writes one event per input edge (time, channel, level and\n"
             "the time since that channel's previous edge) and one per\n"
             "change of the line (normal, down, failed, with the reason):\n"
             "text, CSV with a header (RFC 4180), JSON Lines, or a value\n"
             "change dump (IEEE 1364) for waveform viewers; to FILE or\n"
             "standard output. Ends after N edges, S seconds or on Ctrl-C;\n"
             "sends nothing\n"},
    {.Cmd = Command::Set, .Name = "set", .Operand = kBitsOperand, .OneUnit = true,
     .Forms = "set BITS\n",
     .Help = "sends one output line (eight 0/1, output 1 first) and\n"
             "nothing else: no all-off line first\n"},
    {.Cmd = Command::Pulse, .Name = "pulse", .Operand = kOutputOperand, .Requires = "--ms",
     .OneUnit = true,
     .Forms = "pulse N --ms MS [--from BITS]\n",
     .Help = "switches output N on for MS milliseconds\n"},
    {.Cmd = Command::Blink, .Name = "blink", .Operand = kOutputOperand, .Requires = "--period",
     .OneUnit = true,
     .Forms = "blink N --period MS [--count K] [--from BITS]\n",
     .Help = "switches output N on for half of each period and off for\n"
             "the other half, K times (default: until Ctrl-C)\n"},
    {.Cmd = Command::Pattern, .Name = "pattern", .Operand = kFileOperand, .OneUnit = true,
     .Forms = "pattern FILE [--from BITS]\n",
     .Help = "sends the steps of FILE, one a line: BITS and how long it\n"
             "holds in ms; BITS are eight of 0, 1 or x (x: as the step\n"
             "before left it), e.g. \"1xxxxxxx 100\". '#' starts a comment\n"
             "Patterns start from the outputs given by --from (the unit\n"
             "does not report its outputs; default all off), change only\n"
             "the outputs they name, send each line at its time from the\n"
             "start, and leave every output off at the end, on Ctrl-C,\n"
             "SIGTERM or a hang-up (then exit code 1; a blink without a\n"
             "count: 0)\n"},
    {.Cmd = Command::Selftest, .Name = "selftest", .Operand = {},
     .Forms = "selftest [--pairs O:I,...] [--in-port N | --in-device PATH] [--settle MS]\n",
     .Help = "for a unit on a loopback harness (output O wired to input I;\n"
             "default 1:1,2:2,3:3,4:4). With --in-port/--in-device the\n"
             "inputs are read from a second unit. Switches all outputs off\n"
             "and notes the inputs; then switches each paired output on\n"
             "alone: its input must come on, the other paired inputs must\n"
             "stay off and the unpaired inputs must keep the value they had\n"
             "with all outputs off, within MS (default 300; when no line\n"
             "came within MS, the first line after MS counts); then the\n"
             "output goes off and every input must return. Prints a table\n"
             "and PASS or FAIL; leaves every output off, also when\n"
             "interrupted. --report FILE.json and --junit FILE.xml write\n"
             "the run as a JSON report and as JUnit XML (one test case\n"
             "per pair, the unit's port, device and USB IDs, the time and\n"
             "this tool's version), also for a run cut short.\n"},
#ifdef TRELK_WITH_LINE
    {.Cmd = Command::Serve, .Name = "serve", .Operand = {}, .Requires = "--broker",
     .Forms = "serve --broker URL [--bench NAME] [--allow-set] [--model 0|1|2]\n"
              "      [--ca FILE] [--credentials FILE]\n",
     .Help = "every unit named on the line of benches until SIGTERM or\n"
             "Ctrl-C: state, inputs, each input edge and outputs under\n"
             "trelk/BENCH/PORT/ on the broker, the bench online or\n"
             "offline; each unit kept open and reopened as the window\n"
             "does. Commands on trelk/BENCH/PORT/outputs/set (eight 0/1)\n"
             "are carried out only with --allow-set. Leaves every output\n"
             "off at the end. Not on Windows\n"},
#endif
};

// Finds the row for an option by its full name or its short one. There is no matching of prefixes,
// so "--dev" is unknown.
const OptionRow* FindOption(const std::string& name) {
  for (const OptionRow& row : kOptionRows) {
    // The null tests are needed: the note row has no Name, nearly every row has no Short, and
    // comparing a string with a null pointer is undefined.
    if (row.Name != nullptr && name == row.Name) return &row;
    if (row.Short != nullptr && name == row.Short) return &row;
  }
  return nullptr;
}

const CommandRow* FindCommand(const std::string& word) {
  for (const CommandRow& row : kCommandRows) {
    // The whole word has to match, case included.
    if (word == row.Name) return &row;
  }
  return nullptr;
}

// "ports, get, watch, ..."
std::string CommandList() {
  std::string text;
  for (const CommandRow& row : kCommandRows) {
    // The separator goes before each name but the first. Reading the table means serve is listed
    // only in builds that have it.
    if (!text.empty()) text += ", ";
    text += row.Name;
  }
  return text;
}

}  // namespace

// The spans refer to constant arrays that last as long as the program, so callers may keep them
// and the rows they point to.
std::span<const OptionRow> OptionRows() { return kOptionRows; }
std::span<const CommandRow> CommandRows() { return kCommandRows; }

const char* CommandName(Command cmd) {
  for (const CommandRow& row : kCommandRows) {
    if (row.Cmd == cmd) return row.Name;
  }
  // A command without a row gives "" rather than null, so the result can be printed as it is.
  return "";
}

std::string OwnerNames(CommandSet owners) {
  std::vector<std::string> names;
  for (const CommandRow& row : kCommandRows) {
    // Collects names in table order, whatever order the bits were combined in. kGlobal has no
    // bits, so it gives an empty text.
    if ((owners & Of(row.Cmd)) != 0) names.push_back(row.Name);
  }
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    // The last name is joined with "and", the ones between with commas. The owners of --from are
    // three names: at i = 1 a comma, at i = 2 the "and", giving "pulse, blink and pattern". Two
    // names get just the "and".
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

ParseResult ParseArgs(const std::vector<std::string>& args) {
  ParseResult result;
  // An alias into the result, so the Take functions fill in what is returned on success.
  CliOptions& o = result.Options;
  std::vector<std::string> operands;
  // Rows of the options read so far, in the order given; they serve to find repeats, to answer
  // given() and to check owners once the command is known.
  std::vector<const OptionRow*> seen;
  // Tells whether an option was on the command line, which its stored value cannot always show
  // because of defaults. It compares the long name, so call it with the dashes.
  const auto given = [&](const char* name) {
    return std::any_of(seen.begin(), seen.end(),
                       [&](const OptionRow* row) { return std::string(row->Name) == name; });
  };

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") continue;
    const bool isLong = arg.compare(0, 2, "--") == 0;
    // A lone "-" or an empty word counts as an operand. Anything else starting with a dash must be
    // a known option, so "-5" is an unknown option and not a number.
    if (!isLong && !(arg.size() > 1 && arg[0] == '-')) {
      operands.push_back(arg);
      continue;
    }
    // --name=value, --name value, or a one-letter name alone (-h)
    const size_t eq = isLong ? arg.find('=') : std::string::npos;
    // Without '=' eq is npos and the whole word is the name. "--count=5" has eq = 7, which gives
    // the name "--count" and later the value "5".
    const std::string name = arg.substr(0, eq);
    const OptionRow* option = FindOption(name);
    if (option == nullptr) return Bad("unknown option " + name);
    // Without this a second value would silently replace the first. Rows marked Repeats collect
    // their values instead and check for duplicates in Take.
    if (!option->Repeats && std::find(seen.begin(), seen.end(), option) != seen.end()) {
      return Bad(name + " given twice");
    }
    seen.push_back(option);
    std::string value;
    if (option->Value != nullptr) {
      if (eq != std::string::npos) {
        // Only the first '=' splits, so the value may contain more of them.
        value = arg.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        // The next word is the value whatever it looks like, even with leading dashes. The
        // increment keeps the loop from reading it again as an option or operand.
        value = args[++i];
      } else {
        return Bad(name + " needs a value");
      }
    } else if (eq != std::string::npos) {
      return Bad(name + " takes no value");
    }
    // Returns before a command is asked for, so "--help" alone works, and words after it are not
    // examined. A mistake before it still wins: in "--bogus --help" the unknown option is
    // reported.
    if (option->Ends != ParseOutcome::Run) {
      result.Outcome = option->Ends;
      return result;
    }
    const std::string bad = "bad value for " + name + ": \"" + value + "\"";
    // Values are checked as they are read, before the command is known, so "get --ms 0" complains
    // about the value and not about the option's owner.
    if (std::string message; !option->Take(value, bad, o, message)) return Bad(message);
  }

  if (operands.empty()) return Bad("no command given (" + CommandList() + ")");
  const CommandRow* command = FindCommand(operands[0]);
  if (command == nullptr) return Bad("unknown command \"" + operands[0] + "\"");
  o.Cmd = command->Cmd;
  const std::string commandName = command->Name;
  const OperandRow& operand = command->Operand;
  // The command word itself is counted, so 2 means the command and one operand.
  const size_t wantOperands = operand.Need != nullptr ? 2 : 1;
  // With no Need function one word is wanted and one is present by now, so Need is not called when
  // null.
  if (operands.size() < wantOperands) return Bad(commandName + " needs " + operand.Need());
  if (operands.size() > wantOperands) {
    // Names the first word too many: "get 5" wants one word, and operands[1], "5", is reported.
    return Bad("unexpected argument \"" + operands[wantOperands] + "\"");
  }
  if (operand.Take != nullptr) {
    if (std::string message; !operand.Take(operands[1], o, message)) return Bad(message);
  }
  // "pulse 3" ends here with "pulse needs --ms MS"; the last word comes from the option's own row.
  if (command->Requires != nullptr && !given(command->Requires)) {
    return Bad(commandName + " needs " + command->Requires + " " +
               FindOption(command->Requires)->Value);
  }
  // Has to wait for the command, which may follow its options. "get --ms 5" gives "--ms belongs to
  // pulse, not to get".
  for (const OptionRow* option : seen) {
    if (option->Owners != kGlobal && (option->Owners & Of(o.Cmd)) == 0) {
      return Bad(std::string(option->Name) + " belongs to " + OwnerNames(option->Owners) +
                 ", not to " + commandName);
    }
  }

  // The rules between options.
  const bool inPortGiven = given("--in-port");
  // A non-empty Device is proof that --device was given, since DeviceOk refuses empty values.
  if (given("--port") && !o.Device.empty()) return Bad("give --port or --device, not both");
  // The commands that switch outputs drive one unit only: a pattern or a set
  // sent to several units at once would need its own safe-state story per unit.
  if (UnitCount(o) > 1 && command->OneUnit) {
    return Bad(commandName +
               " drives one unit: give one --port or --device (several units are for get, "
               "watch, record and selftest)");
  }
  // The owner check above has already limited these two options to selftest, so this concerns only
  // a selftest of several units, where one input unit could not serve them all.
  if (UnitCount(o) > 1 && (inPortGiven || !o.InDevice.empty())) {
    return Bad("--in-port/--in-device read one input unit for one output unit: give one "
               "--port or --device with them");
  }
  if (inPortGiven && !o.InDevice.empty()) return Bad("give --in-port or --in-device, not both");
  if (o.Cmd == Command::Selftest) {
    // Pairs given by the user replace the defaults and are not added to them.
    if (!given("--pairs")) o.Pairs = DefaultPairs();
    const bool sameDevice = !o.InDevice.empty() && o.InDevice == o.Device;
    // Port keeps its default when --device is used, so it counts only if Device is empty. With the
    // default port 1, "selftest --in-port 1" is refused as the same unit, while "--device PATH
    // --in-port 1" passes this test.
    const bool samePort = inPortGiven && o.Device.empty() && o.InPort == o.Port;
    if (sameDevice || samePort) {
      return Bad("the input unit is the output unit: leave --in-port/--in-device out");
    }
  }
  result.Outcome = ParseOutcome::Run;
  return result;
}

}  // namespace trelk::cli
