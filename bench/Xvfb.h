#pragma once
// A private X server (Xvfb) for the benchmark, on a display number it picks
// itself, gone with the object.

#include <string>

#include "Proc.h"
#include "Child.h"

namespace trelk::bench {

class PrivateXServer {
 public:
  PrivateXServer() = default;
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  // Starts Xvfb and waits until it takes connections; false when it cannot.
  bool Start(std::string& error);
  const std::string& Display() const { return Name; }  // ":N"

 private:
  test::Child Server;
  std::string Name;
};

}  // namespace trelk::bench
