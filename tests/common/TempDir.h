#pragma once
// A private directory for COM aliases, removed with everything in it.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace trelk::test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "trelk-XXXXXX").string();
    if (char* made = mkdtemp(tmpl.data())) Path = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return Path; }

 private:
  std::string Path;
};

}  // namespace trelk::test
