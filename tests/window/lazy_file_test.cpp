// A file's bytes read a page at a time through userfaultfd (LazyFile.h): the
// right bytes to readers on several threads, only the pages read resident
// even when the page cache holds the file whole, and the file's own mapping
// when userfaultfd is refused.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "posix/LazyFile.h"

namespace trelk {
namespace {

const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
// A few megabytes, so that the page cache holds it in large folios once it
// is read through, and a last page cut short.
const size_t kFileSize = 1024 * kPage + 123;

uint8_t ByteAt(size_t offset) { return static_cast<uint8_t>((offset * 2654435761u) >> 13); }

// A file in the build tree (a disk's file system, not tmpfs), written and
// then read through, so every page of it is in the page cache.
class LazyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Path = "lazy_file_test." + std::to_string(::getpid()) + ".bin";
    const int out = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    std::vector<uint8_t> bytes(kFileSize);
    for (size_t i = 0; i < kFileSize; ++i) bytes[i] = ByteAt(i);
    ASSERT_EQ(::write(out, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(out);
    Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(Fd, 0);
    std::vector<char> sink(1 << 20);
    for (off_t at = 0; ::pread(Fd, sink.data(), sink.size(), at) > 0; at += static_cast<off_t>(sink.size())) {
    }
  }
  void TearDown() override {
    if (Fd >= 0) ::close(Fd);
    ::unlink(Path.c_str());
  }

  std::string Path;
  int Fd = -1;
};

// Offsets in scattered pages, some two to a page, the last page's last byte
// and the zeros after the end; each thread reads its share.
std::vector<size_t> ScatteredOffsets() {
  std::vector<size_t> offsets;
  for (size_t page = 3; page < kFileSize / kPage; page += 37) {
    offsets.push_back(page * kPage + (page * 97) % kPage);
    if (page % 2 == 0) offsets.push_back(page * kPage + kPage - 1);
  }
  offsets.push_back(kFileSize - 1);
  return offsets;
}

std::set<size_t> PagesOf(const std::vector<size_t>& offsets) {
  std::set<size_t> pages;
  for (size_t o : offsets) pages.insert(o / kPage);
  return pages;
}

// Reads the offsets on four threads; the bytes that differ from the file.
int ReadOnThreads(const char* data, const std::vector<size_t>& offsets) {
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> readers;
  for (size_t t = 0; t < wrong.size(); ++t) {
    readers.emplace_back([&, t] {
      for (size_t i = t; i < offsets.size(); i += wrong.size())
        wrong[t] += static_cast<uint8_t>(data[offsets[i]]) != ByteAt(offsets[i]);
    });
  }
  for (std::thread& r : readers) r.join();
  int total = 0;
  for (int w : wrong) total += w;
  return total;
}

std::set<size_t> ResidentPages(const char* data, size_t size) {
  const size_t pages = (size + kPage - 1) / kPage;
  std::vector<unsigned char> in(pages);
  std::set<size_t> resident;
  if (::mincore(const_cast<char*>(data), pages * kPage, in.data()) != 0) return {~size_t{0}};
  for (size_t p = 0; p < pages; ++p)
    if (in[p] & 1) resident.insert(p);
  return resident;
}

TEST_F(LazyFileTest, OnlyThePagesReadAreResidentWithTheFileCached) {
  const LazyFile file = MapLazily(Fd, kFileSize);
  if (file.Path == LazyFilePath::Mapping && file.FailedStep == LazyFileStep::Open)
    GTEST_SKIP() << "userfaultfd refused here (errno " << file.Error << ")";
  ASSERT_EQ(file.Path, LazyFilePath::Userfaultfd)
      << LazyFileStepName(file.FailedStep) << " failed, errno " << file.Error;
  ASSERT_EQ(file.Size, kFileSize);
  EXPECT_TRUE(ResidentPages(file.Data, kFileSize).empty());

  const std::vector<size_t> offsets = ScatteredOffsets();
  EXPECT_EQ(ReadOnThreads(file.Data, offsets), 0);
  // The same pages again, now present: the same bytes.
  EXPECT_EQ(ReadOnThreads(file.Data, offsets), 0);
  // The last page beyond the file's end reads as zeros, as a mapping's does.
  const size_t end = (kFileSize + kPage - 1) / kPage * kPage;
  int nonZero = 0;
  for (size_t o = kFileSize; o < end; ++o) nonZero += file.Data[o] != 0;
  EXPECT_EQ(nonZero, 0);

  // A file mapping here would have mapped the cache's whole folios around
  // each read: megabytes.
  EXPECT_EQ(ResidentPages(file.Data, kFileSize), PagesOf(offsets));
}

TEST_F(LazyFileTest, RefusedUserfaultfdGivesTheFileMapping) {
  const LazyFile file = MapLazily(Fd, kFileSize, [] {
    errno = EPERM;
    return -1;
  });
  EXPECT_EQ(file.Path, LazyFilePath::Mapping);
  EXPECT_EQ(file.FailedStep, LazyFileStep::Open);
  EXPECT_EQ(file.Error, EPERM);
  ASSERT_NE(file.Data, nullptr);
  ASSERT_EQ(file.Size, kFileSize);
  EXPECT_EQ(ReadOnThreads(file.Data, ScatteredOffsets()), 0);
  // It is the file itself, mapped without read-ahead, as before.
  bool found = false, random = false;
  FILE* smaps = std::fopen("/proc/self/smaps", "r");
  ASSERT_NE(smaps, nullptr);
  char line[512];
  const auto start = reinterpret_cast<uintptr_t>(file.Data);
  bool ours = false;
  while (std::fgets(line, sizeof line, smaps) != nullptr) {
    unsigned long from = 0, to = 0;
    if (std::sscanf(line, "%lx-%lx ", &from, &to) == 2 && std::strchr(line, ':') != nullptr &&
        std::strncmp(line, "VmFlags", 7) != 0) {
      ours = from == start;
      if (ours) found = std::strstr(line, Path.c_str()) != nullptr;
    } else if (ours && std::strncmp(line, "VmFlags:", 8) == 0) {
      random = std::strstr(line, " rr") != nullptr;
    }
  }
  std::fclose(smaps);
  EXPECT_TRUE(found);
  EXPECT_TRUE(random);
}

}  // namespace
}  // namespace trelk
