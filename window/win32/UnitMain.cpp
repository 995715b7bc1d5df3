#include "UnitMain.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <string>

#include "../Journal.h"
#include "Gdi.h"
#include "LineReport.h"
#include "PortNaming.h"
#include "ThreadCom.h"

namespace trelk {

TFormMain* FormMain = nullptr;

namespace {

constexpr wchar_t kClassName[] = L"TFormMain";
constexpr wchar_t kIconName[] = L"MAINICON";
constexpr UINT_PTR kTimerId = 1;
constexpr int kPortBoxId = 101;
constexpr int kTypeBoxId = 102;
constexpr int kFocusButtonId = 103;
// Tooltip tools: the panel, the hint line, then one per port item.
constexpr UINT_PTR kPanelTool = 1;
constexpr UINT_PTR kHintTool = 2;
constexpr UINT_PTR kFirstPortTool = 100;
// Wide enough for the longest reason in a few lines.
constexpr int kTipWidth = 400;

RECT ControlRect(const char* name, int dpi) {
  return win32::ToRect(view::FormRect(*view::FindControl(name)), dpi);
}

std::wstring SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring out = text ? text : L"";
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r')) out.pop_back();
  return out + L" (" + std::to_wstring(code) + L")";
}

int SystemDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : view::kDesignDpi;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : view::kDesignDpi;
}

}  // namespace

TFormMain::TFormMain() = default;

std::unique_ptr<TFormMain> TFormMain::Create(HINSTANCE instance, std::wstring& error) {
  std::unique_ptr<TFormMain> form(new TFormMain());
  FormMain = form.get();
  if (!form->Build(instance, error)) {
    FormMain = nullptr;
    return nullptr;
  }
  return form;
}

TFormMain::~TFormMain() {
  // No tick may reach a handler once the link is gone.
  if (Handle) KillTimer(Handle, kTimerId);
  Com.reset();
  if (Handle) {
    SetWindowLongPtrW(Handle, GWLP_USERDATA, 0);
    DestroyWindow(Handle);
  }
  if (BufferDc) DeleteDC(BufferDc);
  if (Buffer) DeleteObject(Buffer);
  if (FormMain == this) FormMain = nullptr;
  // The window goes at the program's end: its last journal lines go out
  // before the process does.
  FlushJournal(kJournalExitFlushMs);
}

