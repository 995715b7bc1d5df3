#include "DeviceWatch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "Eintr.h"
#include "PortNaming.h"

namespace trelk {

namespace {
// A node or alias appears (made in place or renamed into place, as udev and
// ln -sf do), or udev sets its group and mode.
constexpr uint32_t kAppearEvents = IN_CREATE | IN_MOVED_TO | IN_ATTRIB;
constexpr size_t kEventBuffer = 4096;

// The directory `device`'s symbolic link points into; "" when it is no link.
std::string TargetDir(const char* device) {
  char target[PATH_MAX];
  const ssize_t n = readlink(device, target, sizeof target - 1);
  if (n <= 0) return {};
  target[n] = '\0';
  std::string path = target;
  if (path[0] != '/') {
    const std::string alias = device;
    path = alias.substr(0, alias.rfind('/') + 1) + path;
  }
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

DeviceWatch::DeviceWatch() : Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

DeviceWatch::~DeviceWatch() {
  if (Fd >= 0) close(Fd);
}

void DeviceWatch::Disarm() {
  for (int& wd : Watches) {
    if (wd >= 0) inotify_rm_watch(Fd, wd);
    wd = -1;
  }
}

void DeviceWatch::Arm(const char* device) {
  if (!Usable()) return;
  Disarm();
  Watches[0] = inotify_add_watch(Fd, SerialDeviceDir(), kAppearEvents);
  const std::string dir = TargetDir(device);
  if (!dir.empty()) {
    const int wd = inotify_add_watch(Fd, dir.c_str(), kAppearEvents);
    if (wd != Watches[0]) Watches[1] = wd;  // the same directory gives the same watch
  }
}

void DeviceWatch::Drain() {
  if (!Usable()) return;
  alignas(inotify_event) char buffer[kEventBuffer];
  while (RetryEintr([&] { return read(Fd, buffer, sizeof buffer); }) > 0) {
  }
}

}  // namespace trelk
