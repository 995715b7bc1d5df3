/*
 * Finds which udev rules file creates the alias COMn by scanning the rules text itself. The search
 * walks a colon-separated directory list in order, reads the .rules files of each directory sorted
 * by name, and passes every line to a small parser that collects the COM numbers assigned through
 * SYMLINK. The first file that yields the wanted number ends the search. Nothing is kept between
 * calls, so each search reads the disk afresh.
 */
#include "UdevRules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "PlainFile.h"

namespace trelk {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSymlinkKey = "SYMLINK";
constexpr std::string_view kComPrefix = "COM";
constexpr std::string_view kRulesSuffix = ".rules";
constexpr char kNullDevice[] = "/dev/null";

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// "COM12" -> 12; anything else (COM, COM1a, COM%n, com1) -> 0.
int32_t ComNumber(std::string_view word) {
  if (word.size() <= kComPrefix.size() || word.substr(0, kComPrefix.size()) != kComPrefix) return 0;
  int32_t n = 0;
  for (char c : word.substr(kComPrefix.size())) {
    // The bound is tested before the multiplication, so n reaches at most 100000 * 10 + 9 and
    // cannot overflow int32_t.
    if (c < '0' || c > '9' || n > 100000) return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

// A file that hides others of its name without rules of its own.
bool TurnsOff(const fs::path& file) {
  std::error_code ec;
  // The link's target text is compared as written, without resolving it further.
  if (fs::is_symlink(file, ec) && fs::read_symlink(file, ec) == kNullDevice) return true;
  return fs::is_regular_file(file, ec) && fs::file_size(file, ec) == 0;
}

// udev's rules files are small; a bigger one is no rules file of ours.
constexpr size_t kMaxRulesFileBytes = 1 << 20;

bool FileMakes(const fs::path& file, int32_t portNo) {
  // Only a plain file: a FIFO under a rules file's name would hold the
  // port's naming for good.
  std::string text;
  std::string why;
  // A file that cannot be read counts as one that makes no alias, and the search goes on.
  if (!ReadPlainFile(file.string(), kMaxRulesFileBytes, text, why)) return false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto found = ComAliasesInRuleLine(line);
    if (std::find(found.begin(), found.end(), portNo) != found.end()) return true;
  }
  return false;
}

}  // namespace

std::vector<int32_t> ComAliasesInRuleLine(std::string_view line) {
  std::vector<int32_t> ports;
  size_t at = 0;
  while (at < line.size() && IsSpace(line[at])) ++at;
  if (at < line.size() && line[at] == '#') return ports;
  // One line may assign SYMLINK several times, so the scan resumes after each hit. For
  // SYMLINK+="COM3 modem COM12" the result is 3 and 12.
  for (size_t key = line.find(kSymlinkKey, at); key != std::string_view::npos;
       key = line.find(kSymlinkKey, key + 1)) {
    // SYMLINK must be a key of its own (not ENV{..SYMLINK..}), assigned
    // with =, += or := (== and != only test it).
    if (key > 0 && !IsSpace(line[key - 1]) && line[key - 1] != ',') continue;
    size_t op = key + kSymlinkKey.size();
    while (op < line.size() && IsSpace(line[op])) ++op;
    if (op < line.size() && (line[op] == '+' || line[op] == ':')) ++op;
    // For != the character here is '!', for == a second '=' follows; both are skipped as tests.
    if (op >= line.size() || line[op] != '=' || (op + 1 < line.size() && line[op + 1] == '=')) {
      continue;
    }
    size_t open = line.find('"', op);
    if (open == std::string_view::npos) break;
    const size_t close = line.find('"', open + 1);
    if (close == std::string_view::npos) break;
    std::string_view value = line.substr(open + 1, close - open - 1);
    // A leading blank gives an empty first word, which ComNumber turns into 0; the blanks are then
    // stripped, so the loop still advances.
    while (!value.empty()) {
      size_t end = 0;
      while (end < value.size() && !IsSpace(value[end])) ++end;
      if (const int32_t n = ComNumber(value.substr(0, end)); n > 0) ports.push_back(n);
      value.remove_prefix(end);
      while (!value.empty() && IsSpace(value.front())) value.remove_prefix(1);
    }
  }
  return ports;
}

bool FindComAliasRule(const char* dirs, int32_t portNo, char (&file)[PATH_MAX]) {
  file[0] = '\0';
  if (dirs == nullptr || portNo <= 0) return false;
  std::set<std::string> seenNames;
  std::string_view rest = dirs;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    // With an error code, a directory that is missing or cannot be opened yields no entries
    // instead of throwing.
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > kRulesSuffix.size() &&
          name.compare(name.size() - kRulesSuffix.size(), kRulesSuffix.size(), kRulesSuffix) == 0) {
        files.push_back(entry.path());
      }
    }
    // Directory iteration has no defined order; sorting makes the reported file predictable.
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
      // The name is recorded before the file is examined, so even an empty file or a /dev/null
      // link hides its namesakes in later directories.
      if (!seenNames.insert(path.filename().string()).second) continue;  // hidden
      if (TurnsOff(path) || !FileMakes(path, portNo)) continue;
      std::snprintf(file, sizeof file, "%s", path.string().c_str());
      return true;
    }
  }
  return false;
}

}  // namespace trelk
