#pragma once
// A program run where the name server never answers: in a network and mount
// namespace of its own (unshare), whose /etc/resolv.conf names a local UDP
// socket that reads and never answers (silent_dns.sh). Nothing leaves this
// machine: the namespace has only its own loopback.

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <optional>

#include <string>
#include <vector>

#include "Child.h"
#include "Wait.h"

namespace trelk::test {

constexpr char kSilentDnsScript[] = TRELK_SILENT_DNS;

// Whether namespaces can be made here (root, or a kernel that lets us).
inline bool SilentDnsAvailable() {
  Child probe;
  if (!probe.Start({"/usr/bin/unshare", "--mount", "--net", "--", "/bin/true"}, {}, "/dev/null")) {
    return false;
  }
  const std::optional<int> code = probe.WaitExit(kGenerousMs);
  return code.has_value() && *code == 0;
}

// argv run under a silent name server; dir (writable) gets `asked` once the
// first question came in.
inline std::vector<std::string> UnderSilentDns(const std::string& dir,
                                               const std::vector<std::string>& argv) {
  std::vector<std::string> all{"/usr/bin/unshare", "--mount", "--net", "--", kSilentDnsScript, dir};
  all.insert(all.end(), argv.begin(), argv.end());
  return all;
}

// The environment `env` with ThreadSanitizer told not to sleep a second at
// exit while a thread still runs (its default, for reports of such
// threads): the thread a stop leaves in a lookup runs on until the lookup
// returns, and a sanitized program would end a second late for nothing.
inline std::map<std::string, std::string> NoExitSleep(std::map<std::string, std::string> env) {
  const char* tsan = std::getenv("TSAN_OPTIONS");
  env["TSAN_OPTIONS"] = std::string(tsan == nullptr ? "" : tsan) + " atexit_sleep_ms=0";
  return env;
}

// Whether a lookup is waiting on the silent name server.
inline bool Asked(const std::string& dir) {
  struct stat st;
  return stat((dir + "/asked").c_str(), &st) == 0;
}

}  // namespace trelk::test
