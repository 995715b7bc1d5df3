// Why a port fails, as the operator finds it beyond the panel's own texts:
// the tooltip of the panel and hint line, the port selector's item tooltips,
// and the journal line on standard error. End to end, with the device
// situations made for real in a private device directory.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QString>
#include <QToolTip>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "FailureText.h"
#include "PortHolder.h"
#include "TempDir.h"
#include "net/PortsFile.h"
#include "support/StderrCapture.h"
#include "support/UnitWindow.h"

namespace trelk {
namespace {

namespace fs = std::filesystem;
using test::LinkDownLook;
using test::NormalLook;
using test::PortFailureLook;
using test::PortHolder;
using test::PumpUntil;
using test::ShownPanel;
using test::ShowAndWait;

constexpr char kJournalPrefix[] = "trelk-check: ";
// The kernel's first serial driver: major 4, ttyS<n> at minor 64 + n.
constexpr unsigned kTtySMajor = 4;
constexpr unsigned kTtySFirstMinor = 64;
using test::kNobody;  // the kit's other user
constexpr char kSkip[] = "skip: ";

// The tooltip's text without the line ends that wrap it to the window.
std::string Tip(const QWidget* w) { return w->toolTip().remove(QLatin1Char('\n')).toStdString(); }

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The number of a ttyS line the kernel knows but that has no UART behind it,
// from the serial driver's own table; -1 when there is none to be had.
int TtySWithoutUart() {
  std::ifstream table("/proc/tty/driver/serial");
  std::string line;
  int known = 0;
  while (std::getline(table, line)) {
    int n = -1;
    if (std::sscanf(line.c_str(), "%d:", &n) != 1) continue;
    known = std::max(known, n + 1);
    if (Has(line, "uart:unknown")) return n;
  }
  // Lines past the driver's table are none of its UARTs either: opening one
  // reaches no hardware.
  return known > 0 && known < 32 ? known : -1;
}

// Runs as another user for the scope: this thread and, as the C library
// passes it on, every other thread of the process; the saved id stays root,
// so root comes back at the end.
class AsNobody {
 public:
  AsNobody() { Ok = seteuid(kNobody) == 0; }
  ~AsNobody() {
    if (Ok) (void)!seteuid(0);
  }
  AsNobody(const AsNobody&) = delete;
  AsNobody& operator=(const AsNobody&) = delete;
  bool Ok = false;
};

class PortReasonsTest : public test::UnitWindowTest {
 protected:
  void ShowWindow() {
    Form = std::make_unique<TFormMain>();
    ASSERT_TRUE(ShowAndWait(*Form));
  }
  // The failed open with its reason known, and shown at a tick since.
  bool WaitForReason(int comNo = 1) {
    return PumpUntil([&] {
             return Form->Com->CurrentPort() == comNo &&
                    Form->Com->CurrentState() == kStateFailed &&
                    Form->Com->LastFailure().Cause != FailureCause::None;
           }) &&
           PumpTicks(1);
  }
  std::string Alias(int comNo = 1) const { return Devices.path() + "/COM" + std::to_string(comNo); }
  std::vector<std::string> JournalLines() const { return Journal.Lines(kJournalPrefix); }

