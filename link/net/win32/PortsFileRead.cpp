/*
 * Lists where a ports file may lie and reads one in a single bounded call, leaving the size check
 * to the caller.
 */
#include "net/PortsFileRead.h"
#include "net/PortsFile.h"

#include <cstdlib>
#include <fstream>

namespace trelk::net {

std::vector<std::string> PortsFilePaths() {
  std::vector<std::string> paths;
  for (const char* var : {"ProgramData", "APPDATA"}) {
    const char* dir = std::getenv(var);
    if (dir != nullptr && dir[0] != '\0') paths.push_back(std::string(dir) + "\\trelk-check\\ports.conf");
  }
  return paths;
}

PortsFileRead ReadPortsFile(const std::string& path, size_t maxBytes, std::string& text,
                            std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return PortsFileRead::Missing;
  // One byte more than the limit is asked for, so a text longer than maxBytes shows the file is
  // too big: with 100, a 500-byte file gives 101.
  text.assign(maxBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) {
    why.clear();
    return PortsFileRead::Failed;
  }
  text.resize(static_cast<size_t>(in.gcount()));
  return PortsFileRead::Read;
}

}  // namespace trelk::net
