#pragma once
// Files read or written by a name that someone gave (a ports file, udev's
// rules, what the operator names to trelk-io): only a plain file is taken.
// The open of a FIFO waits for its other end, and a device or a directory
// holds no such file. The name is looked at, opened without waiting, and
// what was opened is looked at again (the name may have been replaced
// meanwhile). POSIX only (posix/PlainFile.cpp): other parts use it, so it
// is one of the link's public headers.

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace trelk {

// What a file of this mode is when it is no plain file ("is a directory",
// "is a FIFO or a pipe, not a plain file", ...); nullptr for a plain file.
const char* NotPlainFile(mode_t mode);

// Opens path with flags (O_NONBLOCK is added; with O_CREAT a missing file
// is made with mode 0666 less the umask); the descriptor, or -1 with why.
// A signal makes the open again unless stopped() says to give up (nullptr:
// always again).
int OpenPlainFile(const std::string& path, int flags, std::string& why,
                  bool (*stopped)() = nullptr);

// The whole of a plain file of at most maxBytes; false with why.
bool ReadPlainFile(const std::string& path, size_t maxBytes, std::string& text, std::string& why,
                   bool (*stopped)() = nullptr);

// The reason a call failed with err: "a stop came before it was done" for
// EINTR (the only signals that interrupt are stops), else the system's.
std::string FileErrorText(int err);

}  // namespace trelk
