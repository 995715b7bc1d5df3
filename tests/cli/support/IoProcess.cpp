/*
 * Starts a program with its two outputs sent to files and reads them back by name, so output can
 * be looked at while the program still runs; RunIo wraps start, bounded wait and reading into one
 * call.
 */
#include "IoProcess.h"

#include <unistd.h>

#include "Files.h"

namespace trelk::test {

namespace {
// Shared by all objects in this process, so two runs in one scratch directory never write to the
// same files.
int Runs = 0;
}  // namespace

bool IoProcess::Start(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env,
                      const std::string& scratch) {
  const std::string stem = scratch + "/io-" + std::to_string(getpid()) + "-" +
                           std::to_string(++Runs);
  OutFile = stem + ".out";
  ErrFile = stem + ".err";
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildStreams streams;
  streams.Out = OutFile;
  streams.Err = ErrFile;
  return Child::Start(argv, env, streams);
}

std::string IoProcess::Stdout() const { return ReadFile(OutFile); }
std::string IoProcess::Stderr() const { return ReadFile(ErrFile); }

IoResult RunIo(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const std::string& scratch,
               int timeoutMs) {
  IoProcess process;
  IoResult result;
  // Exit stays empty here, which compares unequal to every exit code, so callers' checks fail.
  if (!process.Start(program, args, env, scratch)) return result;
  result.Exit = process.WaitExit(timeoutMs);
  result.Out = process.Stdout();
  result.Err = process.Stderr();
  return result;
}

}  // namespace trelk::test
