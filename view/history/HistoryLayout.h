#pragma once
// The history window's geometry in pixels, its texts and colours: one home
// for the Qt window and its tests. A fixed layout like the main window's,
// with room for the eight traces every model has in use.

#include <array>
#include <string_view>

#include "Colour.h"
#include "UnitLine.h"

namespace trelk::history {

struct Box {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  int Right() const { return Left + Width; }
  int Bottom() const { return Top + Height; }
};

inline constexpr std::string_view kHistoryCaption = "履歴";
inline constexpr std::string_view kHistoryName = "FormHistory";
inline constexpr int kHistoryWidth = 860;

// The buttons along the top, left to right.
enum class Button { Back, Forward, ZoomIn, ZoomOut, Present, SaveCsv, SaveVcd, SavePng };
struct HistoryButton {
  Button Which;
  std::string_view Name;
  std::string_view Text;
  std::string_view Tip;
  Box Bounds;
};
inline constexpr int kButtonTop = 8;
inline constexpr int kButtonHeight = 24;
inline constexpr std::array<HistoryButton, 8> kButtons = {{
    {Button::Back, "ButtonBack", "◀", "過去へ（←）", {8, kButtonTop, 32, kButtonHeight}},
    {Button::Forward, "ButtonForward", "▶", "現在へ向かって（→）", {44, kButtonTop, 32, kButtonHeight}},
    {Button::ZoomIn, "ButtonZoomIn", "拡大", "時間軸を拡大（+）", {84, kButtonTop, 48, kButtonHeight}},
    {Button::ZoomOut, "ButtonZoomOut", "縮小", "時間軸を縮小（-）", {136, kButtonTop, 48, kButtonHeight}},
    {Button::Present, "ButtonPresent", "現在", "現在を追う（End）", {188, kButtonTop, 48, kButtonHeight}},
    {Button::SaveCsv, "ButtonSaveCsv", "CSV保存", "表示中の範囲を CSV で保存", {596, kButtonTop, 80, kButtonHeight}},
    {Button::SaveVcd, "ButtonSaveVcd", "VCD保存", "表示中の範囲を VCD で保存", {680, kButtonTop, 80, kButtonHeight}},
    {Button::SavePng, "ButtonSavePng", "PNG保存", "表示中の図を PNG で保存", {764, kButtonTop, 80, kButtonHeight}},
}};
// The width of the span and whether it follows the present, after the buttons.
inline constexpr Box kSpanLabel{244, kButtonTop + 6, 340, 12};

// The chart below the buttons: headings, one row per trace, the line state
// band, the time axis. Coordinates inside the chart.
inline constexpr int kHeadingTop = 2;
inline constexpr int kRowsTop = 20;
inline constexpr int kRowHeight = 24;
inline constexpr int kMaxTraces = kBitCount;  // every model has eight in use
inline constexpr int kLabelLeft = 8;
inline constexpr int kPlotLeft = 76;
inline constexpr int kPlotWidth = 480;
inline constexpr int kStatsLeft = 564;
inline constexpr int kStatsStep = 72;
inline constexpr int kStatsWidth = 68;
inline constexpr int kTraceInset = 5;  // a trace's high and low lines from its row's edges
inline constexpr int kAxisHeight = 20;
inline constexpr Box kChartBounds{0, 40, kHistoryWidth,
                                  kRowsTop + (kMaxTraces + 1) * kRowHeight + kAxisHeight + 8};

inline constexpr std::string_view kLineBandLabel = "回線状態";
inline constexpr std::array<std::string_view, 4> kStatsHeadings = {"エッジ数", "最短High", "最短Low",
                                                                   "ON時間"};
inline constexpr int kHistoryHeight = kChartBounds.Top + kChartBounds.Height;

// Row n (0-based; the band is row `traces`) in chart coordinates.
constexpr Box RowBox(int row) { return {0, kRowsTop + row * kRowHeight, kHistoryWidth, kRowHeight}; }
constexpr Box PlotBox(int row) {
  return {kPlotLeft, kRowsTop + row * kRowHeight, kPlotWidth, kRowHeight};
}
constexpr Box StatsBox(int row, int column) {
  return {kStatsLeft + column * kStatsStep, kRowsTop + row * kRowHeight, kStatsWidth, kRowHeight};
}
constexpr Box AxisBox(int rows) {
  return {0, kRowsTop + rows * kRowHeight, kHistoryWidth, kAxisHeight};
}

// Colours: a dark plot on which the traces stand out, inputs in the input
// lamps' lime, outputs in the output lamps' fuchsia; the band normal in the
// line panel's sky blue, failed in its yellow, down in red (the panel shows
// both in yellow, the band tells them apart).
inline constexpr view::Colour kPlotColour = view::clBlack;
inline constexpr view::Colour kGridColour = 0x00404040u;
inline constexpr view::Colour kInputColour = view::clLime;
inline constexpr view::Colour kOutputColour = view::clFuchsia;
inline constexpr view::Colour kUnknownColour = view::clGray;
inline constexpr view::Colour kBandNormal = view::clSkyBlue;
inline constexpr view::Colour kBandDown = view::clRed;
inline constexpr view::Colour kBandFailed = view::clYellow;

// The key that opens the history window from the main window, and the item
// of its menu on the form.
inline constexpr std::string_view kOpenKey = "Ctrl+H";
inline constexpr std::string_view kOpenMenuText = "履歴を表示";

}  // namespace trelk::history
