/*
 * Turns ports files into the table that tells which network address a COM number has and why one
 * may not be opened. ParsePortsText judges one file's text, LoadPortsFiles merges the results in
 * path order, and SetPortsFiles replaces the shared table with them under MapLock. The lookups at
 * the end take the same lock and hand out copies. MappingOf does not look at refusals, and a COM
 * number can have both when one file maps it and another is refused, so a caller has to ask
 * RefusalOf as well.
 */
#include "net/PortsFile.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "net/PortAddress.h"
#include "net/PortsFileRead.h"

namespace trelk::net {

namespace {

constexpr std::string_view kSpace = " \t\r";

std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

// "COM<n>" (any letter case) → n; 0 when it is not one.
int32_t ComNumber(std::string_view name) {
  // Six characters leave at most three digits, so n stays within 999 and cannot overflow; the
  // caller checks the upper limit. COM0 also gives 0 and so counts as no name.
  if (name.size() < 4 || name.size() > 6) return 0;
  for (int i = 0; i < 3; ++i) {
    // Setting bit 0x20 turns C into c, and only the two cases of a letter match it.
    if ((name[i] | 0x20) != "com"[i]) return 0;
  }
  int32_t n = 0;
  for (char c : name.substr(3)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

// By COM number, only the ports a file names: a table of every COM n with
// its strings was built at every start and took 96 kB resident for the
// handful of lines a ports file has, when there is one at all.
std::mutex MapLock;
std::map<int32_t, PortMapping> Map;      // guarded by MapLock
std::vector<PortMapping> MapList;        // guarded by MapLock
std::map<int32_t, std::string> Refused;  // guarded by MapLock
std::string RefusedAll;                  // guarded by MapLock

}  // namespace

PortsFileResult ParsePortsText(std::string_view text, const std::string& file) {
  PortsFileResult r;
  auto bad = [&](int line, std::string reason) { r.Problems.push_back({file, line, reason}); };
  if (text.size() > kMaxPortsFileBytes) {
    bad(0, "file larger than 64 KiB");
    r.Refusals.push_back({0, ProblemText(r.Problems.back())});
    return r;
  }
  // The line that mapped each COM number; 0 can mean not yet because lines count from 1.
  std::array<int, kMaxMappedPort + 1> seenOn{};
  // Every COM n the file names, good line or bad, with the problem of its
  // own line (-1: none); whether some bad line names none that can be read.
  std::vector<std::pair<int32_t, int>> named;
  bool unreadable = false;
  auto badNamed = [&](int line, int32_t port, std::string reason) {
    // The index is taken before bad appends, so it points at the problem about to be added.
    named.push_back({port, static_cast<int>(r.Problems.size())});
    bad(line, std::move(reason));
  };
  auto badUnnamed = [&](int line, std::string reason) {
    unreadable = true;
    bad(line, std::move(reason));
  };
  int lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // npos + 1 would wrap to 0 and hand back the same text for ever, so a last line without a
    // newline empties text here instead.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.size() > kMaxPortsLine) {
      badUnnamed(lineNo, "line longer than 1024 characters");
      continue;
    }
    bool control = false;
    for (char c : line) {
      const auto b = static_cast<unsigned char>(c);
      // Looked for before the comment is cut off, so a control character in a comment refuses the
      // file too. A NUL let through would end the address early at c_str() below.
      if ((b < 0x20 && c != '\t' && c != '\r') || b == 0x7f) control = true;
    }
    if (control) {
      badUnnamed(lineNo, "control character in line");
      continue;
    }
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    line = Trim(line);
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      badUnnamed(lineNo, "expected COM<n> = ADDRESS");
      continue;
    }
    const std::string_view name = Trim(line.substr(0, eq));
    const std::string address(Trim(line.substr(eq + 1)));
    const int32_t port = ComNumber(name);
    if (port == 0) {
      badUnnamed(lineNo, "expected COM<n> = ADDRESS, got \"" + std::string(name) + "\"");
      continue;
    }
    if (port > kMaxMappedPort) {
      badUnnamed(lineNo, "COM number out of range 1-256");
      continue;
    }
    PortAddress parsed;
    const char* why = nullptr;
    if (!ParseAddress(address.c_str(), parsed, &why)) {
      badNamed(lineNo, port, "bad address \"" + address + "\": " + why);
      continue;
    }
    // Only a good line is recorded, so a second one is refused even with the same address, while a
    // good line after a bad one for the same COM number is no duplicate.
    if (seenOn[port] != 0) {
      badNamed(lineNo, port, "COM" + std::to_string(port) + " already mapped on line " +
                      std::to_string(seenOn[port]));
      continue;
    }
    seenOn[port] = lineNo;
    named.push_back({port, -1});
    r.Mappings.push_back({port, address, file, lineNo, parsed});
  }
  if (r.Problems.empty()) return r;
  r.Mappings.clear();
  const std::string first = ProblemText(r.Problems.front());
  if (unreadable) r.Refusals.push_back({0, first});
  for (const auto& [port, problem] : named) {
    r.Refusals.push_back({port, problem < 0 ? first : ProblemText(r.Problems[problem])});
  }
  return r;
}

