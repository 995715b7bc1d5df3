#pragma once
// trelk-io's command line as a plain struct. Parsing is pure: it reads the
// arguments and nothing else, so every bad input is a table test and is
// refused before any port is touched.

#include <cstdint>
#include <string>
#include <vector>

#include "RecordWriter.h"
#include "Stamp.h"
#include "UnitLine.h"

namespace trelk::cli {

enum class Command { None, Ports, Get, Watch, Set, Selftest, Record, Pulse, Blink, Pattern, Serve };

// One wire of a loopback harness, channels counted from 1.
struct ChannelPair {
  int Output = 0;
  int Input = 0;
  bool operator==(const ChannelPair&) const = default;
};

constexpr int kFirstComPort = 1;
constexpr int kLastComPort = 20;
constexpr int kDefaultComPort = 1;
// Units at once: as many as there are COM numbers.
constexpr size_t kMaxUnits = kLastComPort - kFirstComPort + 1;
// The unit sends more often than its silence limit: a get waits that long.
constexpr int kDefaultGetTimeoutMs = static_cast<int>(kSilenceLimitMs);
constexpr int kDefaultSettleMs = 300;
// A blink's period: two halves of at least one line time each.
constexpr int kMinBlinkPeriodMs = 2;

struct CliOptions {
  Command Cmd = Command::None;
  int Port = kDefaultComPort;  // COM n, used when Device is empty; the first of Ports
  std::string Device;          // --device PATH; the first of Devices
  // Several units at once (get, watch, record, selftest): every COM n of
  // --port N,N,... and every --device, in the order given; empty when none
  // was given (then Port alone).
  std::vector<int> Ports;
  std::vector<std::string> Devices;
  bool Json = false;
  // get
  int TimeoutMs = kDefaultGetTimeoutMs;
  // watch, record: 0 means no limit (record counts edges)
  int64_t Count = 0;
  int64_t DurationMs = 0;
  TimeStyle Times = TimeStyle::Iso;  // --timestamps
  bool TimesGiven = false;           // watch keeps its own time column without it
  // record
  RecordFormat Format = RecordFormat::Text;
  std::string OutputPath;  // "" : standard output
  // set
  std::string Bits;
  // pulse, blink, pattern
  int Channel = 0;           // output 1..8 (pulse, blink)
  int64_t PulseMs = 0;       // --ms
  int64_t PeriodMs = 0;      // --period
  std::string PatternPath;   // pattern FILE
  std::string FromBits = std::string(kBitCount, kBitOff);  // --from: the outputs the unit has now
  // selftest
  std::vector<ChannelPair> Pairs;  // the default pairs when not given
  int InPort = 0;                  // 0: the inputs are read from the output port
  std::string InDevice;
  int SettleMs = kDefaultSettleMs;
  std::string ReportPath;  // --report FILE.json
  std::string JunitPath;   // --junit FILE.xml
  // serve
  std::string Broker;           // --broker mqtt://HOST[:PORT] | mqtts://...
  std::string Bench;            // --bench NAME; "" : the host name
  bool AllowSet = false;        // --allow-set
  std::string CaFile;           // --ca FILE
  std::string CredentialsPath;  // --credentials FILE
  int Model = 0;                // --model: the window's model index, as its default
};

enum class ParseOutcome { Run, Help, Version, Usage };

struct ParseResult {
  ParseOutcome Outcome = ParseOutcome::Usage;
  CliOptions Options;
  std::string Message;  // for Usage: what was wrong, one line
};

// How many units the command runs on (1 unless several were named).
size_t UnitCount(const CliOptions& options);

// args without the program name.
ParseResult ParseArgs(const std::vector<std::string>& args);

// "O:I,O:I,..." -> pairs; false with a message on anything out of 1..8,
// repeated or malformed.
bool ParsePairs(const std::string& text, std::vector<ChannelPair>& pairs, std::string& message);

// The mixed model's four outputs wired to its four inputs.
std::vector<ChannelPair> DefaultPairs();

const char* CommandName(Command cmd);

// The --help text.
const char* UsageText();

}  // namespace trelk::cli
