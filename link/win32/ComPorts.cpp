/*
 * Builds the list of COM ports with the state each is in. The numbers from COM1 to COM20 are
 * listed whether or not Windows knows them, and higher ones are added when the system's DOS device
 * names include them. Each number then gets its device target and a trial open, whose error code
 * decides between in use, absent and failed. Nothing is kept between calls, so a result is only a
 * snapshot.
 */
#include "ComPorts.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "ComPath.h"

namespace trelk {

namespace {
constexpr wchar_t kComPrefix[] = L"COM";
constexpr size_t kComPrefixLength = 3;
constexpr int32_t kMaxComNumber = 255;
constexpr int32_t kFirstListed = 1;  // the window's selector: COM1 to COM20
constexpr int32_t kLastListed = 20;
// The list of every DOS device name grows with the drives and devices of
// the machine: start at 64 KiB characters, double while it does not fit.
constexpr DWORD kFirstListSize = 1 << 16;
constexpr DWORD kLastListSize = 1 << 24;
constexpr size_t kComPathSize = 128;

// The first conversion only measures. The length passed leaves out the terminator, so the result
// has none either, and empty text measures 0 and gives an empty string.
std::string Narrow(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::vector<std::wstring> DosDeviceNames() {
  for (DWORD size = kFirstListSize; size <= kLastListSize; size *= 2) {
    std::wstring all(size, L'\0');
    const DWORD n = QueryDosDeviceW(nullptr, all.data(), size);
    if (n == 0) {
      if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) continue;
      return {};
    }
    std::vector<std::wstring> names;
    // The names lie end to end, each closed by a NUL, and an empty name ends the list.
    for (size_t at = 0; at < n && all[at] != L'\0';) {
      const size_t end = all.find(L'\0', at);
      names.emplace_back(all, at, end - at);
      at = end + 1;
    }
    return names;
  }
  return {};
}

std::string TargetOf(const std::wstring& name) {
  wchar_t target[MAX_PATH * 2];
  const DWORD n = QueryDosDeviceW(name.c_str(), target, sizeof target / sizeof target[0]);
  return n == 0 ? std::string() : Narrow(target);  // the first of a list
}

// Opens the port unshared for a moment, so a port this process already holds counts as in use too,
// and other programs are refused until the handle is closed.
void Probe(ComPortInfo& port) {
  char path[kComPathSize];
  if (!FormatComPath(port.Number, path, sizeof path)) return;
  const HANDLE h =
      CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    port.State = ComPortState::Free;
    return;
  }
  port.Error = GetLastError();
  switch (ClassifyCreateFileError(port.Error).Cause) {
    case FailureCause::InUse:
      port.State = ComPortState::InUse;
      break;
    case FailureCause::NoDevice:
      port.State = ComPortState::Absent;
      break;
    default:
      port.State = ComPortState::Failed;
  }
}
}  // namespace

// Takes COM in either case and a number from 1 to 255 without leading zeros; number is untouched
// on false.
bool ParseComName(const std::wstring& name, int32_t& number) {
  if (name.size() <= kComPrefixLength) return false;
  for (size_t i = 0; i < kComPrefixLength; ++i) {
    if (std::towupper(name[i]) != kComPrefix[i]) return false;
  }
  if (name[kComPrefixLength] == L'0') return false;
  int32_t n = 0;
  for (size_t i = kComPrefixLength; i < name.size(); ++i) {
    if (name[i] < L'0' || name[i] > L'9') return false;
    n = n * 10 + (name[i] - L'0');
    // Checked at each digit so a long name cannot overflow: COM256 goes 2, 25, 256 and is refused.
    if (n > kMaxComNumber) return false;
  }
  number = n;
  return true;
}

std::vector<ComPortInfo> ListComPorts() {
  std::vector<int32_t> numbers;
  for (int32_t n = kFirstListed; n <= kLastListed; ++n) numbers.push_back(n);
  for (const std::wstring& name : DosDeviceNames()) {
    int32_t number = 0;
    if (ParseComName(name, number) && number > kLastListed) numbers.push_back(number);
  }
  // Sorted first because unique only drops equal neighbours.
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());

  std::vector<ComPortInfo> ports;
  for (int32_t number : numbers) {
    ComPortInfo port;
    port.Number = number;
    port.Target = TargetOf(std::wstring(kComPrefix) + std::to_wstring(number));
    Probe(port);
    ports.push_back(port);
  }
  return ports;
}

}  // namespace trelk