bool TFormMain::Build(HINSTANCE instance, std::wstring& error) {
  INITCOMMONCONTROLSEX common{sizeof common, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&common);
  Dpi = SystemDpi();
  Fonts = std::make_unique<win32::FontSet>(Dpi);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // No CS_DBLCLKS: a double click is two presses, each switching its output.
  wc.style = 0;
  wc.lpfnWndProc = Procedure;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, kIconName);
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, kIconName, IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), 0));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = nullptr;  // the form paints all of its face itself
  wc.lpszClassName = kClassName;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    error = SystemMessage(GetLastError());
    return false;
  }

  const SIZE frame = win32::FrameSize(view::kClientWidth, view::kClientHeight, Dpi);
  const RECT desktop{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  const POINT at = win32::Centred(desktop, frame);
  const std::wstring caption = win32::Widen(view::kCaption);
  Handle = CreateWindowExW(win32::kFormExStyle, kClassName, caption.c_str(), win32::kFormStyle,
                           at.x, at.y, frame.cx, frame.cy, nullptr, nullptr, instance, this);
  if (!Handle) {
    error = SystemMessage(GetLastError());
    return false;
  }

  // The title bar's icon, also for whoever asks the window for it (the task
  // switcher, another program).
  SendMessageW(Handle, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(wc.hIcon));
  SendMessageW(Handle, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(wc.hIconSm));

  ComboBoxType = MakeSelector(instance, "ComboBoxType", kTypeBoxId);
  ComboBoxPort = MakeSelector(instance, "ComboBoxPort", kPortBoxId);
  // Below the client area at the designed size: it holds the focus out of
  // sight after a pick.
  const RECT focus = ControlRect("ButtonFocus", Dpi);
  ButtonFocus = CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                                focus.left, focus.top, focus.right - focus.left,
                                focus.bottom - focus.top, Handle,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFocusButtonId)),
                                instance, nullptr);
  if (!ComboBoxType || !ComboBoxPort || !ButtonFocus) {
    error = SystemMessage(GetLastError());
    return false;
  }
  // Tab order: the port, the model, the focus button.
  SetWindowPos(ComboBoxType, ComboBoxPort, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetWindowPos(ButtonFocus, ComboBoxType, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  AddTools();

  Com = std::make_unique<TCom>(false, static_cast<int32_t>(SendMessageW(ComboBoxPort, CB_GETCURSEL, 0, 0)) + 1);
  TypeNo = static_cast<int32_t>(SendMessageW(ComboBoxType, CB_GETCURSEL, 0, 0));
  // The display starts: one picture at once, then one every tick.
  RefreshView();
  SetTimer(Handle, kTimerId, view::kTimerIntervalMs, nullptr);
  SetFocus(ComboBoxPort);
  return true;
}

HWND TFormMain::MakeSelector(HINSTANCE instance, const char* name, int id) {
  const view::Control& c = *view::FindControl(name);
  const RECT r = win32::ToRect(view::FormRect(c), Dpi);
  const auto items = view::ItemsOf(c);
  // The height given is the open list's: every item in view, no scrolling.
  const int itemHeight = win32::Scaled(view::kSelectorItemHeight, Dpi);
  const int listHeight = itemHeight * static_cast<int>(items.size()) + win32::Scaled(8, Dpi);
  HWND box = CreateWindowExW(0, L"COMBOBOX", L"",
                             WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST,
                             r.left, r.top, r.right - r.left, (r.bottom - r.top) + listHeight,
                             Handle, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                             nullptr);
  if (!box) return nullptr;
  SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(Fonts->Get(c.Font)), FALSE);
  for (const std::string& item : items) {
    const std::wstring wide = win32::Widen(item);
    SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  }
  SendMessageW(box, CB_SETCURSEL, 0, 0);
  SendMessageW(box, CB_SETITEMHEIGHT, 0, itemHeight);
  // The closed box as high as designed: its selection field takes what the
  // frame leaves. The box sizes itself from the field, so the field is set
  // and the outcome read back (a frame of another thickness needs a second
  // step).
  // Steps from the value set, not the one read back: Wine reads back two
  // more than it was given.
  const int want = r.bottom - r.top;
  int field = static_cast<int>(SendMessageW(box, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
  for (int step = 0; step < 3 && field > 0; ++step) {
    RECT now{};
    GetWindowRect(box, &now);
    const int have = now.bottom - now.top;
    if (have == want || field + (want - have) <= 0) break;
    field += want - have;
    SendMessageW(box, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
  }
  return box;
}

void TFormMain::AddTools() {
  ToolTip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                            WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, Handle, nullptr, nullptr, nullptr);
  if (!ToolTip) return;
  SendMessageW(ToolTip, TTM_SETMAXTIPWIDTH, 0, win32::Scaled(kTipWidth, Dpi));
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_SUBCLASS;
  tool.hwnd = Handle;
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  tool.uId = kPanelTool;
  tool.rect = ControlRect("PanelCom", Dpi);
  SendMessageW(ToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  tool.uId = kHintTool;
  tool.rect = RECT{};
  SendMessageW(ToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void TFormMain::UpdateHintTool() {
  if (!ToolTip) return;
  const view::Control& info = *view::FindControl("LabelInfo");
  HDC dc = GetDC(Handle);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = Handle;
  tool.uId = kHintTool;
  tool.rect = win32::LabelRect(dc, info, Shown.Hint, *Fonts, Dpi);
  ReleaseDC(Handle, dc);
  SendMessageW(ToolTip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
}

const wchar_t* TFormMain::TipText(UINT_PTR id) {
  if (id == kPanelTool || id == kHintTool) return LineTip.c_str();
  return L"";
}

// Sets the whole picture from the link on every call; only the parts that
// differ from what is shown are painted again, so a steady display paints
// nothing.
void TFormMain::RefreshView() {
  const view::Picture next = view::Decide(*Com, TypeNo);
  const view::PictureChange change = view::Compare(Shown, next);
  const view::Picture before = Shown;
  Shown = next;
  if (change.Panel) Invalidate("PanelCom");
  if (change.Hint) {
    InvalidateHint(before);
    UpdateHintTool();
  }
  for (int n = 0; n < view::kChannels; ++n) {
    if (change.Inputs[n]) Invalidate(view::InputLampName(n + 1).c_str());
    if (change.Outputs[n]) Invalidate(view::OutputLampName(n + 1).c_str());
  }
  if (const auto news = Reporter.Update(next.Status, *Com)) {
    LineTip = win32::Widen(news->Tooltip);
    if (ToolTip) SendMessageW(ToolTip, TTM_UPDATE, 0, 0);
    if (news->Journal) {
      // A debugger or a debug-output viewer shows it on a bench PC; standard
      // error, when the program has one, gets it through the journal.
      OutputDebugStringW((win32::Widen(*news->Journal) + L"\n").c_str());
      WriteJournalLine(*news->Journal);
    }
  }
}

void TFormMain::Invalidate(const char* control) {
  const RECT r = ControlRect(control, Dpi);
  InvalidateRect(Handle, &r, FALSE);
}

void TFormMain::InvalidateHint(const view::Picture& before) {
  const view::Control& info = *view::FindControl("LabelInfo");
  HDC dc = GetDC(Handle);
  RECT was = win32::LabelRect(dc, info, before.Hint, *Fonts, Dpi);
  RECT now = win32::LabelRect(dc, info, Shown.Hint, *Fonts, Dpi);
  ReleaseDC(Handle, dc);
  RECT both{};
  UnionRect(&both, &was, &now);
  InvalidateRect(Handle, &both, FALSE);
}

void TFormMain::TimerComTimer() {
  // Keeps a tick from starting a refresh inside a timer-driven one; such a
  // tick is dropped, not made up later.
  if (Busy) return;
  Busy = true;
  RefreshView();
  Busy = false;
}

void TFormMain::ComboBoxTypeChange() {
  TypeNo = view::ClampModel(static_cast<int32_t>(SendMessageW(ComboBoxType, CB_GETCURSEL, 0, 0)));
  // Nothing goes to the unit: the stored outputs stay as they are.
  RefreshView();
  SetFocus(ButtonFocus);
}

void TFormMain::ComboBoxPortChange() {
  // Also for the port already selected: a failed open is retried this way.
  Com->ChangePort(static_cast<int32_t>(SendMessageW(ComboBoxPort, CB_GETCURSEL, 0, 0)) + 1);
  RefreshView();
  SetFocus(ButtonFocus);
}

void TFormMain::ComboBoxPortDropDown() {
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  const bool haveList = GetComboBoxInfo(ComboBoxPort, &info) && info.hwndList;
  for (int i = 0; i < view::kPortCount; ++i) {
    const int32_t portNo = i + 1;
    PortTips[i] = win32::Widen(PortItemNote(portNo, ResolvePort(portNo)));
    if (!haveList || !ToolTip) continue;
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_SUBCLASS;
    tool.hwnd = info.hwndList;
    tool.uId = kFirstPortTool + i;
    // The list window, not the form, would be asked for a callback's text:
    // the tooltip keeps its own copy of this one.
    tool.lpszText = PortTips[i].data();
    SendMessageW(info.hwndList, LB_GETITEMRECT, i, reinterpret_cast<LPARAM>(&tool.rect));
    SendMessageW(ToolTip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    SendMessageW(ToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

// Any button, any keys held, anywhere on the lamp's box: the lamp's Tag
// alone tells the channel.
void TFormMain::ShapeDO1MouseDown(int tag) {
  if (const auto t = view::OutputOfPress(TypeNo, tag)) Com->SetDo(*t, !Com->GetDo(*t));
  // Also when nothing was switched; the pressed lamp shows its state at once.
  RefreshView();
  UpdateWindow(Handle);
}

int TFormMain::OutputLampAt(POINT at) const {
  for (int ch = 1; ch <= view::kChannels; ++ch) {
    const view::Control& lamp = *view::FindControl(view::OutputLampName(ch));
    const RECT r = win32::ToRect(view::FormRect(lamp), Dpi);
    if (PtInRect(&r, at)) return lamp.Tag;
  }
  return -1;
}

void TFormMain::OnSelector(HWND box, int code) {
  const int index = static_cast<int>(SendMessageW(box, CB_GETCURSEL, 0, 0));
  if (code == CBN_DROPDOWN) {
    PickedBox = nullptr;
    if (box == ComboBoxPort) ComboBoxPortDropDown();
    return;
  }
  // A pick from the open list ends in CBN_SELENDOK, also for the item shown;
  // arrow keys on the closed box give CBN_SELCHANGE alone. Either counts
  // once per pick, whichever the system sends first.
  if (code == CBN_SELCHANGE && SendMessageW(box, CB_GETDROPPEDSTATE, 0, 0)) return;
  if (code != CBN_SELCHANGE && code != CBN_SELENDOK) return;
  if (PickedBox == box && PickedIndex == index) return;
  PickedBox = box;
  PickedIndex = index;
  if (box == ComboBoxType) ComboBoxTypeChange();
  if (box == ComboBoxPort) ComboBoxPortChange();
}

void TFormMain::Paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(Handle, &ps);
  RECT client{};
  GetClientRect(Handle, &client);
  const SIZE size{client.right, client.bottom};
  if (!BufferDc || size.cx != BufferSize.cx || size.cy != BufferSize.cy) {
    if (BufferDc) DeleteDC(BufferDc);
    if (Buffer) DeleteObject(Buffer);
    BufferDc = CreateCompatibleDC(dc);
    Buffer = CreateCompatibleBitmap(dc, std::max<LONG>(size.cx, 1), std::max<LONG>(size.cy, 1));
    SelectObject(BufferDc, Buffer);
    BufferSize = size;
  }
  // Drawn off screen and copied in one step: no half-drawn frame is seen.
  SelectClipRgn(BufferDc, nullptr);
  IntersectClipRect(BufferDc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right,
                    ps.rcPaint.bottom);
  win32::PaintForm(BufferDc, client, Shown, *Fonts, Dpi);
  BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
         ps.rcPaint.bottom - ps.rcPaint.top, BufferDc, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
  EndPaint(Handle, &ps);
}

LRESULT CALLBACK TFormMain::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    auto* form = static_cast<TFormMain*>(create->lpCreateParams);
    form->Handle = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TFormMain*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!form) return DefWindowProcW(hwnd, message, wParam, lParam);
  return form->Handle_(message, wParam, lParam);
}

LRESULT TFormMain::Handle_(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // the paint covers every pixel: no erase, no flicker
    case WM_PAINT:
      Paint();
      return 0;
    case WM_TIMER:
      if (wParam == kTimerId && Com) TimerComTimer();
      return 0;
    case WM_COMMAND:
      if (reinterpret_cast<HWND>(lParam) == ComboBoxType ||
          reinterpret_cast<HWND>(lParam) == ComboBoxPort) {
        if (Com) OnSelector(reinterpret_cast<HWND>(lParam), HIWORD(wParam));
      }
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: {
      const int tag = OutputLampAt(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      if (tag >= 0 && Com) ShapeDO1MouseDown(tag);
      return 0;
    }
    case WM_SETCURSOR:
      if (LOWORD(lParam) == HTCLIENT && reinterpret_cast<HWND>(wParam) == Handle) {
        POINT at{};
        GetCursorPos(&at);
        ScreenToClient(Handle, &at);
        if (OutputLampAt(at) >= 0) {
          SetCursor(LoadCursorW(nullptr, IDC_HAND));
          return TRUE;
        }
      }
      break;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (header->code == TTN_GETDISPINFOW) {
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
        info->lpszText = const_cast<wchar_t*>(TipText(header->idFrom));
        return 0;
      }
      break;
    }
    case WM_ENDSESSION:
      // The session ends and may end the process without the loop running
      // on: the link lets the port go now, sending nothing.
      if (wParam) {
        KillTimer(Handle, kTimerId);
        Com.reset();
      }
      return 0;
    case WM_DESTROY:
      KillTimer(Handle, kTimerId);
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY: {
      const LRESULT result = DefWindowProcW(Handle, message, wParam, lParam);
      SetWindowLongPtrW(Handle, GWLP_USERDATA, 0);
      Handle = nullptr;
      return result;
    }
    default:
      break;
  }
  return DefWindowProcW(Handle, message, wParam, lParam);
}

}  // namespace trelk
