// Runs a program N times in a row from one Wine start, for tests/wine's
// repetitions: `repeat.exe N program args...`. Each run shares this
// program's standard output and error; "exit <code>" follows each run on
// standard output. Exits 0 once all N have run, whatever their codes; 2 when
// a run could not be started.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// One argument as CreateProcess's command line takes it back apart.
std::wstring Quoted(const wchar_t* arg) {
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (const wchar_t* c = arg; *c != L'\0'; ++c) {
    if (*c == L'\\') {
      ++slashes;
      continue;
    }
    if (*c == L'"') out.append(slashes * 2 + 1, L'\\');
    else out.append(slashes, L'\\');
    slashes = 0;
    out += *c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: repeat.exe N program [args...]\n");
    return 2;
  }
  const long runs = std::wcstol(argv[1], nullptr, 10);
  std::wstring line;
  for (int i = 2; i < argc; ++i) line += (i > 2 ? L" " : L"") + Quoted(argv[i]);
  for (long run = 0; run < runs; ++run) {
    std::wstring mutableLine = line;  // CreateProcessW may write into it
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::fflush(stdout);
    if (!CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &si, &pi)) {
      std::fprintf(stderr, "repeat.exe: cannot start the program (error %lu)\n", GetLastError());
      return 2;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    std::printf("exit %lu\n", code);
  }
  std::fflush(stdout);
  return 0;
}
