#pragma once
// trelk-io's commands and options as two tables. The parser walks them, and
// the --help text and the manual page's option list are printed from them:
// a command or an option is added as rows here, and is parsed, checked
// against its commands and documented at once.

#include <span>
#include <string>

#include "Options.h"

namespace trelk::cli {

// The commands an option belongs to, as a set of bits; 0 for the global ones.
using CommandSet = unsigned;
constexpr CommandSet Of(Command cmd) { return 1u << static_cast<unsigned>(cmd); }
constexpr CommandSet kGlobal = 0;

// Takes an option's value into the options. `bad` is the start of the
// message for a bad value ("bad value for --x: \"v\""); false with the whole
// message in `message` when the value is refused.
using TakeValue = bool (*)(const std::string& value, const std::string& bad, CliOptions& o,
                           std::string& message);

struct OptionRow {
  // nullptr: a note of the usage, shown among the options but not parsed.
  const char* Name;
  CommandSet Owners;
  // The value's name in the usage ("N", "PATH"); nullptr: takes no value.
  const char* Value;
  TakeValue Take;
  // Help and Version end the parse as soon as they are read.
  ParseOutcome Ends = ParseOutcome::Run;
  bool Repeats = false;  // may be given again (each --device names a unit)
  // Lines as --help shows them beside a global option; the manual page fills
  // them into sentences, for every option.
  const char* Help = "";
  // The manual page's words where --help's would not read there.
  const char* PageHelp = nullptr;
  // How it is written when that is not "Name Value" (one form a line).
  const char* Forms = nullptr;
  // A one-letter name as well ("-h"), shown before the long one.
  const char* Short = nullptr;
};

// A command's word after it (set BITS, pulse N, pattern FILE).
struct OperandRow {
  std::string (*Need)() = nullptr;  // nullptr: the command takes no operand
  bool (*Take)(const std::string& operand, CliOptions& o, std::string& message) = nullptr;
};

struct CommandRow {
  Command Cmd;
  const char* Name;
  OperandRow Operand;
  const char* Requires = nullptr;  // an option it cannot run without
  bool OneUnit = false;            // switches outputs: one unit only
  const char* Forms = "";          // its usage line(s) in --help
  const char* Help = "";
};

// The rows in the order --help lists them.
std::span<const OptionRow> OptionRows();
std::span<const CommandRow> CommandRows();

// "watch, record and blink"
std::string OwnerNames(CommandSet owners);

// The manual page's option list (roff), every option with its commands.
std::string ManOptions();

}  // namespace trelk::cli
