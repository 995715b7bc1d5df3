#pragma once
// A private X server (Xvfb) for the Windows window under Wine, and what a
// test does on it with the X tools: find a window by its caption, its place
// and size, photograph it, move the pointer and press buttons and keys.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Child.h"
#include "TempDir.h"
#include "WinePrefix.h"

namespace trelk::test {

// The screen is large enough for the window and its open lists, small enough
// to photograph quickly.
inline constexpr char kScreenSize[] = "800x600x24";

class XDisplay {
 public:
  XDisplay() = default;
  ~XDisplay() { Server.Kill(SIGTERM); }
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // Starts Xvfb on the first free display number from 90 and waits (bounded)
  // for its socket.
  bool Start(const TempDir& scratch) {
    for (int n = 90; n < 140; ++n) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      if (std::filesystem::exists(socket) || std::filesystem::exists(lock)) continue;
      Name = ":" + std::to_string(n);
      if (!Server.Start({"/usr/bin/Xvfb", Name, "-screen", "0", kScreenSize, "-nolisten", "tcp"},
                        {}, scratch.path() + "/xvfb.txt")) {
        return false;
      }
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < end) {
        if (std::filesystem::exists(socket)) return true;
        if (!Server.Running()) break;  // lost the race for n
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return false;
  }
  const std::string& Display() const { return Name; }
  std::string Env() const { return "DISPLAY=" + Name + " "; }

 private:
  Child Server;
  std::string Name;
};

struct Geometry {
  int X = -1, Y = -1, Width = 0, Height = 0;
};

// A photograph of a window as 8-bit RGB, kept as a PNG too.
struct Shot {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Rgb;
  bool Has(int x, int y) const { return x >= 0 && y >= 0 && x < Width && y < Height; }
  uint32_t At(int x, int y) const {  // 0xRRGGBB
    const size_t i = (static_cast<size_t>(y) * Width + x) * 3;
    return (uint32_t{Rgb[i]} << 16) | (uint32_t{Rgb[i + 1]} << 8) | Rgb[i + 2];
  }
};

inline std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

inline Geometry WindowGeometry(const XDisplay& x, const std::string& window, const TempDir& dir) {
  const ShellResult r = RunShell(x.Env() + "xdotool getwindowgeometry --shell " + window, dir);
  Geometry g;
  std::istringstream in(r.Output);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.X = value;
    if (key == "Y") g.Y = value;
    if (key == "WIDTH") g.Width = value;
    if (key == "HEIGHT") g.Height = value;
  }
  return g;
}

// Photographs the window into <dir>/<name>.png and reads its pixels.
inline bool Photograph(const XDisplay& x, const std::string& window, const std::string& png,
                       Shot& shot, const TempDir& scratch) {
  const std::string raw = scratch.path() + "/shot.rgb";
  // import was seen to hang for good, holding the server grabbed (so Wine's
  // windows stalled too), when the window named was being taken down.
  // Bounded: a window that goes away costs one try, not the run.
  const ShellResult r = RunShell(x.Env() + "timeout -s KILL 20 import -window " + window + " png:" + png +
                                     " && convert " + png + " -depth 8 rgb:" + raw +
                                     " && identify -format '%w %h' " + png,
                                 scratch);
  if (r.Exit != 0) return false;
  std::istringstream size(r.Output);
  size >> shot.Width >> shot.Height;
  std::ifstream in(raw, std::ios::binary);
  shot.Rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return shot.Width > 0 && shot.Rgb.size() == static_cast<size_t>(shot.Width) * shot.Height * 3;
}

}  // namespace trelk::test
