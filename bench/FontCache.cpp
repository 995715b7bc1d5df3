#include "FontCache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fontconfig/fontconfig.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "Layout.h"

namespace trelk::bench {

namespace {

constexpr int64_t kBytesPerKb = 1024;
constexpr size_t kReadChunk = 1 << 16;

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

void AddFamilyFiles(const std::string& family, std::set<std::string>& files) {
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* fields = FcObjectSetBuild(FC_FILE, nullptr);
  if (pattern != nullptr && fields != nullptr &&
      FcPatternAddString(pattern, FC_FAMILY,
                         reinterpret_cast<const FcChar8*>(family.c_str())) == FcTrue) {
    if (FcFontSet* found = FcFontList(nullptr, pattern, fields)) {
      for (int i = 0; i < found->nfont; ++i) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(found->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
          files.insert(RealPath(reinterpret_cast<const char*>(file)));
      }
      FcFontSetDestroy(found);
    }
  }
  if (fields != nullptr) FcObjectSetDestroy(fields);
  if (pattern != nullptr) FcPatternDestroy(pattern);
}

// Reads the file through as any reader would, so the cache fills with the
// kernel's read-ahead (in large folios).
void ReadThrough(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<char> buffer(kReadChunk);
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
}

void Drop(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

int64_t FileCachedKb(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  int64_t kb = 0;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    const size_t size = static_cast<size_t>(st.st_size);
    // A mapping only to ask mincore: nothing of it is touched.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      const long page = ::sysconf(_SC_PAGESIZE);
      std::vector<unsigned char> in((size + page - 1) / page);
      if (::mincore(map, size, in.data()) == 0) {
        for (unsigned char c : in) kb += (c & 1) ? page / kBytesPerKb : 0;
      }
      ::munmap(map, size);
    }
  }
  ::close(fd);
  return kb;
}

}  // namespace

const char* FaceCacheName(FaceCache state) {
  return state == FaceCache::Cached ? "faces read through beforehand"
                                    : "faces dropped from the page cache beforehand";
}

std::vector<std::string> FormFaceFiles() {
  std::set<std::string> files;
  if (FcInit() == FcFalse) return {};
  for (const view::FontFallback& f : view::kFontFallbacks) {
    for (std::string_view name : f.Instead) AddFamilyFiles(std::string(name), files);
  }
  return {files.begin(), files.end()};
}

int64_t SetFaceCache(FaceCache state, const std::vector<std::string>& files) {
  for (const std::string& f : files) {
    if (state == FaceCache::Cached) {
      ReadThrough(f);
    } else {
      Drop(f);
    }
  }
  return CachedKb(files);
}

int64_t CachedKb(const std::vector<std::string>& files) {
  int64_t kb = 0;
  for (const std::string& f : files) kb += FileCachedKb(f);
  return kb;
}

int64_t FilesKb(const std::vector<std::string>& files) {
  int64_t kb = 0;
  for (const std::string& f : files) {
    struct stat st {};
    // In whole pages, as the cache holds them.
    const int64_t page = ::sysconf(_SC_PAGESIZE);
    if (::stat(f.c_str(), &st) == 0) kb += (st.st_size + page - 1) / page * page / kBytesPerKb;
  }
  return kb;
}

int64_t ResidentKb(pid_t pid, const std::vector<std::string>& files) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  bool ours = false;
  int64_t kb = 0;
  const std::set<std::string> wanted(files.begin(), files.end());
  while (std::getline(smaps, line)) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first == "Rss:") {
      int64_t value = 0;
      fields >> value;
      if (ours) kb += value;
    } else if (first.find('-') != std::string::npos && !first.empty() && first.back() != ':') {
      // A mapping's header: range perms offset dev inode [path]
      std::string perms, offset, dev, inode, path;
      fields >> perms >> offset >> dev >> inode >> path;
      // The kernel names a mapping by the file's own path, links resolved.
      ours = !path.empty() && wanted.count(path) != 0;
    }
  }
  return kb;
}

}  // namespace trelk::bench