  test::StderrCapture Journal;
};

// --- The line state's tooltips, cause by cause ------------------------------

TEST_F(PortReasonsTest, EachReasonShowsAsTheTooltipAndOneJournalLineUnderTheSamePanel) {
  // The window starts on COM1 and picks comNo from there. A port whose alias
  // was seen in this run never falls back to its ttyS, so the cases that
  // need no alias use ports no other case gives one.
  struct Case {
    const char* what;
    int comNo;
    // Makes the situation on comNo. A non-empty result fails the case with
    // it, or skips the case when it starts with kSkip (the machine cannot
    // give the situation).
    std::function<std::string(const std::string& dir, sim::SimUnit& unit, PortHolder& holder)> make;
    const char* keyword;
    std::vector<std::string> says;  // parts of the tooltip
  };
  const Case cases[] = {
      {"nothing plugged in", 5,
       [](const std::string&, sim::SimUnit&, PortHolder&) { return std::string(); },
       "no-device", {"ユニットを接続"}},
      {"the alias dangles", 1,
       [](const std::string& dir, sim::SimUnit&, PortHolder&) {
         if (symlink((dir + "/ttyUSB7").c_str(), (dir + "/COM1").c_str()) != 0) {
           return std::string("no alias made");
         }
         return std::string();
       },
       "alias-gone", {"別名", "/COM1"}},
      {"a plain file as the alias", 1,
       [](const std::string& dir, sim::SimUnit&, PortHolder&) {
         std::ofstream(dir + "/COM1") << "not a port";
         return std::string();
       },
       "not-a-terminal", {"シリアルポートではありません", "/COM1"}},
      {"held by a program with a plain open", 1,
       [](const std::string& dir, sim::SimUnit& unit, PortHolder& holder) {
         if (!unit.Start(dir, 1, test::kUnitPeriodMs)) return std::string("no unit");
         return holder.Hold(1, PortHolder::Way::Plain) ? std::string() : std::string("no holder");
       },
       "in-use", {"使用中", "終了"}},
      {"held by a program with the exclusive flag", 1,
       [](const std::string& dir, sim::SimUnit& unit, PortHolder& holder) {
         if (!unit.Start(dir, 1, test::kUnitPeriodMs)) return std::string("no unit");
         return holder.Hold(1, PortHolder::Way::Exclusive) ? std::string() : std::string("no holder");
       },
       "in-use", {"使用中", "終了"}},
      {"a ttyS without a UART", 2,
       [](const std::string& dir, sim::SimUnit&, PortHolder&) {
         const int line = TtySWithoutUart();
         if (line < 0) return std::string(kSkip) + "the kernel lists no ttyS line without a UART";
         const std::string node = dir + "/ttyS1";
         if (mknod(node.c_str(), S_IFCHR | 0600, makedev(kTtySMajor, kTtySFirstMinor + line)) != 0) {
           return std::string(geteuid() == 0 ? "" : kSkip) + "cannot make a device node here";
         }
         return std::string();
       },
       "no-uart", {"UART", "/ttyS1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PortHolder holder;
    const std::string made = c.make(Devices.path(), Unit, holder);
    if (made.rfind(kSkip, 0) == 0) {
      std::cout << "[ SKIPPED  ] " << c.what << ": " << made << "\n";
      continue;
    }
    if (!made.empty()) {
      ADD_FAILURE() << "could not make the situation: " << made;
      continue;
    }
    const std::string port = "COM" + std::to_string(c.comNo);
    const size_t linesBefore = JournalLines().size();
    ShowWindow();
    if (c.comNo != 1) test::Pick(Form->ComboBoxPort, c.comNo - 1);
    ASSERT_TRUE(WaitForReason(c.comNo)) << "state " << Form->Com->CurrentState();

    // The panel and hint line as ever; the reason in both tooltips.
    EXPECT_EQ(ShownPanel(*Form), PortFailureLook());
    const OpenFailure reason = Form->Com->LastFailure();
    EXPECT_STREQ(CauseKeyword(reason.Cause), c.keyword);
    const std::string tip = Tip(Form->PanelCom);
    EXPECT_EQ(tip, DescribeFailure(reason));
    EXPECT_EQ(Tip(Form->LabelInfo), tip);
    for (const std::string& part : c.says) EXPECT_TRUE(Has(tip, part)) << part << " in " << tip;
    if (holder.Pid() > 0) {
      EXPECT_TRUE(Has(tip, "PID " + std::to_string(holder.Pid()))) << tip;
    }

    // One journal line for the failure, naming port, state and reason; the
    // ticks since add none.
    ASSERT_TRUE(PumpTicks(3));
    const std::vector<std::string> all = JournalLines();
    std::vector<std::string> lines;
    for (size_t i = linesBefore; i < all.size(); ++i) {
      if (Has(all[i], " " + port + " ")) lines.push_back(all[i]);
    }
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(all);
    const std::string expected = std::string(kJournalPrefix) + port + " ";
    EXPECT_EQ(lines[0].rfind(expected, 0), 0u) << lines[0];
    EXPECT_TRUE(Has(lines[0], " ポートオープン異常 " + std::string(c.keyword))) << lines[0];
    EXPECT_TRUE(Has(lines[0], tip)) << lines[0];
    if (holder.Pid() > 0) {
      EXPECT_TRUE(Has(lines[0], " pid " + std::to_string(holder.Pid()) + " (")) << lines[0];
    }

    Form.reset();
    holder.Release();
    Unit.Stop();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Devices.path(), ec)) fs::remove(entry.path(), ec);
  }
}

// Root opens any device whatever its mode; an operator outside group dialout
// does not. The whole test process runs as nobody while the window opens a
// port that only root may open, so the refusal is the kernel's own.
TEST_F(PortReasonsTest, APortTheUserMayNotOpenAdvisesGroupDialout) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user and back";
  StartUnit(Unit, "00000000");
  ASSERT_EQ(chmod(Unit.SlavePath().c_str(), 0600), 0);
  ASSERT_EQ(chmod(Devices.path().c_str(), 0755), 0);  // the alias itself is readable
  {
    AsNobody nobody;
    ASSERT_TRUE(nobody.Ok);
    ShowWindow();
    ASSERT_TRUE(WaitForReason()) << "state " << Form->Com->CurrentState();
  }
  EXPECT_EQ(ShownPanel(*Form), PortFailureLook());
  EXPECT_STREQ(CauseKeyword(Form->Com->LastFailure().Cause), "permission");
  const std::string tip = Tip(Form->PanelCom);
  EXPECT_TRUE(Has(tip, "usermod -aG dialout")) << tip;
  EXPECT_EQ(Tip(Form->LabelInfo), tip);
  const std::vector<std::string> lines = JournalLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(Has(lines.back(), "COM1 ") && Has(lines.back(), " ポートオープン異常 permission: "))
      << lines.back();
}

// A ports file with a bad line names COM1: the window opens nothing for
// COM1, not the local unit of that name, and says why where the operator
// looks (a Windows GUI has no standard error): the tooltips, the selector's
// item and the journal, each with the file, the line and what is wrong.
TEST_F(PortReasonsTest, AComNOfARefusedPortsFileOpensNothingAndTellsTheFileWhy) {
  test::TempDir config;
  const std::string user = config.path() + "/ports.conf";
  std::ofstream(user) << "COM1 = tcp://127.0.0.1:1\nCOM2 = rfc2217://bench2\n";
  net::ApplyPortsFiles("trelk-check", {config.path() + "/none.conf", user});
  struct Unmap {
    ~Unmap() { net::SetPortMappings({}); }
  } unmap;
  StartUnit(Unit, "00000000");
  const size_t linesBefore = JournalLines().size();
  ShowWindow();
  ASSERT_TRUE(WaitForReason(1)) << "state " << Form->Com->CurrentState();

  const std::string reason = user + ":2: bad address \"rfc2217://bench2\": no :PORT";
  EXPECT_EQ(ShownPanel(*Form), PortFailureLook());
  EXPECT_STREQ(CauseKeyword(Form->Com->LastFailure().Cause), "ports-file");
  const std::string tip = Tip(Form->PanelCom);
  EXPECT_TRUE(Has(tip, "ports.conf に誤り")) << tip;
  EXPECT_TRUE(Has(tip, reason)) << tip;
  EXPECT_EQ(Tip(Form->LabelInfo), tip);
  Form->ComboBoxPortDropDown();
  const std::string item =
      Form->ComboBoxPort->itemData(0, Qt::ToolTipRole).toString().remove(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(Has(item, "COM1") && Has(item, reason)) << item;

  ASSERT_TRUE(PumpTicks(3));
  const std::vector<std::string> all = JournalLines();
  std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(linesBefore), all.end());
  ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(all);
  EXPECT_TRUE(Has(lines[0], "COM1 - ポートオープン異常 ports-file: ")) << lines[0];
  EXPECT_TRUE(Has(lines[0], reason)) << lines[0];
  EXPECT_TRUE(Unit.ReceivedLines().empty());
}

// A long reason (a dangling alias into /dev/serial/by-id, as udev makes
// them) shows in a tooltip no wider than the window and about as wide, over
// several lines; the selector's items likewise.
TEST_F(PortReasonsTest, TheTooltipFitsTheWindow) {
  const std::string target =
      Devices.path() + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  ASSERT_EQ(symlink(target.c_str(), Alias().c_str()), 0);
  ShowWindow();
  ASSERT_TRUE(WaitForReason()) << "state " << Form->Com->CurrentState();
  const QString tip = Form->PanelCom->toolTip();
  EXPECT_TRUE(tip.contains(QLatin1Char('\n'))) << tip.toStdString();

  const auto shownTipWidth = [&](const QString& text, QWidget* over) {
    QToolTip::showText(over->mapToGlobal(QPoint(2, 2)), text, over);
    int width = -1;
    PumpUntil([&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->inherits("QTipLabel") && w->isVisible()) width = w->width();
      }
      return width > 0;
    });
    QToolTip::hideText();
    return width;
  };
  const int window = Form->width();
  const int width = shownTipWidth(tip, Form->PanelCom);
  EXPECT_LE(width, window) << tip.toStdString();
  EXPECT_GE(width, window * 3 / 4) << tip.toStdString();
  std::cout << "tooltip " << width << " px wide on a " << window << " px window\n";

  Form->ComboBoxPortDropDown();
  const QString item = Form->ComboBoxPort->itemData(0, Qt::ToolTipRole).toString();
  EXPECT_LE(shownTipWidth(item, Form->ComboBoxPort), window) << item.toStdString();
}

