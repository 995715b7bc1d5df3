/*
 * Names the places where a ports file may stand on a POSIX system and reads one of them. The
 * system's path comes first because LoadPortsFiles lets the later file win.
 */
#include "net/PortsFileRead.h"
#include "net/PortsFile.h"

#include <sys/stat.h>

#include <cstdlib>

#include "PlainFile.h"

namespace trelk::net {

namespace {

constexpr char kSystemFile[] = "/etc/trelk-check/ports.conf";
constexpr char kUserFile[] = "trelk-check/ports.conf";

}  // namespace

std::vector<std::string> PortsFilePaths() {
  std::vector<std::string> paths{kSystemFile};
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // An empty or relative value does not count and HOME is tried next; if that is no absolute path
  // either, only the system's file remains.
  if (config != nullptr && config[0] == '/') {
    paths.push_back(std::string(config) + "/" + kUserFile);
  } else if (home != nullptr && home[0] == '/') {
    paths.push_back(std::string(home) + "/.config/" + kUserFile);
  }
  return paths;
}

PortsFileRead ReadPortsFile(const std::string& path, size_t maxBytes, std::string& text,
                            std::string& why) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return PortsFileRead::Missing;
  // A FIFO under the name would hold the program at its start for good.
  return ReadPlainFile(path, maxBytes, text, why) ? PortsFileRead::Read : PortsFileRead::Failed;
}

}  // namespace trelk::net
