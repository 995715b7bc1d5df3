/*
 * Reads whole files through a string stream and gives a program a second path, trying a link
 * before a copy.
 */
#include "Files.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace trelk::test {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool LinkProgramAs(const std::string& program, const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_hard_link(program, path, ec);
  if (ec) {
    ec.clear();
    fs::copy_file(program, path, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
  }
  // A hard link shares its mode with program, so this changes both.
  fs::permissions(path, fs::perms::owner_all, ec);
  return !ec;
}

}  // namespace trelk::test
