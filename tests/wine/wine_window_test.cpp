// The Windows window (trelk-check.exe) under Wine on a private X server,
// against simulated units on the prefix's COM ports: what it shows, pixel by
// pixel at the points of the shared layout (the same points the Qt window is
// held to), what the operator's clicks and picks send, and how it starts,
// refuses a second copy and ends. Photographs of each state are left in
// <build>/tests/wine/shots/.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Picture.h"
#include "UnitLine.h"
#include "Probes.h"
#include "SimUnit.h"
#include "Child.h"
#include "TempDir.h"
#include "Wait.h"
#include "WinePrefix.h"
#include "XDisplay.h"
#include "support/LinkAnswers.h"

namespace trelk {
namespace {

namespace fs = std::filesystem;
using sim::SimUnit;
using test::kDosDevices;
using test::kWineRun;
using test::RunShell;
using test::ShellResult;
using test::Shot;

const std::string kExe = test::kWinBuild + "/app/trelk-check.exe";
const std::string kProbe = test::kWinBuild + "/tests/win32/window_probe.exe";
const std::string kShots = TRELK_SHOTS_DIR;
constexpr char kCaption[] = "Trelk-xx / Trelk-xxR 動作確認ツール";
constexpr char kAllOff[] = "00000000\r\n";
// Wine starts slowly on a loaded machine; every wait is bounded by this.
constexpr int kWineMs = 60000;
// Ports: COM1 in the prefix's port table (its unit stays plugged in), the
// others linked by hand (see WinePrefix.h).
constexpr int kFirstCom = 1;
constexpr int kSecondCom = 2;
constexpr int kPluggedCom = 5;

view::Picture Expect(bool open, bool down, const std::string& di, const std::string& outs,
                     int model) {
  return view::Decide(test::LinkAnswers{open, down, di, outs}, model);
}

// Everything the tests share: one X server and one Wine prefix set up once.
class WineWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Scratch = new test::TempDir();
    Display = new test::XDisplay();
    fs::create_directories(kShots);
    if (!fs::exists(kExe) || !fs::exists(kProbe) || !Display->Start(*Scratch)) return;
    // Every Wine program of the suite on this display, the prefix's own
    // included: its desktop is made with the first of them. One prefix start
    // for all tests: the links of the ports stay as made after it.
    setenv("TRELK_WINE_DISPLAY", Display->Display().c_str(), 1);
    setenv("LANG", "C.UTF-8", 1);
    SetUpOk = Substitute() &&
              test::SetUpPorts({kFirstCom}, {kSecondCom, kPluggedCom}, {}, *Scratch) &&
              ReadSystemColours();
  }
  static void TearDownTestSuite() {
    RunShell(kWineRun + " --stop", *Scratch);
    delete Display;
    delete Scratch;
  }

  // The form's two families map to the IPA Gothic fonts in the test prefix,
  // as a bench PC without them would get from a font package.
  static bool Substitute() {
    const std::string key = "'HKCU\\Software\\Wine\\Fonts\\Replacements'";
    const std::string add = kWineRun + " reg add " + key;
    return RunShell(add + " /v 'ＭＳ Ｐゴシック' /d 'IPAPGothic' /f", *Scratch).Exit == 0 &&
           RunShell(add + " /v 'ＭＳ ゴシック' /d 'IPAGothic' /f", *Scratch).Exit == 0;
  }

  // The system colours as Wine's user32 gives them, for the probes.
  static bool ReadSystemColours() {
    // Asked of a window-less program: GetSysColor needs no window.
    const ShellResult r = RunShell(kWineRun + " " + kProbe + " colours", *Scratch);
    std::istringstream in(r.Output);
    std::string word;
    while (in >> word) {
      unsigned value = 0;
      if (word == "btnface" && in >> std::hex >> value) BtnFace = value;
      if (word == "windowtext" && in >> std::hex >> value) WindowText = value;
      in >> std::dec;
    }
    return r.Exit == 0 && BtnFace != 0xFFFFFFFF;
  }


  void SetUp() override { ASSERT_TRUE(SetUpOk) << "no X server, Wine prefix or programs"; }

  void TearDown() override {
    Window.Kill(SIGTERM);
    // Wine takes the window down after the program has gone: the next test
    // starts on a screen without it.
    EXPECT_TRUE(test::WaitUntil([&] { return WindowsWithCaption().empty(); }, kWineMs))
        << "the window stayed after its program was ended";
  }

