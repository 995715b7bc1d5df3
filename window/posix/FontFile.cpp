#include "FontFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fontconfig/fontconfig.h>

#include <mutex>
#include <string>

#include "Eintr.h"
#include "StartupMarks.h"

namespace trelk {

namespace {

// The file of the family's regular face, as fontconfig lists it (no match
// by similarity: only a file that has this family name).
std::string FamilyFile(const QString& family) {
  std::string path;
  if (FcInit() == FcFalse) return path;
  static const bool marked = (MarkStartup("fontconfig"), true);
  (void)marked;
  const QByteArray name = family.toUtf8();
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* fields = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
  if (pattern != nullptr && fields != nullptr &&
      FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData())) ==
          FcTrue) {
    if (FcFontSet* found = FcFontList(nullptr, pattern, fields)) {
      for (int i = 0; i < found->nfont && path.empty(); ++i) {
        FcChar8* file = nullptr;
        int index = 0;
        // A collection's later faces are not what the whole file holds.
        if (FcPatternGetInteger(found->fonts[i], FC_INDEX, 0, &index) == FcResultMatch &&
            index != 0)
          continue;
        if (FcPatternGetString(found->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
          path = reinterpret_cast<const char*>(file);
      }
      FcFontSetDestroy(found);
    }
  }
  if (fields != nullptr) FcObjectSetDestroy(fields);
  if (pattern != nullptr) FcPatternDestroy(pattern);
  return path;
}

// The file fontconfig gives for Japanese text in the default sans-serif font:
// the toolkit opens that one itself for the default font's fallback, so a
// mapping of our own would be a second one on top of it.
bool IsDefaultJapaneseFile(const struct stat& file) {
  std::string path;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=ja"));
  if (pattern == nullptr) return false;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
    FcChar8* name = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &name) == FcResultMatch)
      path = reinterpret_cast<const char*>(name);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && st.st_dev == file.st_dev &&
         st.st_ino == file.st_ino;
}

std::mutex gHoldLock;
FontFileHold gHold;

}  // namespace

FontFileHold MappedFontFileHold() {
  const std::lock_guard<std::mutex> lock(gHoldLock);
  return gHold;
}

QByteArray MapFontFile(const QString& family) {
  const std::string path = FamilyFile(family);
  if (path.empty()) return {};
  const int fd = RetryEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return {};
  struct stat st {};
  void* data = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      !IsDefaultJapaneseFile(st)) {
    data = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  }
  ::close(fd);
  if (data == MAP_FAILED) return {};
  // A face draws a few hundred glyphs out of thousands: no read-ahead and no
  // fault-around, so a fault maps the page it needs and not megabytes of the
  // file around it. The pages stay the page cache's, shared with every other
  // program that reads the face and reclaimable: nothing of the program's own.
  ::madvise(data, static_cast<size_t>(st.st_size), MADV_RANDOM);
  {
    const std::lock_guard<std::mutex> lock(gHoldLock);
    gHold = {path};
  }
  // The font engine reads these bytes for as long as the program draws text,
  // so the mapping is never let go.
  return QByteArray::fromRawData(static_cast<const char*>(data),
                                 static_cast<qsizetype>(st.st_size));
}

}  // namespace trelk
