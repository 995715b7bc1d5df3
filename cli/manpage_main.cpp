// trelk-io-manpage TEMPLATE OUTPUT: the manual page with its option list
// printed from trelk-io's own option table, so that the page cannot drift
// from what the program accepts. Run by the build, not installed.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "OptionTable.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: trelk-io-manpage TEMPLATE OUTPUT\n");
    return 64;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "trelk-io-manpage: cannot read %s\n", argv[1]);
    return 1;
  }
  constexpr const char* kMark = "@TRELK_IO_OPTIONS@";
  std::ostringstream page;
  std::string line;
  int marks = 0;
  while (std::getline(in, line)) {
    if (line == kMark) {
      page << trelk::cli::ManOptions();
      ++marks;
    } else {
      page << line << '\n';
    }
  }
  // A page without its mark would ship without options: refuse it.
  if (marks != 1) {
    std::fprintf(stderr, "trelk-io-manpage: %s has %d lines %s, not one\n", argv[1], marks,
                 kMark);
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << page.str();
  out.close();
  if (!out) {
    std::fprintf(stderr, "trelk-io-manpage: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
