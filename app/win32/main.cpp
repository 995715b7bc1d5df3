// trelk-check on Windows: the native window. A GUI-subsystem program: no
// console of its own; its journal goes to the debug output and to standard
// error when it has one.

#include <windows.h>

#include <exception>
#include <memory>
#include <string>

#include "Gdi.h"
#include "SingleInstance.h"
#include "UnitMain.h"

namespace {

// The executable's file name, as the toolkit's default title of a box.
std::wstring ProgramName() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, n);
  const size_t sep = name.find_last_of(L"\\/:");
  if (sep != std::wstring::npos) name.erase(0, sep + 1);
  const size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  return name;
}

// A modal error box with the message and an OK button; returns when the
// operator closes it.
void ShowStartupError(const std::wstring& message) {
  MessageBoxW(nullptr, message.c_str(), ProgramName().c_str(), MB_OK | MB_ICONERROR);
}

int RunWindow(HINSTANCE instance, int show) {
  std::wstring error;
  std::unique_ptr<trelk::TFormMain> form = trelk::TFormMain::Create(instance, error);
  if (!form) {
    ShowStartupError(error);
    return 0;
  }
  ShowWindow(form->Handle, show);
  UpdateWindow(form->Handle);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Tab and the arrow keys move between the selectors as in a dialog.
    if (form->Handle && IsDialogMessageW(form->Handle, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The window goes first; its link stops without sending anything.
  form.reset();
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  // A copy already running under this file name: end at once, silently.
  if (trelk::GuardSingleInstance() == trelk::GuardResult::AlreadyRunning) return 0;
  try {
    return RunWindow(instance, show);
  } catch (const std::exception& e) {
    ShowStartupError(trelk::win32::Widen(e.what()));
  } catch (...) {
    ShowStartupError(L"");
  }
  return 0;
}
