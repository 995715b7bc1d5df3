#include "UnitMain.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QMenu>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Colors.h"
#include "ComboBox.h"
#include "Fonts.h"
#include "HistoryLayout.h"
#include "HistoryWindow.h"
#include "IconPixels.h"
#include "Journal.h"
#include "StartupMarks.h"
#ifdef TRELK_WITH_LINE
#include "WindowLine.h"
#else
// Built without the line: the window never has one.
namespace trelk::line {
class LinePublisher {
 public:
  void SetModel(int) {}
};
}  // namespace trelk::line
#endif
#include "Layout.h"
#include "LineReport.h"
#include "Picture.h"
#include "PortNaming.h"
#include "QtMessages.h"
#include "ThreadCom.h"
#include "Tooltip.h"
#include "net/PortsFile.h"

namespace trelk {

TFormMain* FormMain = nullptr;

namespace {

using ShapeField = TShape* TFormMain::*;
using LabelField = TLabel* TFormMain::*;
using PanelField = TPanel* TFormMain::*;

constexpr std::array<ShapeField, view::kChannels> kInputLamps = {
    &TFormMain::ShapeDI1, &TFormMain::ShapeDI2, &TFormMain::ShapeDI3, &TFormMain::ShapeDI4,
    &TFormMain::ShapeDI5, &TFormMain::ShapeDI6, &TFormMain::ShapeDI7, &TFormMain::ShapeDI8};
constexpr std::array<ShapeField, view::kChannels> kOutputLamps = {
    &TFormMain::ShapeDO1, &TFormMain::ShapeDO2, &TFormMain::ShapeDO3, &TFormMain::ShapeDO4,
    &TFormMain::ShapeDO5, &TFormMain::ShapeDO6, &TFormMain::ShapeDO7, &TFormMain::ShapeDO8};
constexpr std::array<LabelField, 21> kLabels = {
    &TFormMain::Label1,  &TFormMain::Label2,  &TFormMain::Label3,  &TFormMain::Label4,
    &TFormMain::Label5,  &TFormMain::Label6,  &TFormMain::Label7,  &TFormMain::Label8,
    &TFormMain::Label9,  &TFormMain::Label10, &TFormMain::Label11, &TFormMain::Label12,
    &TFormMain::Label13, &TFormMain::Label14, &TFormMain::Label15, &TFormMain::Label16,
    &TFormMain::Label17, &TFormMain::Label18, &TFormMain::Label19, &TFormMain::Label20,
    &TFormMain::Label21};

QRect ToQRect(const view::Rect& r) { return QRect(r.Left, r.Top, r.Width, r.Height); }

TLabel::Justify ToJustify(view::Justify side) {
  return side == view::Justify::Right ? TLabel::Justify::Right : TLabel::Justify::Left;
}

TShape::ShapeType ToShape(view::LampShape shape) {
  return shape == view::LampShape::Circle ? TShape::ShapeType::Circle
                                          : TShape::ShapeType::RoundSquare;
}

// A control without a font of its own takes the window's.
void ApplyFont(QWidget* control, const view::FontChoice& font) {
  if (!font.Family.empty()) control->setFont(MakeFont(FromUtf8(font.Family), font.Px));
}

QWidget* MakeControl(const view::Control& c, QWidget* parent) {
  QWidget* made = nullptr;
  switch (c.Kind) {
    case view::ControlKind::Label: {
      auto* label = new TLabel(parent);
      ApplyFont(label, c.Font);
      label->SetAlignment(ToJustify(c.Side));
      label->SetFontColor(ToQColor(c.FontColour));
      label->SetCaption(FromUtf8(c.Text));
      label->SetBounds(ToQRect(c.Bounds));
      made = label;
      break;
    }
    case view::ControlKind::Panel: {
      auto* panel = new TPanel(parent);
      ApplyFont(panel, c.Font);
      panel->setGeometry(ToQRect(c.Bounds));
      panel->SetColor(ToQColor(c.Fill));
      panel->SetFontColor(ToQColor(c.FontColour));
      made = panel;
      break;
    }
    case view::ControlKind::Lamp: {
      auto* lamp = new TShape(parent);
      lamp->setGeometry(ToQRect(c.Bounds));
      lamp->SetShape(ToShape(c.Shape));
      lamp->SetBrushColor(ToQColor(c.Fill));
      lamp->SetTag(c.Tag);
      if (c.HandCursor) lamp->setCursor(Qt::PointingHandCursor);
      made = lamp;
      break;
    }
    case view::ControlKind::Selector: {
      auto* box = new TComboBox(parent);
      ApplyFont(box, c.Font);
      box->setEditable(false);  // a drop-down list: only its items can be picked
      for (const std::string& item : view::ItemsOf(c)) box->addItem(FromUtf8(item));
      box->setCurrentIndex(0);
      box->setGeometry(ToQRect(c.Bounds));
      made = box;
      break;
    }
    case view::ControlKind::Button: {
      auto* button = new QPushButton(parent);
      button->setGeometry(ToQRect(c.Bounds));
      button->setAutoDefault(false);
      made = button;
      break;
    }
  }
  made->setObjectName(FromUtf8(c.Name));
  return made;
}

// The icon from its pixels in the program (IconPixels.h), not decoded from
// a PNG: the PNG library's decoder took 120 kB resident for one 32 x 32
// picture (and asking every image plugin whether it knew the file loaded
// them all and their libraries before that).
QIcon WindowIcon() {
  const QImage pixels(reinterpret_cast<const uchar*>(kIconPixels), kIconSize, kIconSize,
                      kIconSize * static_cast<int>(sizeof(kIconPixels[0])), QImage::Format_ARGB32);
  return QIcon(QPixmap::fromImage(pixels));
}

}  // namespace

TFormMain::TFormMain(QWidget* parent) : QWidget(parent) {
  SendQtMessagesToJournal();
  InstallFontSubstitutes();
  MarkStartup("faces");
  BuildLayout();
  MarkStartup("layout");
  Com = std::make_unique<TCom>(false, ComboBoxPort->currentIndex() + 1);
  MarkStartup("link");
  if (!net::PortMappings().empty()) {
    Probes = std::make_unique<net::AddressProbe>();
    Probes->Refresh();  // so the first look at the list has answers
  }
  TypeNo = ComboBoxType->currentIndex();
#ifdef TRELK_WITH_LINE
  Line = line::JoinLine(*Com, TypeNo, [](const std::string& text) {
    WriteJournalLine(std::string(kJournalTag) + ": line: " + text);
  });
#endif
  MarkStartup("line");
  // The display starts: one picture at once, then one every tick.
  RefreshView();
  TimerCom->start();
  MarkStartup("first picture");
}

TFormMain::~TFormMain() {
  // The history window reads the link's record: it goes first.
  History.reset();
  // No tick may reach a handler once the link is gone.
  TimerCom->stop();
  // The line reads the link: it goes before it.
  Line.reset();
  Com.reset();
  Probes.reset();
}

void TFormMain::BuildLayout() {
  setObjectName(FromUtf8(view::kFormName));
  setWindowTitle(FromUtf8(view::kCaption));
  setWindowIcon(WindowIcon());
  // Only the system menu and the close box; the frame stays resizable.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  resize(view::kClientWidth, view::kClientHeight);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, ToQColor(view::kFormColour));
  pal.setColor(QPalette::WindowText, ToQColor(view::kFormFontColour));
  setPalette(pal);
  setAutoFillBackground(true);
  setFont(MakeFont(FromUtf8(view::kFormFont.Family), view::kFormFont.Px));

  // Every control of the table, each under its parent (made before it).
  std::map<std::string, QWidget*, std::less<>> made;
  made[std::string(view::kFormName)] = this;
  std::vector<std::pair<int, QWidget*>> tabOrder;
  for (const view::Control& c : view::Controls()) {
    QWidget* control = MakeControl(c, made.at(c.Parent));
    made[c.Name] = control;
    if (c.TabOrder >= 0) tabOrder.emplace_back(c.TabOrder, control);
  }
  const auto find = [&made]<typename T>(T*& field, const std::string& name) {
    field = qobject_cast<T*>(made.at(name));
  };
  for (int ch = 1; ch <= view::kChannels; ++ch) {
    find(this->*kInputLamps[ch - 1], view::InputLampName(ch));
    find(this->*kOutputLamps[ch - 1], view::OutputLampName(ch));
    connect(this->*kOutputLamps[ch - 1], &TShape::MouseDown, this, &TFormMain::ShapeDO1MouseDown);
  }
  for (size_t n = 0; n < kLabels.size(); ++n) find(this->*kLabels[n], "Label" + std::to_string(n + 1));
  find(LabelInfo, "LabelInfo");
  find(LabelVers, "LabelVers");
  find(PanelDi, "PanelDi");
  find(PanelDo, "PanelDo");
  find(PanelCom, "PanelCom");
  find(ComboBoxType, "ComboBoxType");
  find(ComboBoxPort, "ComboBoxPort");
  find(ButtonFocus, "ButtonFocus");

  connect(static_cast<TComboBox*>(ComboBoxPort), &TComboBox::DropDown, this,
          &TFormMain::ComboBoxPortDropDown);
  // activated: every pick by the operator, also of the item already shown.
  connect(ComboBoxType, &QComboBox::activated, this, &TFormMain::ComboBoxTypeChange);
  connect(ComboBoxPort, &QComboBox::activated, this, &TFormMain::ComboBoxPortChange);

  TimerCom = new QTimer(this);
  TimerCom->setObjectName(QStringLiteral("TimerCom"));
  TimerCom->setInterval(view::kTimerIntervalMs);
  connect(TimerCom, &QTimer::timeout, this, &TFormMain::TimerComTimer);

  // The history window's key, wherever the focus is in the form; no
  // control of the form takes Ctrl+H.
  HistoryKey = new QShortcut(QKeySequence(FromUtf8(history::kOpenKey)), this);
  HistoryKey->setContext(Qt::WindowShortcut);
  connect(HistoryKey, &QShortcut::activated, this, &TFormMain::ShowHistory);

  // Tab order; the panels take no focus, so Tab moves between the two
  // selectors and ButtonFocus only.
  std::sort(tabOrder.begin(), tabOrder.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 1; i < tabOrder.size(); ++i) {
    setTabOrder(tabOrder[i - 1].second, tabOrder[i].second);
  }
  ComboBoxPort->setFocus(Qt::OtherFocusReason);
}

// Sets the whole picture on every call without looking at what is shown:
// the controls' setters skip a value already shown, so a steady display
// repaints nothing.
void TFormMain::RefreshView() {
  const view::Picture picture = view::Decide(*Com, TypeNo);
  PanelCom->SetColor(ToQColor(picture.PanelColour));
  PanelCom->SetFontColor(ToQColor(picture.PanelFontColour));
  PanelCom->SetCaption(FromUtf8(picture.Caption));
  LabelInfo->SetCaption(FromUtf8(picture.Hint));
  if (const auto news = Reporter.Update(picture.Status, *Com)) {
    const QString tip = WrappedTooltip(news->Tooltip, view::kClientWidth);
    PanelCom->setToolTip(tip);
    LabelInfo->setToolTip(tip);
    if (news->Journal) WriteJournalLine(*news->Journal);
  }
  for (int n = 0; n < view::kChannels; ++n) {
    (this->*kInputLamps[n])->SetBrushColor(ToQColor(picture.Inputs[n]));
  }
  for (int n = 0; n < view::kChannels; ++n) {
    (this->*kOutputLamps[n])->SetBrushColor(ToQColor(picture.Outputs[n]));
  }
}

void TFormMain::ComboBoxPortDropDown() {
  for (int i = 0; i < ComboBoxPort->count(); ++i) {
    const int32_t portNo = i + 1;
    const PortResolution where = ResolvePort(portNo);
    std::string note;
    if (Probes && where.Kind == PortKind::Network) {
      const net::AddressProbe::Answer answer = Probes->Last(portNo);
      note = NetworkItemNote(portNo, ResolvedName(where), answer.Known, answer.Cause);
    } else {
      note = PortItemNote(portNo, where);
    }
    ComboBoxPort->setItemData(i, WrappedTooltip(note, view::kClientWidth), Qt::ToolTipRole);
  }
  // The next look at the list shows what the servers answer now.
  if (Probes) Probes->Refresh();
}

void TFormMain::TimerComTimer() {
  // A tick inside a timer-driven refresh is dropped, not made up later.
  if (TimerBusy) return;
  TimerBusy = true;
  RefreshView();
  TimerBusy = false;
}

void TFormMain::ComboBoxTypeChange() {
  TypeNo = ComboBoxType->currentIndex();
  TypeNo = view::ClampModel(TypeNo);
  if (Line) Line->SetModel(TypeNo);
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
    if (const auto t = view::OutputOfPress(TypeNo, Sender->Tag())) Com->SetDo(*t, !Com->GetDo(*t));
  }
  // Also when nothing was switched: the pressed lamp shows its state at once.
  RefreshView();
}

