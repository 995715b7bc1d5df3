#include "UnitMain.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "Colors.h"
#include "ComboBox.h"
#include "FailureText.h"
#include "Fonts.h"
#include "Journal.h"
#include "LineReport.h"
#include "PortNaming.h"
#include "QtMessages.h"
#include "ThreadCom.h"
#include "Version.h"

namespace trelk {

TFormMain* FormMain = nullptr;

namespace {

// The window.
const QString kCaption = QStringLiteral("Trelk-xx / Trelk-xxR 動作確認ツール");
const QString kIconPath = QStringLiteral(":/trelk-check.png");
constexpr int kClientWidth = 402;
constexpr int kClientHeight = 409;
constexpr int kTimerIntervalMs = 100;

// Character heights in pixels.
constexpr int kWindowFontPx = 12;
constexpr int kHeadingFontPx = 19;
constexpr int kPanelComFontPx = 16;
constexpr int kSelectorFontPx = 12;

// Selectors.
constexpr int kPortCount = 20;
const QString kPortItem = QStringLiteral("COM%1");
const QStringList kTypeItems = {
    QStringLiteral("Trelk-IN8 / Trelk-IN8R"),
    QStringLiteral("Trelk-OUT8 / Trelk-OUT8R"),
    QStringLiteral("Trelk-IO44 / Trelk-IO44R"),
};

// Lamp rows: channel 1 at the right, two groups of four.
constexpr int kChannels = 8;
constexpr std::array<int, kChannels> kLampLeft = {310, 270, 230, 190, 140, 100, 60, 20};
constexpr std::array<int, kChannels> kNumberLeft = {322, 282, 242, 202, 152, 112, 72, 33};
constexpr int kLampTop = 32;
constexpr int kLampWidth = 37;
constexpr int kLampHeight = 29;
constexpr int kNumberTop = 67;
constexpr int kNumberSize = 12;
const QString kNumberText = QStringLiteral("%1");
constexpr int kNumberDigits = 2;

using ShapeField = TShape* TFormMain::*;
using LabelField = TLabel* TFormMain::*;

constexpr std::array<ShapeField, kChannels> kInputLamps = {
    &TFormMain::ShapeDI1, &TFormMain::ShapeDI2, &TFormMain::ShapeDI3, &TFormMain::ShapeDI4,
    &TFormMain::ShapeDI5, &TFormMain::ShapeDI6, &TFormMain::ShapeDI7, &TFormMain::ShapeDI8};
constexpr std::array<ShapeField, kChannels> kOutputLamps = {
    &TFormMain::ShapeDO1, &TFormMain::ShapeDO2, &TFormMain::ShapeDO3, &TFormMain::ShapeDO4,
    &TFormMain::ShapeDO5, &TFormMain::ShapeDO6, &TFormMain::ShapeDO7, &TFormMain::ShapeDO8};
constexpr std::array<LabelField, kChannels> kInputNumbers = {
    &TFormMain::Label1, &TFormMain::Label2, &TFormMain::Label3, &TFormMain::Label4,
    &TFormMain::Label5, &TFormMain::Label6, &TFormMain::Label7, &TFormMain::Label8};
constexpr std::array<LabelField, kChannels> kOutputNumbers = {
    &TFormMain::Label10, &TFormMain::Label11, &TFormMain::Label12, &TFormMain::Label13,
    &TFormMain::Label14, &TFormMain::Label15, &TFormMain::Label16, &TFormMain::Label17};
const QString kInputLampName = QStringLiteral("ShapeDI%1");
const QString kOutputLampName = QStringLiteral("ShapeDO%1");
const QString kLabelName = QStringLiteral("Label%1");
constexpr int kFirstInputNumber = 1;   // Label1 .. Label8
constexpr int kFirstOutputNumber = 10; // Label10 .. Label17

// Models: the item index of ComboBoxType.
constexpr int32_t kFirstModel = 0;  // input-only
constexpr int32_t kLastModel = 2;   // mixed

// Lamps in use under each model, counted from channel 1. An output lamp in
// use is also the one that switches its output when pressed.
struct LampsInUse {
  int inputs;
  int outputs;
};
constexpr int kMixedChannels = 4;  // of each kind on the mixed model
constexpr std::array<LampsInUse, kLastModel + 1> kLampsInUse = {{
    {kChannels, 0},                  // 0: input-only
    {0, kChannels},                  // 1: output-only
    {kMixedChannels, kMixedChannels} // 2: mixed
}};

// Line status on the panel and the hint line.
enum class LineStatus { PortFailure, LinkDown, Normal };

struct StatusLook {
  const QColor& panel;
  const QColor& font;
  QString caption;
  QString hint;
};

const StatusLook kPortFailureLook{
    clYellow, clRed, QStringLiteral("ポートオープン異常"),
    QStringLiteral("■ユニットが割り当てられているポート番号を確認して下さい。")};
const StatusLook kLinkDownLook{clYellow, clRed, QStringLiteral("接続断"),
                               QStringLiteral("■ユニットとの接続を確認して下さい。")};
const StatusLook kNormalLook{clSkyBlue, clBlue, QStringLiteral("正常"), QString()};

const StatusLook& LookOf(LineStatus status) {
  switch (status) {
    case LineStatus::PortFailure: return kPortFailureLook;
    case LineStatus::LinkDown: return kLinkDownLook;
    case LineStatus::Normal: break;
  }
  return kNormalLook;
}

// TypeNo is kept within the models by its handler; the lookup never leaves
// the table whatever it holds.
const LampsInUse& LampsOf(int32_t typeNo) {
  return kLampsInUse[std::clamp(typeNo, kFirstModel, kLastModel)];
}

template <typename T>
T* Named(T* control, const QString& name) {
  control->setObjectName(name);
  return control;
}

TLabel* MakeLabel(QWidget* parent, const QString& name, const QRect& designed,
                  const QString& text, const QFont* font, const QColor& color,
                  TLabel::Justify side = TLabel::Justify::Left) {
  auto* label = Named(new TLabel(parent), name);
  if (font) label->setFont(*font);
  label->SetAlignment(side);
  label->SetFontColor(color);
  label->SetCaption(text);
  label->SetBounds(designed);
  return label;
}

TPanel* MakePanel(QWidget* parent, const QString& name, const QRect& bounds) {
  auto* panel = Named(new TPanel(parent), name);
  panel->setGeometry(bounds);
  return panel;
}

TComboBox* MakeSelector(QWidget* parent, const QString& name, const QRect& bounds,
                        const QStringList& items) {
  auto* box = Named(new TComboBox(parent), name);
  box->setFont(MakeFont(kFontGothic, kSelectorFontPx));
  box->setEditable(false);  // a drop-down list: only its items can be picked
  box->addItems(items);
  box->setCurrentIndex(0);
  box->setGeometry(bounds);
  return box;
}

}  // namespace

TFormMain::TFormMain(QWidget* parent) : QWidget(parent) {
  SendQtMessagesToJournal();
  InstallFontSubstitutes();
  BuildLayout();
  Com = std::make_unique<TCom>(false, ComboBoxPort->currentIndex() + 1);
  TypeNo = ComboBoxType->currentIndex();
  // The display starts: one picture at once, then one every tick.
  RefreshView();
  TimerCom->start();
}

TFormMain::~TFormMain() {
  // No tick may reach a handler once the link is gone.
  TimerCom->stop();
  Com.reset();
}

void TFormMain::BuildLayout() {
  setObjectName(QStringLiteral("FormMain"));
  setWindowTitle(kCaption);
  setWindowIcon(QIcon(kIconPath));
  // Only the system menu and the close box; the frame stays resizable.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  resize(kClientWidth, kClientHeight);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, clBtnFace());
  pal.setColor(QPalette::WindowText, clWindowText());
  setPalette(pal);
  setAutoFillBackground(true);
  setFont(MakeFont(kFontPGothic, kWindowFontPx));

  const QFont heading = MakeFont(kFontPGothic, kHeadingFontPx);
  const QFont small = MakeFont(kFontPGothic, kWindowFontPx);
  Label9 = MakeLabel(this, QStringLiteral("Label9"), QRect(16, 131, 75, 19),
                     QStringLiteral("DI（入力）"), &heading, clBlue);
  Label18 = MakeLabel(this, QStringLiteral("Label18"), QRect(16, 263, 83, 19),
                      QStringLiteral("DO（出力）"), &heading, clBlue);
  Label19 = MakeLabel(this, QStringLiteral("Label19"), QRect(159, 16, 48, 19),
                      QStringLiteral("型式："), &heading, clWindowText());
  Label20 = MakeLabel(this, QStringLiteral("Label20"), QRect(16, 16, 58, 19),
                      QStringLiteral("ポート："), &heading, clWindowText());
  Label21 = MakeLabel(this, QStringLiteral("Label21"), QRect(16, 48, 76, 19),
                      QStringLiteral("回線状態"), &heading, clBlue);
  LabelInfo = MakeLabel(this, QStringLiteral("LabelInfo"), QRect(8, 107, 40, 12),
                        QString(10, QLatin1Char(' ')), &small, clRed);
  LabelVers = MakeLabel(this, QStringLiteral("LabelVers"), QRect(355, 394, 44, 12),
                        QStringLiteral("Ver. ") + QLatin1String(kVersion), &small, clBlue, TLabel::Justify::Right);

  PanelDi = MakePanel(this, QStringLiteral("PanelDi"), QRect(16, 156, 369, 93));
  PanelDo = MakePanel(this, QStringLiteral("PanelDo"), QRect(16, 288, 369, 97));

  // Lamps from channel 8 to 1, then their numbers from 1 to 8.
  for (int ch = kChannels; ch >= 1; --ch) {
    const QRect box(kLampLeft[ch - 1], kLampTop, kLampWidth, kLampHeight);
    TShape* in = Named(new TShape(PanelDi), kInputLampName.arg(ch));
    in->setGeometry(box);
    in->SetShape(TShape::ShapeType::Circle);
    in->SetBrushColor(clGray);
    this->*kInputLamps[ch - 1] = in;

    TShape* out = Named(new TShape(PanelDo), kOutputLampName.arg(ch));
    out->setGeometry(box);
    out->SetShape(TShape::ShapeType::RoundSquare);
    out->SetBrushColor(clGray);
    out->SetTag(ch - 1);
    out->setCursor(Qt::PointingHandCursor);
    connect(out, &TShape::MouseDown, this, &TFormMain::ShapeDO1MouseDown);
    this->*kOutputLamps[ch - 1] = out;
  }
  for (int ch = 1; ch <= kChannels; ++ch) {
    const QRect box(kNumberLeft[ch - 1], kNumberTop, kNumberSize, kNumberSize);
    const QString text = kNumberText.arg(ch, kNumberDigits, 10, QLatin1Char('0'));
    this->*kInputNumbers[ch - 1] = MakeLabel(PanelDi, kLabelName.arg(kFirstInputNumber + ch - 1),
                                             box, text, nullptr, clWindowText());
    this->*kOutputNumbers[ch - 1] = MakeLabel(
        PanelDo, kLabelName.arg(kFirstOutputNumber + ch - 1), box, text, nullptr, clWindowText());
  }

  QStringList ports;
  for (int p = 1; p <= kPortCount; ++p) ports << kPortItem.arg(p);
  ComboBoxType = MakeSelector(this, QStringLiteral("ComboBoxType"), QRect(208, 16, 177, 20),
                              kTypeItems);
  TComboBox* portBox =
      MakeSelector(this, QStringLiteral("ComboBoxPort"), QRect(80, 16, 68, 20), ports);
  connect(portBox, &TComboBox::DropDown, this, &TFormMain::ComboBoxPortDropDown);
  ComboBoxPort = portBox;
  // activated: every pick by the operator, also of the item already shown.
  connect(ComboBoxType, &QComboBox::activated, this, &TFormMain::ComboBoxTypeChange);
  connect(ComboBoxPort, &QComboBox::activated, this, &TFormMain::ComboBoxPortChange);

  PanelCom = MakePanel(this, QStringLiteral("PanelCom"), QRect(16, 73, 369, 28));
  PanelCom->setFont(MakeFont(kFontPGothic, kPanelComFontPx));
  PanelCom->SetColor(clYellow);
  PanelCom->SetFontColor(clWindowText());

  ButtonFocus = Named(new QPushButton(this), QStringLiteral("ButtonFocus"));
  ButtonFocus->setGeometry(16, 417, 11, 19);
  ButtonFocus->setAutoDefault(false);

  TimerCom = Named(new QTimer(this), QStringLiteral("TimerCom"));
  TimerCom->setInterval(kTimerIntervalMs);
  connect(TimerCom, &QTimer::timeout, this, &TFormMain::TimerComTimer);

  // Tab order; the panels take no focus, so Tab moves between the two
  // selectors and ButtonFocus only.
  setTabOrder(ComboBoxPort, ComboBoxType);
  setTabOrder(ComboBoxType, PanelCom);
  setTabOrder(PanelCom, PanelDi);
  setTabOrder(PanelDi, PanelDo);
  setTabOrder(PanelDo, ButtonFocus);
  ComboBoxPort->setFocus(Qt::OtherFocusReason);
}

// Sets the whole picture on every call without looking at what is shown:
// the controls' setters skip a value already shown, so a steady display
// repaints nothing. Each state is read from the link just before its lamp is
// set; no snapshot is taken.
void TFormMain::RefreshView() {
  LineStatus status = LineStatus::Normal;
  if (!Com->IsPortOpen()) {
    status = LineStatus::PortFailure;
  } else if (Com->IsLinkDown()) {
    status = LineStatus::LinkDown;
  }

  const StatusLook& look = LookOf(status);
  PanelCom->SetColor(look.panel);
  PanelCom->SetFontColor(look.font);
  PanelCom->SetCaption(look.caption);
  LabelInfo->SetCaption(look.hint);
  ReportLine(static_cast<int>(status), look.caption);

  if (status != LineStatus::Normal) {
    // A faulty line shows no channel under any model.
    for (ShapeField lamp : kInputLamps) (this->*lamp)->SetBrushColor(clGray);
    for (ShapeField lamp : kOutputLamps) (this->*lamp)->SetBrushColor(clGray);
    return;
  }

  const LampsInUse& inUse = LampsOf(TypeNo);
  for (int n = 0; n < kChannels; ++n) {
    TShape* lamp = this->*kInputLamps[n];
    if (n >= inUse.inputs) {
      lamp->SetBrushColor(clGray);
    } else {
      lamp->SetBrushColor(Com->GetDi(n) ? clLime : clGreen);
    }
  }
  for (int n = 0; n < kChannels; ++n) {
    TShape* lamp = this->*kOutputLamps[n];
    if (n >= inUse.outputs) {
      lamp->SetBrushColor(clGray);
    } else {
      lamp->SetBrushColor(Com->GetDo(n) ? clFuchsia : clSkyBlue);
    }
  }
}

// Runs on every refresh: a steady normal line costs two comparisons, a
// steady faulty one a copy of the reason besides; nothing is set or written
// unless something changed.
void TFormMain::ReportLine(int status, const QString& caption) {
  const auto line = static_cast<LineStatus>(status);
  const int32_t port = Com->CurrentPort();
  const bool sameLine = status == ReportedStatus && port == ReportedPort;
  if (sameLine && line == LineStatus::Normal) return;
  // A port failure has its reason once the open has failed; until then (an
  // open under way after a pick) the link still holds the previous port's.
  const bool reasonKnown = line == LineStatus::LinkDown ||
                           (line == LineStatus::PortFailure && Com->CurrentState() == kStateFailed);
  const OpenFailure reason = reasonKnown ? Com->LastFailure() : OpenFailure{};
  if (sameLine && SameReason(reason, ReportedReason)) return;
  ReportedStatus = status;
  ReportedPort = port;
  ReportedReason = reason;

  std::string note;
  std::string_view keyword = CauseKeyword(reason.Cause);
  switch (line) {
    case LineStatus::PortFailure:
      note = PortFailureNote(reason);
      break;
    case LineStatus::LinkDown:
      note = LinkDownNote(reason);
      if (reason.Cause == FailureCause::None) keyword = kSilentKeyword;
      break;
    case LineStatus::Normal:
      break;
  }
  const QString tip = QString::fromStdString(note);
  PanelCom->setToolTip(tip);
  LabelInfo->setToolTip(tip);

  // The open under way after a pick or at start-up is no state worth a line:
  // its outcome follows at once.
  if (line == LineStatus::PortFailure && reason.Cause == FailureCause::None) return;
  std::string device(reason.Device, strnlen(reason.Device, sizeof reason.Device));
  if (device.empty()) {
    const PortResolution where = ResolvePort(port);
    device.assign(where.Device, strnlen(where.Device, sizeof where.Device));
  }
  WriteJournalLine(JournalLine(port, device, caption.toStdString(), keyword, reason, note));
}

void TFormMain::ComboBoxPortDropDown() {
  for (int i = 0; i < ComboBoxPort->count(); ++i) {
    const int32_t portNo = i + 1;
    const PortResolution where = ResolvePort(portNo);
    ComboBoxPort->setItemData(i, QString::fromStdString(PortItemNote(portNo, where)),
                              Qt::ToolTipRole);
  }
}

void TFormMain::TimerComTimer() {
  // Keeps a tick from starting a refresh inside a timer-driven one; such a
  // tick is dropped, not made up later.
  static bool Busy = false;
  if (Busy) return;
  Busy = true;
  RefreshView();
  Busy = false;
}

void TFormMain::ComboBoxTypeChange() {
  TypeNo = ComboBoxType->currentIndex();
  if (TypeNo < kFirstModel) TypeNo = kFirstModel;
  if (TypeNo > kLastModel) TypeNo = kLastModel;
  // Nothing goes to the unit: the stored outputs stay as they are.
  RefreshView();
  // Away from the selector, onto the button out of sight.
  ButtonFocus->setFocus(Qt::OtherFocusReason);
}

void TFormMain::ComboBoxPortChange() {
  // Also for the port already selected: a failed open is retried this way.
  Com->ChangePort(ComboBoxPort->currentIndex() + 1);
  RefreshView();
  ButtonFocus->setFocus(Qt::OtherFocusReason);
}

// Any button, any keys held, anywhere on the lamp: the lamp's Tag alone
// tells the channel.
void TFormMain::ShapeDO1MouseDown(TShape* Sender, Qt::MouseButton, Qt::KeyboardModifiers, int,
                                  int) {
  if (Sender) {
    const int t = Sender->Tag();
    if (t >= 0 && t < LampsOf(TypeNo).outputs) Com->SetDo(t, !Com->GetDo(t));
  }
  // Also when nothing was switched: the pressed lamp shows its state at once.
  RefreshView();
}

void TFormMain::showEvent(QShowEvent* event) {
  if (!PlacedOnScreen && !event->spontaneous()) {
    PlacedOnScreen = true;
    CentreOnScreen();
  }
  QWidget::showEvent(event);
}

void TFormMain::CentreOnScreen() {
  const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!where) return;
  QRect frame = frameGeometry();
  frame.moveCenter(where->geometry().center());
  move(frame.topLeft());
}

}  // namespace trelk
