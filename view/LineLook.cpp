/*
 * Maps a line status to one of three constant looks; the returned reference stays valid while the
 * program runs.
 */
#include "LineLook.h"

namespace trelk::view {

namespace {
constexpr StatusLook kPortFailureLook{clYellow, clRed, "ポートオープン異常",
                                      "■ユニットが割り当てられているポート番号を確認して下さい。"};
constexpr StatusLook kLinkDownLook{clYellow, clRed, "接続断",
                                   "■ユニットとの接続を確認して下さい。"};
constexpr StatusLook kNormalLook{clSkyBlue, clBlue, "正常", ""};
}  // namespace

const StatusLook& LookOf(LineStatus status) {
  switch (status) {
    case LineStatus::PortFailure: return kPortFailureLook;
    case LineStatus::LinkDown: return kLinkDownLook;
    // Leaves the switch for the shared return, which also covers a value outside the enum.
    case LineStatus::Normal: break;
  }
  return kNormalLook;
}

}  // namespace trelk::view
