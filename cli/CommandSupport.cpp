#include <cstdio>

#include "Commands.h"
#include "FailureText.h"
#include "Format.h"

namespace trelk::cli {

PortTarget OutputTarget(const CliOptions& options) { return {options.Port, options.Device}; }

int ReportPortFailure(const CliOptions& options, const std::string& port,
                      const OpenFailure& failure) {
  const std::string message = DescribeFailure(failure);
  std::fprintf(stderr, "trelk-io: %s: %s\n", port.c_str(), message.c_str());
  if (options.Json) Emit(FailureJson(port, failure, message));
  return kExitPortFailed;
}

bool Emit(const std::string& text) {
  if (text.empty()) return true;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return std::fflush(stdout) == 0 && written;
}

}  // namespace trelk::cli
