#pragma once
// CPU time of the whole test process, to tell a spinning thread from a
// sleeping one.

#include <sys/resource.h>

namespace trelk::test {

inline double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace trelk::test
