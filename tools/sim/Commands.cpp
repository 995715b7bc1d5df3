/*
 * Turns one line of text into a checked Command, and a line from the host into printable text.
 * ParseCommand splits off the first word, hands the rest to the parser for that word and returns
 * either a filled Command or one of kind Bad with the reason. The parsers return false on
 * malformed text and write results through references. Nothing here touches the unit or keeps
 * state between calls.
 */
#include "Commands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace trelk::sim {

namespace {

constexpr long kMaxCount = 1000000;
constexpr char kCommandWords[] =
    "in, mode, period, raw, loop, delay, stuck, cross, hangup, replug, unplug, plug, quit";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Returns 0 for anything but a channel from 1 to kBitCount; ParseCount refuses 0, so it cannot
// clash with a real channel.
int ChannelOf(const std::string& text) {
  int channel = 0;
  return ParseCount(text, channel) && channel <= kBitCount ? channel : 0;
}

std::string Escape(const std::string& bytes) {
  std::string out;
  char buf[8];
  // The bytes are taken as unsigned so that 0xFF prints as \xff; a negative char would be widened
  // to ffffffff.
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      // Doubled, so a backslash the host sent cannot be mistaken for the start of an escape.
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

// loop, delay, stuck and cross: the wiring with that one part changed.
bool ChangeWiring(const std::string& word, const std::string& rest, LoopbackWiring& wiring) {
  // For "3 1" first is "3" and second is "1". A third word stays in second, where the parsers then
  // refuse it.
  const size_t gap = rest.find(' ');
  const std::string first = rest.substr(0, gap);
  const std::string second = gap == std::string::npos ? "" : rest.substr(gap + 1);
  if (word == "loop") {
    if (rest == "off") {
      wiring.Enabled = false;
      return true;
    }
    wiring.Enabled = ParseLoopPairs(rest, wiring.Pairs);
    return wiring.Enabled;
  }
  if (word == "delay") return ParseDelay(rest, wiring.DelayMs);
  if (word == "stuck") return ParseStuck(first, second, wiring);
  // Only cross is left here, as ParseCommand passes just the four wiring words. Zero in both
  // fields means no swap, since channels count from 1.
  if (rest == "off") {
    wiring.CrossA = wiring.CrossB = 0;
    return true;
  }
  return ParseCross(first, second, wiring);
}

}  // namespace

bool ParseCount(const std::string& text, int& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old error would otherwise refuse a
  // good number.
  errno = 0;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < 1 || parsed > kMaxCount) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool ParseDelay(const std::string& text, int& value) {
  if (text == "0") {
    value = 0;
    return true;
  }
  return ParseCount(text, value);
}

bool ParseHex(const std::string& text, std::string& bytes) {
  bytes.clear();
  // The first digit of a byte waits here, -1 when there is none: "30" keeps 3, then gives 3 * 16 +
  // 0 = 48, the character '0'.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      // A gap may not split a byte: "3 0" is refused. On failure bytes may hold those already
      // read.
      if (high >= 0) return false;
      continue;
    }
    const int digit = HexDigit(c);
    if (digit < 0) return false;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<char>(high * 16 + digit));
      high = -1;
    }
  }
  return high < 0 && !bytes.empty();
}

bool ParseStuck(const std::string& input, const std::string& value, LoopbackWiring& wiring) {
  const int channel = ChannelOf(input);
  if (channel == 0) return false;
  if (value == "off") {
    // Channels count from 1 and the array from 0; '\0' marks an input that is not stuck.
    wiring.Stuck[channel - 1] = '\0';
  } else if (value == "0" || value == "1") {
    wiring.Stuck[channel - 1] = value[0];
  } else {
    return false;
  }
  return true;
}

bool ParseCross(const std::string& a, const std::string& b, LoopbackWiring& wiring) {
  const int first = ChannelOf(a);
  const int second = ChannelOf(b);
  if (first == 0 || second == 0 || first == second) return false;
  wiring.CrossA = first;
  wiring.CrossB = second;
  return true;
}

Command ParseCommand(const std::string& line, const LoopbackWiring& wiring) {
  Command c;
  const size_t space = line.find(' ');
  c.Word = line.substr(0, space);
  c.Rest = space == std::string::npos ? "" : line.substr(space + 1);
  const auto bad = [&](std::string why) {
    c.Kind = CommandKind::Bad;
    c.Error = std::move(why);
    return c;
  };
  const std::string& word = c.Word;
  if (word.empty()) return c;
  if (word == "quit") {
    c.Kind = CommandKind::Quit;
  } else if (word == "in") {
    if (!IsBitLine(c.Rest)) return bad("in: eight '0'/'1' wanted, got \"" + c.Rest + "\"");
    c.Kind = CommandKind::Inputs;
    c.Bits = c.Rest;
  } else if (word == "mode") {
    if (!ParseMode(c.Rest, c.RunMode)) {
      return bad("mode: normal, silent, garbage, overlong, nocr or flood");
    }
    c.Kind = CommandKind::SetMode;
  } else if (word == "period") {
    if (!ParseCount(c.Rest, c.PeriodMs)) return bad("period: a positive number of milliseconds");
    c.Kind = CommandKind::Period;
  } else if (word == "raw") {
    if (!ParseHex(c.Rest, c.Bytes)) return bad("raw: hex bytes wanted, e.g. raw 30 31 0d 0a");
    c.Kind = CommandKind::Raw;
  } else if (word == "loop" || word == "delay" || word == "stuck" || word == "cross") {
    // The change is made on a copy, so a refused command leaves the caller's wiring as it was.
    // NewWiring is meaningful only when Kind is Wiring.
    c.NewWiring = wiring;
    if (!ChangeWiring(word, c.Rest, c.NewWiring)) return bad(word + ": see --help for the form");
    c.Kind = CommandKind::Wiring;
  } else if (word == "hangup") {
    c.Kind = CommandKind::HangUp;
  } else if (word == "unplug") {
    c.Kind = CommandKind::Unplug;
  } else if (word == "replug" || word == "plug") {
    c.Kind = CommandKind::Replug;
  } else {
    return bad("unknown command \"" + word + "\" (" + kCommandWords + ")");
  }
  return c;
}

std::string DescribeHostLine(const std::string& line) {
  const std::string bits = OutputBitsOf(line);
  return bits.empty() ? "line " + Escape(line) : "outputs " + bits;
}

}  // namespace trelk::sim