  // Starts trelk-check.exe and waits until its X window is there.
  bool StartWindow() {
    Err = Scratch->path() + "/journal.txt";
    test::ChildStreams streams;
    streams.Out = Scratch->path() + "/stdout.txt";
    streams.Err = Err;
    // The window of the copy before may still be on the screen while Wine
    // takes it down: only a window that was not there before is ours.
    const std::vector<std::string> before = WindowsWithCaption();
    if (!Window.Start({kWineRun, kExe}, {}, streams)) return false;
    return test::WaitUntil(
        [&] {
          for (const std::string& id : WindowsWithCaption()) {
            if (std::find(before.begin(), before.end(), id) == before.end()) {
              Xid = id;
              return true;
            }
          }
          return false;
        },
        kWineMs);
  }

  std::vector<std::string> WindowsWithCaption() {
    std::istringstream in(
        RunShell(Display->Env() + "xdotool search --name '^" + std::string(kCaption) + "$'",
                 *Scratch)
            .Output);
    std::vector<std::string> ids;
    for (std::string id; std::getline(in, id);) {
      if (!test::Trim(id).empty()) ids.push_back(test::Trim(id));
    }
    return ids;
  }

  // The probe's answer, one "key values..." per line.
  std::map<std::string, std::string> Facts() {
    std::string exe = "Z:" + kExe;
    for (char& c : exe) c = c == '/' ? '\\' : c;
    const ShellResult r = RunShell(kWineRun + " " + kProbe + " facts '" + exe + "'", *Scratch);
    std::map<std::string, std::string> out;
    std::istringstream in(r.Output);
    std::string line;
    while (std::getline(in, line)) {
      line = test::Trim(line);
      const size_t space = line.find(' ');
      if (space != std::string::npos) out[line.substr(0, space)] = line.substr(space + 1);
    }
    return out;
  }

  uint32_t Resolve(view::Colour c) const {
    if (view::IsSystemColour(c)) {
      const uint32_t ref =
          view::SystemColourIndex(c) == view::kSysBtnFace ? BtnFace : WindowText;
      c = ref;  // a COLORREF: red in the lowest byte
    }
    return (uint32_t(view::RedOf(c)) << 16) | (uint32_t(view::GreenOf(c)) << 8) |
           uint32_t(view::BlueOf(c));
  }

  // Every probe of the picture that the photograph misses, one per line.
  std::string Mismatches(const view::Picture& picture, const std::string& name) {
    Shot shot;
    if (!test::Photograph(*Display, Xid, kShots + "/" + name + ".png", shot, *Scratch)) {
      return "no photograph\n";
    }
    std::string out;
    char text[160];
    for (const view::Probe& p : view::ProbesOf(picture)) {
      const uint32_t want = Resolve(p.Expected);
      const uint32_t got = shot.Has(p.X, p.Y) ? shot.At(p.X, p.Y) : 0xFFFFFFFF;
      if (got != want) {
        std::snprintf(text, sizeof text, "%s at %d,%d: %06x not %06x\n", p.What.c_str(), p.X,
                      p.Y, got, want);
        out += text;
      }
    }
    return out;
  }

