#pragma once
// trelk-io run as a child process of the test: its arguments, extra
// environment, standard output and standard error each in a file of its own.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Child.h"

namespace trelk::test {

class IoProcess : public Child {
 public:
  // Starts program with args; env adds to (or, with an empty value, removes
  // from) the test's environment. scratch: a directory for the output files.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, const std::string& scratch);

  std::string Stdout() const;
  std::string Stderr() const;

 private:
  std::string OutFile;
  std::string ErrFile;
};

// Runs to the end (bounded); the result and both outputs.
struct IoResult {
  std::optional<int> Exit;
  std::string Out;
  std::string Err;
};
IoResult RunIo(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const std::string& scratch,
               int timeoutMs);

}  // namespace trelk::test
