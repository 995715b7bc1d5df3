#include "LazyFile.h"

#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "Eintr.h"

namespace trelk {

const char* LazyFilePathName(LazyFilePath path) {
  switch (path) {
    case LazyFilePath::Userfaultfd: return "userfaultfd";
    case LazyFilePath::Mapping: return "mapping";
    case LazyFilePath::None: return "none";
  }
  return "none";
}

const char* LazyFileStepName(LazyFileStep step) {
  switch (step) {
    case LazyFileStep::Done: return "done";
    case LazyFileStep::Open: return "userfaultfd";
    case LazyFileStep::Api: return "UFFDIO_API";
    case LazyFileStep::Reserve: return "mmap";
    case LazyFileStep::Register: return "UFFDIO_REGISTER";
    case LazyFileStep::Thread: return "handler thread";
  }
  return "done";
}

int OpenUserfaultfd() {
  // Only faults of the program's own code, not of the kernel copying from
  // the memory: that is what an unprivileged process may ask for (the
  // vm.unprivileged_userfaultfd sysctl is 0 on Debian), and nothing hands
  // these bytes to a system call.
  return static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK | UFFD_USER_MODE_ONLY));
}

namespace {

// What the handler thread owns, for the program's life.
struct Handler {
  int Uffd = -1;
  int Fd = -1;  // its own reference to the file
  uintptr_t Base = 0;
  size_t Length = 0;  // the file's size rounded up to whole pages
  size_t Size = 0;    // the file's size
  size_t Page = 0;
  char* Buffer = nullptr;  // kLazyFilePagesPerFault pages
};

// How long the handler waits before it tries again after the kernel had no
// memory for a poll or a copy.
constexpr int kRetryPauseMs = 10;

// Copies the run of pages at the fault out of the file into place, which
// wakes the thread that faulted. A short read (the file's last page, or a
// file cut short since) leaves the rest zero, as a mapping would show it.
void Fill(const Handler& h, uintptr_t address) {
  const uintptr_t page = address & ~static_cast<uintptr_t>(h.Page - 1);
  const size_t offset = page - h.Base;
  size_t length = h.Page * kLazyFilePagesPerFault;
  if (length > h.Length - offset) length = h.Length - offset;
  size_t got = 0;
  while (got < length) {
    const ssize_t n = RetryEintr([&] {
      return ::pread(h.Fd, h.Buffer + got, length - got, static_cast<off_t>(offset + got));
    });
    if (n <= 0) break;  // end of file, or a read error: zeros, never a hang
    got += static_cast<size_t>(n);
  }
  std::memset(h.Buffer + got, 0, length - got);
  size_t done = 0;
  while (done < length) {
    uffdio_copy copy{};
    copy.dst = page + done;
    copy.src = reinterpret_cast<uintptr_t>(h.Buffer + done);
    copy.len = length - done;
    if (::ioctl(h.Uffd, UFFDIO_COPY, &copy) == 0) break;
    // EAGAIN: the address space changed under the copy; the rest again.
    // EEXIST: a page of the run is there already (another thread's fault
    // on it came first), and the faulting page, the run's first, is too.
    if (errno == EEXIST) return;
    if (errno != EAGAIN || copy.copy < 0) {
      // Not filled (out of memory): the thread that faulted would sleep for
      // good. Wake it after a pause, so that it faults again and this is
      // tried again, at most a hundred times a second.
      ::poll(nullptr, 0, kRetryPauseMs);
      uffdio_range range{page, h.Page};
      ::ioctl(h.Uffd, UFFDIO_WAKE, &range);
      return;
    }
    done += static_cast<size_t>(copy.copy);
  }
}

void* Serve(void* arg) {
  const Handler& h = *static_cast<const Handler*>(arg);
  for (;;) {
    pollfd ready{h.Uffd, POLLIN, 0};
    if (RetryEintr([&] { return ::poll(&ready, 1, -1); }) < 0) {
      ::poll(nullptr, 0, kRetryPauseMs);  // ENOMEM: again after a pause, not in a spin
      continue;
    }
    if ((ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return nullptr;
    uffd_msg msg{};
    const ssize_t n = RetryEintr([&] { return ::read(h.Uffd, &msg, sizeof msg); });
    if (n != static_cast<ssize_t>(sizeof msg)) continue;  // EAGAIN: taken by none else, so spurious
    if (msg.event == UFFD_EVENT_PAGEFAULT) Fill(h, static_cast<uintptr_t>(msg.arg.pagefault.address));
  }
}

// The way it was before: the file's own mapping, no read-ahead, no
// fault-around (which still maps a whole large folio of the cache).
LazyFile MapFile(int fd, size_t size, LazyFileStep failed, int error) {
  LazyFile file;
  file.FailedStep = failed;
  file.Error = error;
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return file;
  ::madvise(data, size, MADV_RANDOM);
  file.Data = static_cast<const char*>(data);
  file.Size = size;
  file.Path = LazyFilePath::Mapping;
  return file;
}

}  // namespace

LazyFile MapLazily(int fd, size_t size, UserfaultfdOpener openUserfaultfd) {
  Handler h;
  h.Size = size;
  h.Page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  h.Length = (size + h.Page - 1) / h.Page * h.Page;
  void* region = MAP_FAILED;
  LazyFileStep step = LazyFileStep::Open;
  const auto giveUp = [&](LazyFileStep failed) {
    const int error = errno;
    if (region != MAP_FAILED) ::munmap(region, h.Length);
    if (h.Uffd >= 0) ::close(h.Uffd);
    if (h.Fd >= 0) ::close(h.Fd);
    delete[] h.Buffer;
    return MapFile(fd, size, failed, error);
  };

  h.Uffd = openUserfaultfd();
  if (h.Uffd < 0) return giveUp(step);
  step = LazyFileStep::Api;
  uffdio_api api{};
  api.api = UFFD_API;
  if (::ioctl(h.Uffd, UFFDIO_API, &api) != 0) return giveUp(step);

  step = LazyFileStep::Reserve;
  region = ::mmap(nullptr, h.Length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (region == MAP_FAILED) return giveUp(step);
  h.Base = reinterpret_cast<uintptr_t>(region);
  // Whole pages only as read: a huge page would be 2 MB of them again.
  ::madvise(region, h.Length, MADV_NOHUGEPAGE);

  step = LazyFileStep::Register;
  uffdio_register reg{};
  reg.range.start = h.Base;
  reg.range.len = h.Length;
  reg.mode = UFFDIO_REGISTER_MODE_MISSING;
  if (::ioctl(h.Uffd, UFFDIO_REGISTER, &reg) != 0) return giveUp(step);
  if ((reg.ioctls & (1ULL << _UFFDIO_COPY)) == 0) {
    errno = ENOTSUP;
    return giveUp(step);
  }

  step = LazyFileStep::Thread;
  h.Fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (h.Fd < 0) return giveUp(step);
  h.Buffer = new (std::nothrow) char[h.Page * kLazyFilePagesPerFault];
  Handler* owned = h.Buffer != nullptr ? new (std::nothrow) Handler(h) : nullptr;
  if (owned == nullptr) {
    errno = ENOMEM;
    return giveUp(step);
  }
  // No signal is handled on the handler thread: a handler that read these
  // bytes there would wait on itself. It inherits the mask set here.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  pthread_t thread{};
  const int created = ::pthread_create(&thread, nullptr, Serve, owned);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (created != 0) {
    delete owned;
    errno = created;
    return giveUp(step);
  }
  pthread_setname_np(thread, "lazy-file");
  // It serves the memory as long as the program lives, like a mapping.
  ::pthread_detach(thread);

  LazyFile file;
  file.Data = static_cast<const char*>(region);
  file.Size = size;
  file.Path = LazyFilePath::Userfaultfd;
  return file;
}

}  // namespace trelk