// After a pick the link still holds the previous port's reason until the new
// open has failed; neither the tooltip nor the journal may lend it to the new
// port meanwhile.
TEST_F(PortReasonsTest, APickNeverLendsTheOldPortsReasonToTheNewOne) {
  StartUnit(Unit, "00000000");
  PortHolder holder;
  ASSERT_TRUE(holder.Hold(1, PortHolder::Way::Plain));
  ShowWindow();
  ASSERT_TRUE(WaitForReason(1));
  ASSERT_TRUE(Has(Tip(Form->PanelCom), "使用中")) << Tip(Form->PanelCom);

  for (int round = 0; round < 3; ++round) {
    test::Pick(Form->ComboBoxPort, 4);  // COM5: nothing there
    EXPECT_FALSE(Has(Tip(Form->PanelCom), "使用中")) << Tip(Form->PanelCom);
    ASSERT_TRUE(WaitForReason(5));
    EXPECT_STREQ(CauseKeyword(Form->Com->LastFailure().Cause), "no-device");
    test::Pick(Form->ComboBoxPort, 0);
    EXPECT_FALSE(Has(Tip(Form->PanelCom), "ユニットを接続")) << Tip(Form->PanelCom);
    ASSERT_TRUE(WaitForReason(1));
    EXPECT_STREQ(CauseKeyword(Form->Com->LastFailure().Cause), "in-use");
  }
  for (const std::string& line : JournalLines()) {
    SCOPED_TRACE(line);
    if (Has(line, " COM5 ")) {
      EXPECT_TRUE(Has(line, "/ttyS4 ポートオープン異常 no-device: "));
    } else {
      EXPECT_TRUE(Has(line, " COM1 " + Alias(1) + " ポートオープン異常 in-use pid "));
    }
  }
  EXPECT_EQ(JournalLines().size(), 7u) << "one line per change";
}

