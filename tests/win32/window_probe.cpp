// Looks at the running trelk-check window from inside the same Wine prefix,
// as Windows reports it, and acts on it as the system would: the Linux-side
// window test runs it.
//   window_probe facts EXE    the window's caption, client size, place, style,
//                             icon (EXE's) and its child controls' places,
//                             one per line
//   window_probe close        the title bar's close (SC_CLOSE)
//   window_probe endsession   the session ends (WM_QUERYENDSESSION, WM_ENDSESSION)
//   window_probe colours      the system colours the window paints with (COLORREF)
//   window_probe selectors    each selector's picked item and whether its list is
//                             dropped down: "ComboBoxPort 4 0"
// Exit 0 when done, 1 when there is no window, 64 on bad usage.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Narrow(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  }
  return out;
}

void Child(HWND form, int id, const char* name) {
  HWND child = GetDlgItem(form, id);
  if (!child) {
    std::printf("%s none\n", name);
    return;
  }
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&r), 2);
  std::printf("%s %ld %ld %ld %ld\n", name, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

int Facts(HWND form, const std::wstring& exePath) {
  wchar_t caption[256] = {};
  GetWindowTextW(form, caption, 256);
  std::printf("caption %s\n", Narrow(caption).c_str());
  RECT client{};
  GetClientRect(form, &client);
  std::printf("client %ld %ld\n", client.right, client.bottom);
  RECT outer{};
  GetWindowRect(form, &outer);
  std::printf("window %ld %ld %ld %ld\n", outer.left, outer.top, outer.right - outer.left,
              outer.bottom - outer.top);
  std::printf("screen %d %d\n", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  const LONG_PTR style = GetWindowLongPtrW(form, GWL_STYLE);
  std::printf("style sysmenu=%d minimize=%d maximize=%d sizable=%d vscroll=%d hscroll=%d\n",
              (style & WS_SYSMENU) != 0, (style & WS_MINIMIZEBOX) != 0,
              (style & WS_MAXIMIZEBOX) != 0, (style & WS_THICKFRAME) != 0,
              (style & WS_VSCROLL) != 0, (style & WS_HSCROLL) != 0);
  // The program's icon resource (an icon handle does not cross processes in
  // Wine; the X side sees the title bar's).
  HMODULE exe = LoadLibraryExW(exePath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  HICON icon = exe ? static_cast<HICON>(LoadImageW(exe, L"MAINICON", IMAGE_ICON, 0, 0, 0)) : nullptr;
  ICONINFO info{};
  BITMAP bits{};
  if (icon && GetIconInfo(icon, &info) && GetObjectW(info.hbmColor, sizeof bits, &bits)) {
    std::printf("icon %ld %ld %d\n", bits.bmWidth, bits.bmHeight, bits.bmBitsPixel);
  } else {
    std::printf("icon none\n");
  }
  Child(form, 101, "ComboBoxPort");
  Child(form, 102, "ComboBoxType");
  Child(form, 103, "ButtonFocus");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 64;
  const std::wstring what = argv[1];
  if (what == L"colours") {
    std::printf("btnface %06lx\nwindowtext %06lx\n",
                static_cast<unsigned long>(GetSysColor(COLOR_BTNFACE)),
                static_cast<unsigned long>(GetSysColor(COLOR_WINDOWTEXT)));
    return 0;
  }
  HWND form = FindWindowW(L"TFormMain", nullptr);
  if (!form) {
    std::printf("no window\n");
    return 1;
  }
  if (what == L"facts") return Facts(form, argc > 2 ? argv[2] : L"");

  if (what == L"selectors") {
    // Neither message carries a pointer, so both cross the process boundary.
    const struct { int Id; const char* Name; } selectors[] = {{101, "ComboBoxPort"},
                                                              {102, "ComboBoxType"}};
    for (const auto& s : selectors) {
      HWND box = GetDlgItem(form, s.Id);
      DWORD_PTR picked = static_cast<DWORD_PTR>(CB_ERR), dropped = 0;
      if (!box || !SendMessageTimeoutW(box, CB_GETCURSEL, 0, 0, SMTO_NORMAL, 5000, &picked) ||
          !SendMessageTimeoutW(box, CB_GETDROPPEDSTATE, 0, 0, SMTO_NORMAL, 5000, &dropped)) {
        std::printf("%s none\n", s.Name);
        continue;
      }
      std::printf("%s %ld %d\n", s.Name, static_cast<long>(static_cast<LRESULT>(picked)),
                  dropped != 0);
    }
    return 0;
  }
  if (what == L"close") {
    PostMessageW(form, WM_SYSCOMMAND, SC_CLOSE, 0);
    return 0;
  }
  if (what == L"endsession") {
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(form, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 5000, &answer);
    std::printf("query %lu\n", static_cast<unsigned long>(answer));
    SendMessageTimeoutW(form, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 5000, &answer);
    return 0;
  }
  return 64;
}
