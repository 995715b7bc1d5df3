#pragma once
// Tells the link thread when a device may have come back: an inotify
// descriptor on the serial device directory and, for an alias, on the
// directory of every link of its chain (where the node itself appears and
// where udev settles its group and mode).

namespace trelk {

// Links followed from an alias before the chain counts as a loop.
constexpr int kMaxAliasHops = 8;

class DeviceWatch {
 public:
  DeviceWatch();
  ~DeviceWatch();
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  // False when inotify is not to be had; the owner then looks on a timer.
  bool Usable() const { return Fd >= 0; }
  // Readable once something was created, moved in or changed its mode, or a
  // watched directory went away.
  int Descriptor() const { return Fd; }
  // Watches for `device` (the path COM n resolves to, "" for none): the
  // device directory, and the directory of each link's target along the
  // alias's chain. Call before looking at the device, so no change in
  // between is missed.
  void Arm(const char* device);
  // True while every directory the last Arm wanted is watched: nothing
  // failed to be added and no watched directory was removed or moved since.
  // Otherwise a change could go untold, and the owner looks on a timer.
  bool Armed() const { return Usable() && Complete; }
  // Takes the pending events, noting any watched directory that went away.
  void Drain();

 private:
  void Disarm();
  void Add(const char* dir);

  int Fd = -1;
  int Watches[kMaxAliasHops + 1];
  int Count = 0;
  bool Complete = false;
};

}  // namespace trelk