// --- Line down and back: tooltips and journal through a whole story --------

TEST_F(PortReasonsTest, SilenceUnplugAndReturnEachWriteOneLineAndSetTheTooltips) {
  StartUnit(Unit, "00000000");
  ShowNormal();
  const std::string alias = Alias();
  const auto expectLast = [&](const std::string& part) {
    const std::vector<std::string> lines = JournalLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(Has(lines.back(), part)) << lines.back();
    EXPECT_EQ(lines.back().rfind(kJournalPrefix + std::string("COM1 ") + alias + " ", 0), 0u)
        << lines.back();
  };
  ASSERT_TRUE(PumpUntil([&] { return !JournalLines().empty(); }));
  expectLast(" 正常");
  EXPECT_EQ(Tip(Form->PanelCom), "");
  EXPECT_EQ(Tip(Form->LabelInfo), "");

  // The unit goes silent: line down, and the tooltip says what that means.
  Unit.SetMode(sim::SimUnit::Mode::Silent);
  ASSERT_TRUE(PumpUntil([&] { return ShownPanel(*Form) == LinkDownLook(); }));
  ASSERT_TRUE(PumpTicks(1));
  expectLast(" 接続断 silent: ");
  EXPECT_TRUE(Has(Tip(Form->PanelCom), "1000 ms")) << Tip(Form->PanelCom);
  EXPECT_EQ(Tip(Form->LabelInfo), Tip(Form->PanelCom));

  Unit.SetMode(sim::SimUnit::Mode::Normal);
  ASSERT_TRUE(PumpUntil([&] { return ShownPanel(*Form) == NormalLook(); }));
  ASSERT_TRUE(PumpTicks(1));
  expectLast(" 正常");
  EXPECT_EQ(Tip(Form->PanelCom), "");

  // Unplugged: the alias dangles; the link waits for the device to return.
  Unit.HangUp();
  ASSERT_TRUE(PumpUntil([&] {
    return ShownPanel(*Form) == LinkDownLook() &&
           Form->Com->LastFailure().Cause != FailureCause::None;
  })) << testing::PrintToString(ShownPanel(*Form));
  ASSERT_TRUE(PumpTicks(1));
  const std::string waiting = Tip(Form->PanelCom);
  EXPECT_TRUE(Has(waiting, DescribeFailure(Form->Com->LastFailure()))) << waiting;
  EXPECT_TRUE(Has(waiting, "自動的に開き直します")) << waiting;
  expectLast(std::string(" 接続断 ") + CauseKeyword(Form->Com->LastFailure().Cause) + ": ");

  // Plugged in again: back to normal by itself, tooltips cleared.
  ASSERT_TRUE(Unit.Replug());
  ASSERT_TRUE(PumpUntil([&] { return ShownPanel(*Form) == NormalLook(); }));
  ASSERT_TRUE(PumpTicks(1));
  expectLast(" 正常");
  EXPECT_EQ(Tip(Form->PanelCom), "");
  EXPECT_EQ(Tip(Form->LabelInfo), "");

  // Steady: no line more, however many ticks.
  const size_t count = JournalLines().size();
  ASSERT_TRUE(PumpTicks(5));
  EXPECT_EQ(JournalLines().size(), count);
}