void TFormMain::ShowHistory() {
  if (!History) {
    History = std::make_unique<HistoryWindow>(
        Com->Events(), [this] { return TypeNo; },
        [this] { return "COM" + std::to_string(Com->CurrentPort()); });
    // Closing the main window ends the program even with the history open.
    History->setAttribute(Qt::WA_QuitOnClose, false);
    History->setWindowIcon(windowIcon());
  }
  History->show();
  History->raise();
  History->activateWindow();
}

void TFormMain::contextMenuEvent(QContextMenuEvent* event) {
  QWidget* under = childAt(event->pos());
  for (QWidget* w = under; w != nullptr && w != this; w = w->parentWidget()) {
    if (qobject_cast<TShape*>(w) || qobject_cast<QComboBox*>(w)) {
      event->ignore();
      return;
    }
  }
  if (!FormMenu) {
    FormMenu = new QMenu(this);
    FormMenu->setObjectName(QStringLiteral("FormMenu"));
    QAction* open = FormMenu->addAction(FromUtf8(history::kOpenMenuText));
    open->setObjectName(QStringLiteral("ActionHistory"));
    open->setShortcut(QKeySequence(FromUtf8(history::kOpenKey)));
    // Shown as a hint only: the form's own shortcut takes the key.
    open->setShortcutContext(Qt::WidgetShortcut);
    connect(open, &QAction::triggered, this, &TFormMain::ShowHistory);
  }
  FormMenu->popup(event->globalPos());
  event->accept();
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
