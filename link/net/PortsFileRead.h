#pragma once
// A ports file's text: with PortsFilePaths (PortsFile.h), the one platform
// part of the ports files (net/posix/, net/win32/PortsFileRead.cpp).

#include <cstddef>
#include <string>

namespace trelk::net {

enum class PortsFileRead {
  Missing,  // no such file: nothing mapped there
  Read,
  Failed,   // why says why (on POSIX a FIFO or anything else that is no plain file too)
};

// At most maxBytes + 1 of the file's bytes into text (more is the parser's
// to refuse); never waits on what stands at the name.
PortsFileRead ReadPortsFile(const std::string& path, size_t maxBytes, std::string& text,
                            std::string& why);

}  // namespace trelk::net
