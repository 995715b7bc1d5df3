#pragma once
// Standard error into a private file while the capture lives, so a test can
// read back the journal lines the window writes there.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Journal.h"
#include "TempDir.h"
#include "Wait.h"

namespace trelk::test {

class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    Saved = dup(STDERR_FILENO);
    Path = Dir.path() + "/stderr.txt";
    const int fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      dup2(fd, STDERR_FILENO);
      close(fd);
    }
  }
  ~StderrCapture() {
    FlushJournal(kGenerousMs);
    std::fflush(stderr);
    if (Saved >= 0) {
      dup2(Saved, STDERR_FILENO);
      close(Saved);
    }
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // The lines written so far that start with prefix, without their line ends.
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> lines;
    // The journal's writer thread puts the lines out a moment after the
    // window hands them over.
    FlushJournal(kGenerousMs);
    FILE* f = std::fopen(Path.c_str(), "re");
    if (!f) return lines;
    std::string line;
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) {
      if (c != '\n') {
        line += static_cast<char>(c);
        continue;
      }
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
      line.clear();
    }
    std::fclose(f);
    return lines;
  }

 private:
  TempDir Dir;
  std::string Path;
  int Saved = -1;
};

}  // namespace trelk::test