PortsFileResult LoadPortsFiles(const std::vector<std::string>& paths) {
  PortsFileResult all;
  std::array<size_t, kMaxMappedPort + 1> slot{};  // index + 1 into all.Mappings
  for (const auto& path : paths) {
    std::string text;
    std::string why;
    const PortsFileRead read = ReadPortsFile(path, kMaxPortsFileBytes, text, why);
    if (read == PortsFileRead::Missing) continue;  // nothing mapped there
    if (read == PortsFileRead::Failed) {
      all.Problems.push_back({path, 0, why.empty() ? "cannot be read" : "cannot be read: " + why});
      all.Refusals.push_back({0, ProblemText(all.Problems.back())});
      continue;
    }
    PortsFileResult one = ParsePortsText(text, path);
    all.Problems.insert(all.Problems.end(), one.Problems.begin(), one.Problems.end());
    all.Refusals.insert(all.Refusals.end(), one.Refusals.begin(), one.Refusals.end());
    for (auto& m : one.Mappings) {
      if (slot[m.Port] != 0) {
        // Replaced in place, so the indexes kept in slot for the other ports stay valid.
        all.Mappings[slot[m.Port] - 1] = m;  // the later file wins
      } else {
        all.Mappings.push_back(m);
        slot[m.Port] = all.Mappings.size();
      }
    }
  }
  return all;
}

std::string ProblemText(const PortsFileProblem& p) {
  std::string text = p.File;
  if (p.Line > 0) {
    text += ':';
    text += std::to_string(p.Line);
  }
  text += ": ";
  text += p.Reason;
  return text;
}

std::vector<std::string> ApplyPortsFiles(const char* tag, const std::vector<std::string>& paths) {
  const PortsFileResult loaded = LoadPortsFiles(paths);
  // Set even when there are problems: the refusals must take effect along with the mappings of the
  // good files.
  SetPortsFiles(loaded);
  std::vector<std::string> texts;
  for (const auto& problem : loaded.Problems) {
    texts.push_back(ProblemText(problem) + "; file not applied");
    std::fprintf(stderr, "%s: %s\n", tag, texts.back().c_str());
  }
  return texts;
}

void SetPortsFiles(const PortsFileResult& loaded) {
  std::lock_guard lock(MapLock);
  Map.clear();
  Refused.clear();
  RefusedAll.clear();
  MapList.clear();
  // A copy, because Parsed may be filled in below while loaded is const.
  for (PortMapping m : loaded.Mappings) {
    if (m.Port < 1 || m.Port > kMaxMappedPort) continue;
    // Mappings made by hand (tests, benches) come as text alone.
    if (m.Parsed.Port == 0 && !ParseAddress(m.Address.c_str(), m.Parsed, nullptr)) continue;
    Map[m.Port] = m;
    MapList.push_back(m);
  }
  for (const PortsFileRefusal& r : loaded.Refusals) {
    if (r.Port == 0) {
      // The first reason is kept, and RefusalOf gives it for every number before it looks at
      // Refused.
      if (RefusedAll.empty()) RefusedAll = r.Reason;
    } else if (r.Port >= 1 && r.Port <= kMaxMappedPort) {
      std::string& reason = Refused[r.Port];
      if (reason.empty()) reason = r.Reason;  // the first refusal of a port stays
    }
  }
}

void SetPortMappings(const std::vector<PortMapping>& mappings) {
  // The empty refusals also clear those left from an earlier load.
  SetPortsFiles(PortsFileResult{mappings, {}, {}});
}

bool MappingOf(int32_t portNo, PortMapping& out) {
  if (portNo < 1 || portNo > kMaxMappedPort) return false;
  std::lock_guard lock(MapLock);
  const auto m = Map.find(portNo);
  if (m == Map.end()) return false;
  out = m->second;
  return true;
}

std::string MappedAddress(int32_t portNo) {
  PortMapping m;
  // MappingOf takes MapLock itself, so it must not be held here: a std::mutex is not recursive.
  return MappingOf(portNo, m) ? m.Address : std::string();
}

std::string RefusalOf(int32_t portNo) {
  std::lock_guard lock(MapLock);
  if (!RefusedAll.empty()) return RefusedAll;
  const auto r = Refused.find(portNo);
  return r == Refused.end() ? std::string() : r->second;
}

std::vector<PortMapping> PortMappings() {
  std::lock_guard lock(MapLock);
  return MapList;
}

}  // namespace trelk::net
