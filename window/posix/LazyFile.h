#pragma once
// A read-only file's bytes in memory of the program's own, filled a page at
// a time as they are first read. A mapping of the file would do the same
// while the page cache holds the file in single pages, but once another
// program read the file through, the cache holds it in large folios and a
// fault on a file mapping maps the whole folio (megabytes of a font face
// for a few hundred glyphs), whatever madvise says. Here a handler thread
// answers each first read of a page (userfaultfd) with that page copied out
// of the file with pread, which copies from a large folio without mapping
// it. Where userfaultfd is refused, or any step of setting it up fails, the
// bytes are the file's own mapping without read-ahead, as before.

#include <cstddef>

namespace trelk {

// How the bytes are held.
enum class LazyFilePath {
  Userfaultfd,  // anonymous memory, each page copied in at its first read
  Mapping,      // the file mapped read-only with MADV_RANDOM
  None,         // neither could be made: no bytes
};
const char* LazyFilePathName(LazyFilePath path);

// The step that kept userfaultfd from being used, for whoever wants to know
// why the mapping was taken (Done when it was not).
enum class LazyFileStep { Done, Open, Api, Reserve, Register, Thread };
const char* LazyFileStepName(LazyFileStep step);

struct LazyFile {
  const char* Data = nullptr;  // size bytes, read-only, never let go
  size_t Size = 0;
  LazyFilePath Path = LazyFilePath::None;
  LazyFileStep FailedStep = LazyFileStep::Done;  // why not Userfaultfd
  int Error = 0;                                 // errno of that step
};

// Opens a userfaultfd for this process's own faults (-1 with errno when
// refused); tests pass one that refuses, to see the fallback taken.
using UserfaultfdOpener = int (*)();
int OpenUserfaultfd();

// The first size bytes of fd (a regular file of at least that size, size >
// 0), held as LazyFile says, for the rest of the program's life. fd may be
// closed afterwards: the handler and the mapping hold their own references.
LazyFile MapLazily(int fd, size_t size, UserfaultfdOpener openUserfaultfd = OpenUserfaultfd);

// Pages copied in per fault: a read of one page of a face usually comes
// with the next (a glyph across a page end), but a run of more costs pages
// nothing reads (measured: doc/performance.md).
inline constexpr size_t kLazyFilePagesPerFault = 1;

}  // namespace trelk
