#pragma once
// The files trelk-io opens by the names on its command line: a pattern, a
// record, the self-test's reports. Only a plain file is taken: the open of
// a FIFO waits for its other end, and nothing ends that wait; a device or a
// directory holds no pattern and keeps no record. On POSIX through the
// link's PlainFile.h, a stop ending a call a slow file holds; on Windows a
// disk file alone. Platform part: posix/, win32/.

#include <cstddef>
#include <cstdint>
#include <string>

namespace trelk::cli {

// The whole of a plain file of at most maxBytes; false with why (the
// system's reason, "is a directory", "is a FIFO, not a plain file", ...).
bool ReadNamedFile(const std::string& path, size_t maxBytes, std::string& text,
                   std::string& why);

// A plain file written in whole writes; every failure kept with its reason.
class NamedOutput {
 public:
  NamedOutput() = default;
  ~NamedOutput();
  NamedOutput(const NamedOutput&) = delete;
  NamedOutput& operator=(const NamedOutput&) = delete;

  // Opens path for writing, made when missing; emptied with `empty`, else
  // left as it is until Empty(). False with Why().
  bool Open(const std::string& path, bool empty);
  bool IsOpen() const;
  // Empties the file and writes from its start again.
  bool Empty();
  // All of text, or false with Why(); after a failure nothing more is written.
  bool Write(const std::string& text);
  // False with Why() when the system told of a failed write only now.
  bool Close();
  bool Failed() const { return !Reason.empty(); }
  const std::string& Why() const { return Reason; }

 private:
#ifdef _WIN32
  void* Handle = nullptr;
#else
  int Handle = -1;
#endif
  std::string Reason;
};

}  // namespace trelk::cli