  // The middle of the line-state caption's ink (pixels in its font colour)
  // across the panel; -1 when there is none.
  int CaptionMiddle(const view::Picture& picture) {
    Shot shot;
    if (!test::Photograph(*Display, Xid, Scratch->path() + "/caption.png", shot, *Scratch)) {
      return -1;
    }
    const view::Rect r = view::FormRect(*view::FindControl("PanelCom"));
    const uint32_t ink = Resolve(picture.PanelFontColour);
    int left = r.Right(), right = -1;
    for (int y = r.Top + 2; y < r.Bottom() - 2; ++y) {
      for (int x = r.Left + 2; x < r.Right() - 2; ++x) {
        if (shot.At(x, y) != ink) continue;
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
    return right < 0 ? -1 : (left + right) / 2;
  }

  // Waits until the window shows the picture; "" then, else what it showed.
  std::string WaitForPicture(const view::Picture& picture, const std::string& name,
                             int timeoutMs = kWineMs) {
    std::string last;
    test::WaitUntil([&] { return (last = Mismatches(picture, name)).empty(); }, timeoutMs);
    return last;
  }

  void Press(int x, int y, int button = 1) {
    RunShell(Display->Env() + "xdotool mousemove --window " + Xid + " " + std::to_string(x) +
                 " " + std::to_string(y) + " click " + std::to_string(button),
             *Scratch);
  }

  // Centre of a control of the layout, in the client area.
  static std::pair<int, int> Centre(const std::string& name) {
    const view::Rect r = view::FormRect(*view::FindControl(name));
    return {r.Left + r.Width / 2, r.Top + r.Height / 2};
  }
  void PressLamp(const std::string& name, int button = 1) {
    const auto [x, y] = Centre(name);
    Press(x, y, button);
  }

  // A selector as Windows reports it: the picked item and whether its list
  // is dropped down; Picked is -2 when the probe could not tell.
  struct SelectorState {
    int Picked = -2;
    bool Dropped = false;
  };
  SelectorState Selector(const std::string& selector) {
    std::istringstream in(RunShell(kWineRun + " " + kProbe + " selectors", *Scratch).Output);
    std::string name;
    SelectorState state;
    int dropped = 0;
    while (in >> name) {
      if (name == selector && in >> state.Picked >> dropped) {
        state.Dropped = dropped != 0;
        return state;
      }
      std::getline(in, name);
    }
    return {};
  }

  // Picks item `index` of a selector as the operator does: opens its list
  // with a click, moves to the item from the top with the keys, Return.
  // Under load Wine can take the click after the keys have gone, so each
  // step waits until the selector shows it took, and a pick that did not
  // take is tried again from a closed list.
  bool Pick(const std::string& selector, int index) {
    const auto [x, y] = Centre(selector);
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (Selector(selector).Dropped) {
        RunShell(Display->Env() + "xdotool key Escape", *Scratch);
        test::WaitUntil([&] { return !Selector(selector).Dropped; }, kWineMs / 4);
      }
      Press(x, y);
      if (!test::WaitUntil([&] { return Selector(selector).Dropped; }, kWineMs / 4)) continue;
      std::string keys = "Home";
      for (int i = 0; i < index; ++i) keys += " Down";
      RunShell(Display->Env() + "xdotool key --delay 50 " + keys + " Return", *Scratch);
      if (test::WaitUntil(
              [&] {
                const SelectorState now = Selector(selector);
                return now.Picked == index && !now.Dropped;
              },
              kWineMs / 4)) {
        return true;
      }
    }
    return false;
  }

  std::string Journal() const {
    std::ifstream in(Err);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static inline test::TempDir* Scratch = nullptr;
  static inline test::XDisplay* Display = nullptr;
  static inline bool SetUpOk = false;
  static inline uint32_t BtnFace = 0xFFFFFFFF;
  static inline uint32_t WindowText = 0;

  test::Child Window;
  std::string Xid;
  std::string Err;
};

TEST_F(WineWindow, AppearsAsLaidOutWithAPortFailure) {
  // No unit on COM1.
  ASSERT_TRUE(StartWindow());
  const test::Geometry g = test::WindowGeometry(*Display, Xid, *Scratch);
  EXPECT_EQ(g.Width, view::kClientWidth);
  EXPECT_EQ(g.Height, view::kClientHeight);

  std::map<std::string, std::string> facts = Facts();
  EXPECT_EQ(facts["caption"], kCaption);
  EXPECT_EQ(facts["client"], "402 409");
  EXPECT_EQ(facts["style"], "sysmenu=1 minimize=0 maximize=0 sizable=1 vscroll=0 hscroll=0");
  EXPECT_EQ(facts["icon"], "32 32 32");
  // The title bar's icon, as the window system got it.
  const std::string icons =
      RunShell(Display->Env() + "xprop -id " + Xid + " _NET_WM_ICON | grep -o 'Icon ([0-9 x]*)'",
               *Scratch)
          .Output;
  EXPECT_NE(icons.find("Icon (32 x 32)"), std::string::npos) << icons;
  EXPECT_EQ(facts["ComboBoxPort"], "80 16 68 20");
  EXPECT_EQ(facts["ComboBoxType"], "208 16 177 20");
  EXPECT_EQ(facts["ButtonFocus"], "16 417 11 19");
  // Centred on the desktop.
  int wx = 0, wy = 0, ww = 0, wh = 0, sw = 0, sh = 0;
  std::istringstream(facts["window"]) >> wx >> wy >> ww >> wh;
  std::istringstream(facts["screen"]) >> sw >> sh;
  EXPECT_NEAR(wx, (sw - ww) / 2, 1) << facts["window"];
  EXPECT_NEAR(wy, (sh - wh) / 2, 1) << facts["window"];

  const view::Picture failed = Expect(false, false, "", "", 0);
  EXPECT_EQ(WaitForPicture(failed, "port-failure"), "");
}

TEST_F(WineWindow, NormalUnderEachModelWithClicksThenSilence) {
  SimUnit unit;
  unit.SetInputs("10100001");
  ASSERT_TRUE(unit.Start(kDosDevices, kFirstCom));
  ASSERT_TRUE(StartWindow());
  ASSERT_TRUE(unit.WaitForLines(1, kWineMs));
  EXPECT_EQ(unit.ReceivedLines().front(), kAllOff);
  EXPECT_EQ(WaitForPicture(Expect(true, false, "10100001", "00000000", 0), "normal-input-model"), "");

  // The input model: output lamps switch nothing.
  unit.ClearReceived();
  PressLamp("ShapeDO1");
  // The output model: a left press switches on, a right press off again.
  ASSERT_TRUE(Pick("ComboBoxType", 1));
  EXPECT_EQ(WaitForPicture(Expect(true, false, "10100001", "00000000", 1), "normal-output-model-off"), "");
  PressLamp("ShapeDO3");
  ASSERT_TRUE(unit.WaitForLines(1, kWineMs));
  EXPECT_EQ(WaitForPicture(Expect(true, false, "10100001", "00100000", 1), "normal-output-model"), "");
  PressLamp("ShapeDO8", 3);
  ASSERT_TRUE(unit.WaitForLines(2, kWineMs));
  // The mixed model: outputs 5 to 8 switch nothing and show grey; 8 stays on.
  ASSERT_TRUE(Pick("ComboBoxType", 2));
  EXPECT_EQ(WaitForPicture(Expect(true, false, "10100001", "00100001", 2), "normal-mixed-model"), "");
  PressLamp("ShapeDO5");
  PressLamp("ShapeDO1", 2);
  ASSERT_TRUE(unit.WaitForLines(3, kWineMs));
  EXPECT_EQ(WaitForPicture(Expect(true, false, "10100001", "10100001", 2), "normal-mixed-model-on"), "");
  EXPECT_EQ(unit.ReceivedLines(),
            (std::vector<std::string>{"00100000\r\n", "00100001\r\n", "10100001\r\n"}));

  // Silence: 接続断 once 1000 ms have passed since the last line. The
  // count runs from the unit's last line, which may precede the change of
  // mode by up to a period.
  unit.SetMode(SimUnit::Mode::Silent);
  const view::Picture down = Expect(true, true, "", "", 2);
  EXPECT_EQ(WaitForPicture(down, "link-down"), "");
  // The caption stands in the middle of the panel.
  const view::Rect com = view::FormRect(*view::FindControl("PanelCom"));
  EXPECT_NEAR(CaptionMiddle(down), com.Left + com.Width / 2, 3);
  const int64_t nowUs = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  EXPECT_GT(unit.LastLineSentUs(), 0);
  EXPECT_GE(nowUs - unit.LastLineSentUs(), kSilenceLimitMs * 1000)
      << "shown down before the silence limit had passed since the unit's last line";
  // Back at the first valid line.
  unit.SetMode(SimUnit::Mode::Normal);
  EXPECT_EQ(WaitForPicture(Expect(true, false, "10100001", "10100001", 2), "normal-again"), "");

  const std::string journal = Journal();
  EXPECT_NE(journal.find("trelk-check: COM1 "), std::string::npos) << journal;
  EXPECT_NE(journal.find(" 接続断 silent: "), std::string::npos) << journal;
}

TEST_F(WineWindow, APortPickReopensAndAnUnpluggedUnitComesBack) {
  SimUnit second, plugged;
  second.SetInputs("11110000");
  plugged.SetInputs("00001111");
  ASSERT_TRUE(second.Start(kDosDevices, kSecondCom));
  ASSERT_TRUE(plugged.Start(kDosDevices, kPluggedCom));
  ASSERT_TRUE(StartWindow());
  EXPECT_EQ(WaitForPicture(Expect(false, false, "", "", 0), "pick-before"), "");

  ASSERT_TRUE(Pick("ComboBoxPort", kSecondCom - 1));
  ASSERT_TRUE(second.WaitForLines(1, kWineMs));
  EXPECT_EQ(second.ReceivedLines().front(), kAllOff);
  EXPECT_EQ(WaitForPicture(Expect(true, false, "11110000", "", 0), "picked-com2"), "");

  ASSERT_TRUE(Pick("ComboBoxPort", kPluggedCom - 1));
  ASSERT_TRUE(plugged.WaitForLines(1, kWineMs));
  EXPECT_EQ(WaitForPicture(Expect(true, false, "00001111", "", 0), "picked-com5"), "");

  // Unplugged: 接続断, grey lamps; plugged in again: back by itself.
  plugged.HangUp();
  EXPECT_EQ(WaitForPicture(Expect(true, true, "", "", 0), "unplugged"), "");
  ASSERT_TRUE(plugged.Replug());
  EXPECT_EQ(WaitForPicture(Expect(true, false, "00001111", "", 0), "replugged"), "");
}

// The window's 正常 30 times in a row: the operator picks the other port
// again and again, each pick opens it anew and must show that unit's inputs
// as 正常, and the link must never have gone down (接続断) on the way. Both
// units send ten lines a second.
TEST_F(WineWindow, ThirtyPicksEachShowNormalWithoutALinkDown) {
  constexpr int kPicks = 30;
  constexpr int kPeriodMs = 100;
  SimUnit first, second;
  first.SetInputs("10100001");
  second.SetInputs("01011110");
  ASSERT_TRUE(first.Start(kDosDevices, kFirstCom, kPeriodMs));
  ASSERT_TRUE(second.Start(kDosDevices, kSecondCom, kPeriodMs));
  ASSERT_TRUE(StartWindow());
  ASSERT_EQ(WaitForPicture(Expect(true, false, "10100001", "", 0), "picks-start"), "");
  int normal = 0;
  for (int pick = 0; pick < kPicks; ++pick) {
    const bool toSecond = pick % 2 == 0;
    SCOPED_TRACE(testing::Message() << "pick " << pick);
    ASSERT_TRUE(Pick("ComboBoxPort", (toSecond ? kSecondCom : kFirstCom) - 1));
    const std::string shown = WaitForPicture(
        Expect(true, false, toSecond ? "01011110" : "10100001", "", 0), "picks-normal");
    EXPECT_EQ(shown, "");
    if (shown.empty()) ++normal;
  }
  std::printf("正常 after %d of %d picks\n", normal, kPicks);
  const std::string journal = Journal();
  EXPECT_EQ(journal.find("接続断"), std::string::npos) << journal;
}

TEST_F(WineWindow, ASecondCopyEndsAtOnceAndClosingSendsNothing) {
  SimUnit unit;
  ASSERT_TRUE(unit.Start(kDosDevices, kFirstCom));
  ASSERT_TRUE(StartWindow());
  ASSERT_TRUE(unit.WaitForLines(1, kWineMs));

  const ShellResult second = RunShell(kWineRun + " " + kExe, *Scratch);
  EXPECT_EQ(second.Exit, 0) << second.Output;
  const std::string windows = RunShell(Display->Env() + "xdotool search --name '^" +
                                           std::string(kCaption) + "$' | wc -l",
                                       *Scratch)
                                  .Output;
  EXPECT_EQ(test::Trim(windows), "1");

  // The title bar's close: the program ends with 0 and sends nothing.
  unit.ClearReceived();
  ASSERT_EQ(RunShell(kWineRun + " " + kProbe + " close", *Scratch).Exit, 0);
  EXPECT_EQ(Window.WaitExit(kWineMs), std::optional<int>(0)) << "still running or failed";
  EXPECT_EQ(unit.Received(), "");
}

TEST_F(WineWindow, TheSessionsEndLetsThePortGoAndSendsNothing) {
  SimUnit unit;
  ASSERT_TRUE(unit.Start(kDosDevices, kFirstCom));
  ASSERT_TRUE(StartWindow());
  ASSERT_TRUE(unit.WaitForLines(1, kWineMs));
  EXPECT_EQ(WaitForPicture(Expect(true, false, "00000000", "", 0), "before-pick"), "");
  ASSERT_TRUE(Pick("ComboBoxType", 1));
  EXPECT_EQ(WaitForPicture(Expect(true, false, "00000000", "00000000", 1), "before-end"), "");

  unit.ClearReceived();
  const ShellResult end = RunShell(kWineRun + " " + kProbe + " endsession", *Scratch);
  EXPECT_EQ(end.Exit, 0) << end.Output;
  EXPECT_NE(end.Output.find("query 1"), std::string::npos) << end.Output;
  // The link is gone: a press now switches nothing and sends nothing.
  PressLamp("ShapeDO1");
  EXPECT_FALSE(unit.WaitForLines(1, 2000)) << unit.Received();
}

}  // namespace
}  // namespace trelk
