#pragma once
// Tells the link thread when a device may have come back: an inotify
// descriptor on the serial device directory and, for an alias, on the
// directory its target lives in (where the node itself appears and where
// udev settles its group and mode).

namespace trelk {

class DeviceWatch {
 public:
  DeviceWatch();
  ~DeviceWatch();
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  // False when inotify is not to be had; the owner then looks on a timer.
  bool Usable() const { return Fd >= 0; }
  // Readable once something was created, moved in or changed its mode.
  int Descriptor() const { return Fd; }
  // Watches for `device` (the path COM n resolves to, "" for none): the
  // device directory, and the directory of the alias's target if elsewhere.
  // Call before looking at the device, so no change in between is missed.
  void Arm(const char* device);
  // Takes the pending events.
  void Drain();

 private:
  void Disarm();

  int Fd = -1;
  int Watches[2] = {-1, -1};
};

}  // namespace trelk
