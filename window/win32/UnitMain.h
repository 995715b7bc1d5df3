#pragma once
// TFormMain on Windows: the one window as native Win32. Two COMBOBOX
// selectors and an out-of-sight focus button are child windows; the panels,
// captions and lamps are painted by the form itself, double-buffered, and
// only where the picture changed. Owns the link to the unit for the whole run.

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "LineNews.h"
#include "Painter.h"
#include "Picture.h"

namespace trelk {

class TCom;

class TFormMain {
 public:
  // Builds the window and its controls, then the link for the selected port
  // (its thread starts at once and opens the port), then takes the selected
  // model; last, the first picture and the 100 ms timer. Null, with the
  // system's reason in `error`, when the window cannot be made.
  static std::unique_ptr<TFormMain> Create(HINSTANCE instance, std::wstring& error);
  // Stops the timer, then the link's thread (within one read time-out), and
  // closes its port; nothing is sent to the unit. Then lets the journal's
  // last lines out.
  ~TFormMain();
  TFormMain(const TFormMain&) = delete;
  TFormMain& operator=(const TFormMain&) = delete;

  // Sets the line-state panel, the hint line and the lamps from the link and
  // the selected model; repaints only what changed.
  void RefreshView();

  // Each tick of TimerCom: a refresh, unless a timer-driven one still runs.
  void TimerComTimer();
  // The operator picked a model (also the one shown): refresh, nothing sent.
  void ComboBoxTypeChange();
  // The operator picked a port (also the one shown): the link reopens.
  void ComboBoxPortChange();
  // The port list is about to open: each item's tooltip tells the device
  // that COM n is now and whether it is there.
  void ComboBoxPortDropDown();
  // A press of any button on an output lamp: its Tag tells the channel.
  void ShapeDO1MouseDown(int tag);

  HWND Handle = nullptr;
  HWND ComboBoxType = nullptr;
  HWND ComboBoxPort = nullptr;
  HWND ButtonFocus = nullptr;
  HWND ToolTip = nullptr;

  // The selected model: 0 input-only, 1 output-only, 2 mixed.
  int32_t TypeNo = 0;
  // The link; created with the window and kept for the whole run.
  std::unique_ptr<TCom> Com;

 private:
  TFormMain();
  bool Build(HINSTANCE instance, std::wstring& error);
  HWND MakeSelector(HINSTANCE instance, const char* name, int id);
  void AddTools();
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle_(UINT message, WPARAM wParam, LPARAM lParam);
  void Paint();
  void OnSelector(HWND box, int code);
  // The output lamp's Tag under a client point, or -1.
  int OutputLampAt(POINT at) const;
  void Invalidate(const char* control);
  void InvalidateHint(const view::Picture& before);
  void UpdateHintTool();
  const wchar_t* TipText(UINT_PTR id);

  int Dpi = view::kDesignDpi;
  std::unique_ptr<win32::FontSet> Fonts;
  view::Picture Shown = view::PictureAtLoad();
  view::LineReporter Reporter;
  bool Busy = false;
  // Panel and hint line share one tooltip text; the port items have one each.
  std::wstring LineTip;
  std::array<std::wstring, view::kPortCount> PortTips;
  // A pick seen once through either notification (the list's order of them
  // differs between systems) acts once.
  HWND PickedBox = nullptr;
  int PickedIndex = -1;
  // The back buffer, as large as the client area.
  HDC BufferDc = nullptr;
  HBITMAP Buffer = nullptr;
  SIZE BufferSize{};
};

// The one main window while it exists; null before and after.
extern TFormMain* FormMain;

}  // namespace trelk
