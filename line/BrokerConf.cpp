/*
 * Finds, reads and checks the window's broker settings. LoadBrokerConf tells a path it cannot stat
 * from a file it refuses, and hands the text to ParseBrokerConf. The parser goes on past a bad
 * line, so one run reports them all, and out is written only when no problem was found.
 */
#include "BrokerConf.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>

#include "PlainFile.h"

namespace trelk::line {

namespace {
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The '\r' goes too, so a file with CRLF line ends gives the same values.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}
}  // namespace

bool ParseBrokerConf(std::string_view text, BrokerConf& out, std::vector<std::string>& problems) {
  BrokerConf conf;
  // The caller's list may already hold entries: only growth past this count refuses the text.
  const size_t before = problems.size();
  int lineNo = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lineNo;
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#') continue;
    const auto bad = [&](const std::string& why) {
      problems.push_back("line " + std::to_string(lineNo) + ": " + why);
    };
    // Split at the first '=': "ca = a=b" gives the key ca and the value a=b.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      bad("expected key = value");
      continue;
    }
    const std::string key(Trim(line.substr(0, eq)));
    const std::string value(Trim(line.substr(eq + 1)));
    std::string* slot = key == "broker"        ? &conf.Broker
                        : key == "bench"       ? &conf.Bench
                        : key == "ca"          ? &conf.Ca
                        : key == "credentials" ? &conf.Credentials
                                               : nullptr;
    if (slot == nullptr) {
      bad("unknown key \"" + key + "\"");
    } else if (value.empty()) {
      // Empty values are refused, so a filled slot in the next test proves the key came before.
      bad(key + " has no value");
    } else if (!slot->empty()) {
      bad(key + " given twice");
    } else {
      *slot = value;
    }
  }
  // A missing broker is told only when no line was bad, since the bad line may be the broker's
  // own.
  if (problems.size() == before && conf.Broker.empty()) problems.push_back("no broker = line");
  if (problems.size() != before) return false;
  out = conf;
  return true;
}

std::string BrokerConfPath() {
  const char* path = std::getenv(kBrokerConfVar);
  // A variable set to nothing counts as unset.
  return path != nullptr && path[0] != '\0' ? path : kBrokerConfFile;
}

ConfLoad LoadBrokerConf(const std::string& path, BrokerConf& out,
                        std::vector<std::string>& problems) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return ConfLoad::Absent;
  // Tested before any reading; a file of exactly 16384 bytes still passes.
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxBrokerConfBytes) {
    problems.push_back("too big for a broker file");
    return ConfLoad::Refused;
  }
  // A plain file only: a FIFO under the name would hold the window's start
  // for good.
  std::string text;
  std::string why;
  if (!ReadPlainFile(path, kMaxBrokerConfBytes, text, why)) {
    problems.push_back("cannot be read: " + why);
    return ConfLoad::Refused;
  }
  return ParseBrokerConf(text, out, problems) ? ConfLoad::Loaded : ConfLoad::Refused;
}

}  // namespace trelk::line
