#include "DeviceWatch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "Eintr.h"
#include "DeviceDir.h"

namespace trelk {

namespace {
// A node or alias appears (made in place or renamed into place, as udev and
// ln -sf do), or udev sets its group and mode; or the watched directory
// itself is removed or moved, which ends its watch.
constexpr uint32_t kWatchEvents =
    IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// What says a watch no longer sees its directory (IN_IGNORED: the watch is
// gone), or that events were lost.
constexpr uint32_t kLostEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW;
constexpr size_t kEventBuffer = 4096;

// The path `link`'s symbolic link points to, made absolute; "" when it is no
// link.
std::string LinkTarget(const std::string& link) {
  char target[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  target[n] = '\0';
  if (target[0] == '/') return target;
  return link.substr(0, link.rfind('/') + 1) + target;
}

std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

DeviceWatch::DeviceWatch() : Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

DeviceWatch::~DeviceWatch() {
  if (Fd >= 0) close(Fd);
}

void DeviceWatch::Disarm() {
  for (int i = 0; i < Count; ++i) inotify_rm_watch(Fd, Watches[i]);
  Count = 0;
}

void DeviceWatch::Add(const char* dir) {
  const int wd = inotify_add_watch(Fd, dir, kWatchEvents);
  if (wd < 0) {
    Complete = false;
    return;
  }
  // The same directory gives the same watch.
  if (std::find(Watches, Watches + Count, wd) == Watches + Count) Watches[Count++] = wd;
}

void DeviceWatch::Arm(const char* device) {
  if (!Usable()) return;
  Disarm();
  Complete = true;
  Add(SerialDeviceDir());
  std::string link = device ? device : "";
  for (int hop = 0; !link.empty(); ++hop) {
    const std::string target = LinkTarget(link);
    if (target.empty()) break;
    if (hop == kMaxAliasHops) {  // a loop, or a chain too long to follow
      Complete = false;
      break;
    }
    Add(DirOf(target).c_str());
    link = target;
  }
}

void DeviceWatch::Drain() {
  if (!Usable()) return;
  alignas(inotify_event) char buffer[kEventBuffer];
  ssize_t n;
  while ((n = RetryEintr([&] { return read(Fd, buffer, sizeof buffer); })) > 0) {
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      // Watches removed by Arm report IN_IGNORED too: only the present ones count.
      const bool ours = std::find(Watches, Watches + Count, event.wd) != Watches + Count;
      if ((event.mask & kLostEvents) != 0 && (ours || (event.mask & IN_Q_OVERFLOW) != 0)) {
        Complete = false;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
  }
}

}  // namespace trelk
