#include <windows.h>

#include "StderrWrite.h"

namespace trelk {

void WriteToStderr(std::string_view text) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  // A program started without a console has no standard error: the line
  // goes nowhere, as on a closed descriptor.
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(err, at, static_cast<DWORD>(left), &written, nullptr) || written == 0) return;
    at += written;
    left -= written;
  }
}

}  // namespace trelk
