#pragma once
// A private directory in which the link looks for its COM<n> devices, so a
// window under test never reaches a real port.

#include <string>

#include "PortNaming.h"
#include "RsCom.h"
#include "TempDir.h"

namespace trelk::test {

class PrivateDeviceDir {
 public:
  PrivateDeviceDir() { SetSerialDeviceDir(Dir.path().c_str()); }
  ~PrivateDeviceDir() { SetSerialDeviceDir(nullptr); }
  PrivateDeviceDir(const PrivateDeviceDir&) = delete;
  PrivateDeviceDir& operator=(const PrivateDeviceDir&) = delete;
  const std::string& path() const { return Dir.path(); }

 private:
  TempDir Dir;
};

}  // namespace trelk::test
