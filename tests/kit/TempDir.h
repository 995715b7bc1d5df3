#pragma once
// A private directory (for COM aliases, lock files, outputs), removed with
// everything in it.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace trelk::test {

class TempDir {
 public:
  explicit TempDir(const char* prefix = "trelk") {
    std::string tmpl = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
    if (char* made = mkdtemp(tmpl.data())) Path = made;
  }
  ~TempDir() {
    std::error_code ec;
    if (!Path.empty()) std::filesystem::remove_all(Path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return Path; }
  bool Ok() const { return !Path.empty(); }

 private:
  std::string Path;
};

}  // namespace trelk::test
