/*
 * Reads a named file whole up to a size limit, and writes a named output file through a Win32
 * handle. Both ways open through OpenPlain, which turns down whatever is no disk file and says
 * why. A NamedOutput holds its handle from Open until Close or its destructor, and keeps the text
 * of a failure in Reason. Once Failed() holds, Empty and Write return false without touching the
 * file, so a caller can learn the outcome of a run of writes from Close.
 */
#include "NamedFile.h"

#include <windows.h>

#include <string>

namespace trelk::cli {

namespace {

std::string SystemText(DWORD err) {
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, err, 0, text, sizeof text, nullptr);
  // For a code the system has no text for, n is 0 and the number is shown instead. Line ends and
  // full stops go, so the text fits inside a sentence.
  std::string s(text, n);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == '.')) s.pop_back();
  return s.empty() ? "error " + std::to_string(err) : s;
}

// A directory, a device (NUL, a COM port) or a pipe is no plain file.
HANDLE OpenPlain(const std::string& path, DWORD access, DWORD disposition, std::string& why) {
  // Asked first, since CreateFileA would only report a directory as access denied. A missing file
  // passes on, as OPEN_ALWAYS may create it.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    why = "is a directory";
    return INVALID_HANDLE_VALUE;
  }
  // Others may read the file while it is open here, but not write or delete it.
  const HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    why = SystemText(GetLastError());
    return h;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    why = "is a device or a pipe, not a plain file";
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

}  // namespace

bool ReadNamedFile(const std::string& path, size_t maxBytes, std::string& text,
                   std::string& why) {
  const HANDLE h = OpenPlain(path, GENERIC_READ, OPEN_EXISTING, why);
  if (h == INVALID_HANDLE_VALUE) return false;
  // One byte more than allowed tells a full file from one too big: with maxBytes 10, a total of 10
  // passes and 11 is refused.
  text.assign(maxBytes + 1, '\0');
  size_t total = 0;
  bool ok = true;
  while (total < text.size()) {
    DWORD got = 0;
    if (!ReadFile(h, text.data() + total, static_cast<DWORD>(text.size() - total), &got, nullptr)) {
      why = SystemText(GetLastError());
      ok = false;
      break;
    }
    if (got == 0) break;
    total += got;
  }
  CloseHandle(h);
  if (!ok) return false;
  if (total > maxBytes) {
    why = "is bigger than " + std::to_string(maxBytes) + " bytes";
    return false;
  }
  text.resize(total);
  return true;
}

NamedOutput::~NamedOutput() {
  if (Handle != nullptr) CloseHandle(Handle);
}

bool NamedOutput::Open(const std::string& path, bool empty) {
  Reason.clear();
  const HANDLE h = OpenPlain(path, GENERIC_WRITE, OPEN_ALWAYS, Reason);
  if (h == INVALID_HANDLE_VALUE) return false;
  Handle = h;
  return !empty || Empty();
}

bool NamedOutput::IsOpen() const { return Handle != nullptr; }

bool NamedOutput::Empty() {
  if (Handle == nullptr || Failed()) return false;
  const HANDLE h = static_cast<HANDLE>(Handle);
  LARGE_INTEGER start{};
  // SetEndOfFile cuts at the file pointer, so the pointer must go to the start first.
  if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
    Reason = SystemText(GetLastError());
    return false;
  }
  return true;
}

bool NamedOutput::Write(const std::string& text) {
  if (Handle == nullptr || Failed()) return false;
  size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteFile(static_cast<HANDLE>(Handle), text.data() + done,
                   static_cast<DWORD>(text.size() - done), &n, nullptr)) {
      Reason = SystemText(GetLastError());
      return false;
    }
    if (n == 0) {
      Reason = SystemText(ERROR_DISK_FULL);
      return false;
    }
    done += n;
  }
  return true;
}

bool NamedOutput::Close() {
  if (Handle == nullptr) return !Failed();
  const BOOL closed = CloseHandle(static_cast<HANDLE>(Handle));
  // Cleared whatever CloseHandle said, so the destructor does not close it again.
  Handle = nullptr;
  if (!closed && !Failed()) Reason = SystemText(GetLastError());
  return !Failed();
}

}  // namespace trelk::cli