// --- The port selector's items ---------------------------------------------

TEST_F(PortReasonsTest, PortItemsTellTheirDeviceAsItIsWhenTheListOpens) {
  StartUnit(Unit, "00000000", 3);
  ASSERT_EQ(symlink((Devices.path() + "/ttyUSB9").c_str(), Alias(4).c_str()), 0);
  ShowWindow();
  const auto item = [&](int comNo) {
    const QString tip = Form->ComboBoxPort->itemData(comNo - 1, Qt::ToolTipRole).toString();
    return QString(tip).remove(QLatin1Char('\n')).toStdString();
  };

  Form->ComboBoxPort->showPopup();
  EXPECT_EQ(item(3), "COM3 → " + Alias(3) + "（接続されています）");
  EXPECT_TRUE(Has(item(4), "COM4 → " + Alias(4) + "（")) << item(4);
  EXPECT_FALSE(Has(item(4), "接続されています")) << item(4);
  EXPECT_FALSE(Has(item(1), "接続されています")) << item(1);
  for (int comNo = 1; comNo <= Form->ComboBoxPort->count(); ++comNo) {
    EXPECT_TRUE(Has(item(comNo), "COM" + std::to_string(comNo) + " ")) << item(comNo);
  }
  Form->ComboBoxPort->hidePopup();

  // The unit on COM3 goes away: the items keep what they said until the list
  // opens again, then tell the news.
  Unit.Stop();
  ASSERT_TRUE(PumpTicks(2));
  EXPECT_TRUE(Has(item(3), "接続されています")) << item(3);
  Form->ComboBoxPort->showPopup();
  EXPECT_FALSE(Has(item(3), "接続されています")) << item(3);
  Form->ComboBoxPort->hidePopup();
}

}  // namespace
}  // namespace trelk
