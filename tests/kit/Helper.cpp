/*
 * Builds the helper's command line and hands it to SpawnChild, with the program path fixed at
 * build time.
 */
#include "Helper.h"

#include <fcntl.h>
#include <unistd.h>

#include "Child.h"

namespace trelk::test {

const char* HelperProgram() { return TRELK_TEST_HELPER; }

pid_t SpawnHelper(const std::vector<std::string>& args, const std::vector<int>& fds) {
  std::vector<std::string> argv{HelperProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildStreams streams;
  // Error text is discarded, so callers learn of failure from the pid or their pipes.
  streams.Err = "/dev/null";
  streams.PassFds = fds;
  return SpawnChild(argv, {}, streams);
}

}  // namespace trelk::test
