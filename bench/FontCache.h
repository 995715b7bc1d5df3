#pragma once
// The page cache's hold on the window's font faces, which the memory figures
// depend on: a face file read through by another program (the font cache
// builder, a viewer, a browser) sits in the cache in large folios, and the
// kernel maps a whole cached folio at a fault, so the tool's proportional
// face costs 2.2 MB resident instead of the few hundred kB of pages it
// touches. The memory rows are taken in each state, set before each round.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace trelk::bench {

enum class FaceCache {
  Cached,   // each face file read through before the round: the worst case
  Dropped,  // each face file's clean pages dropped (POSIX_FADV_DONTNEED)
};
const char* FaceCacheName(FaceCache state);

// The window's face files (view::kFontFallbacks' families), as fontconfig
// lists them, each file once.
std::vector<std::string> FormFaceFiles();

// Sets the state for the files; what the cache holds of them afterwards, in
// kB (Dropped keeps the pages other programs have mapped).
int64_t SetFaceCache(FaceCache state, const std::vector<std::string>& files);
// What the page cache holds of the files now, in kB (mincore).
int64_t CachedKb(const std::vector<std::string>& files);
// The total size of the files, in kB.
int64_t FilesKb(const std::vector<std::string>& files);
// What a process has resident of the files, in kB (its smaps).
int64_t ResidentKb(pid_t pid, const std::vector<std::string>& files);

}  // namespace trelk::bench
