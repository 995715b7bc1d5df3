// selftest's reports: the JSON read by python's json module, the JUnit XML
// checked by xmllint against the format's published schema; and the pure
// pieces they are made of.

#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "SelftestReport.h"
#include "SimUnit.h"
#include "TempDir.h"
#include "Wait.h"
#include "support/IoProcess.h"
#include "support/UnitConfig.h"

namespace trelk {
namespace {

using test::IoProcess;
using test::kGenerousMs;
using test::WaitUntil;

// These four macros must be defined as string literals by the build, or the tests don't compile.
constexpr char kBinary[] = TRELK_IO_BINARY;
constexpr char kPython[] = TRELK_PYTHON3;
constexpr char kXmllint[] = TRELK_XMLLINT;
constexpr char kSchema[] = TRELK_JUNIT_XSD;
constexpr int kPeriodMs = 20;

// What python's json module reads from the report, one fact a line.
constexpr char kReadJson[] = R"(
import json, sys
r = json.load(open(sys.argv[1]))
print(r["tool"], r["version"], r["result"], r["ended"])
for u in r["units"]:
    print(u["port"], u["device"], u["kind"], u["usb"], u["result"])
    for c in u["cases"]:
        print(c["name"], "|", c["verdict"], "|", c["note"])
)";

TEST(ReportPieces, XmlEscapeLeavesOnlyValidUtf8AndXmlCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string In;
    std::string Out;
  };
  const std::vector<Case> cases = {
      {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&apos;"},
      {std::string("x\x01y\nz\r\t"), "x?y&#10;z&#13;&#9;"},
      {std::string("\0", 1), "?"},
      {"正常 é \xF0\x9F\x94\x8C", "正常 é \xF0\x9F\x94\x8C"},  // valid, kept as it is
      {"/dev/unit\xE9", "/dev/unit" + fffd},                 // Latin-1
      {"PC-\x83\x65\x83\x58\x83\x67", "PC-" + fffd + "e" + fffd + "X" + fffd + "g"},  // Shift JIS
      {"\xE6\xAD", fffd + fffd},                     // cut short
      {"\xC0\xAF", fffd + fffd},                     // overlong '/'
      {"\xED\xA0\x80", fffd + fffd + fffd},          // a surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "??" + fffd},  // U+FFFE, U+FFFF; U+FFFD kept
  };
  for (const Case& c : cases) EXPECT_EQ(cli::XmlEscape(c.In), c.Out) << c.In;
}

class ReportTest : public ::testing::Test {
 protected:
  // Points the program at the test's own device directory, so COM1 means the simulated unit there
  // and not a port of the machine.
  std::map<std::string, std::string> Env() const { return {{"TRELK_DEVICE_DIR", Devices.path()}}; }
  test::IoResult Run(const std::string& program, const std::vector<std::string>& args) {
    return test::RunIo(program, args, Env(), Scratch.path(), 4 * kGenerousMs);
  }
  std::string Path(const char* name) const { return Scratch.path() + "/" + name; }
  // xmllint's verdict on the file against the published schema.
  void ExpectSchemaValid(const std::string& xml) {
    // --noout keeps xmllint from printing the document again, so on failure the message holds just
    // its complaints.
    const test::IoResult lint = Run(kXmllint, {"--noout", "--schema", kSchema, xml});
    EXPECT_EQ(lint.Exit, 0) << lint.Out << lint.Err;
  }

  // Members are destroyed in reverse order: the unit goes first, while the directory it was
  // started in still exists.
  test::TempDir Devices;
  test::TempDir Scratch;
  sim::SimUnit Unit;
};

TEST_F(ReportTest, AFailedPairInBothReportsReadByTheirConsumers) {
  ASSERT_TRUE(Configure(Unit, test::Looped("3=0")));
  ASSERT_TRUE(Unit.Start(Devices.path(), 1, kPeriodMs));
  const test::IoResult result = Run(kBinary, {"selftest", "--settle", "100", "--report",
                                              Path("r.json"), "--junit", Path("r.xml")});
  EXPECT_EQ(result.Exit, 1) << result.Err;

  ExpectSchemaValid(Path("r.xml"));
  std::ifstream in(Path("r.xml"));
  std::stringstream xml;
  xml << in.rdbuf();
  EXPECT_NE(xml.str().find("tests=\"5\" failures=\"1\" errors=\"0\""), std::string::npos)
      << xml.str();
  EXPECT_NE(xml.str().find("<property name=\"port\" value=\"COM1\"/>"), std::string::npos);
  EXPECT_NE(xml.str().find("<failure message=\"input 3 stayed off\""), std::string::npos);
  // Each case its own time (every one was "0"): each pair takes at least a
  // line of the unit, and the cases fit in their suite's time.
  const std::string text = xml.str();
  std::smatch suite;
  ASSERT_TRUE(std::regex_search(text, suite, std::regex("<testsuite [^>]* time=\"([0-9.]+)\"")));
  const std::regex caseTime("<testcase name=\"([^\"]*)\" classname=\"[^\"]*\" time=\"([0-9.]+)\"");
  double sum = 0;
  int cases = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), caseTime);
       it != std::sregex_iterator(); ++it) {
    const double seconds = std::stod((*it)[2]);
    EXPECT_GE(seconds, kPeriodMs / 1000.0) << (*it)[1];
    sum += seconds;
    ++cases;
  }
  EXPECT_EQ(cases, 5);
  EXPECT_LE(sum, std::stod(suite[1]) + 0.001 * cases);

  std::ofstream(Path("read.py")) << kReadJson;
  const test::IoResult read = Run(kPython, {Path("read.py"), Path("r.json")});
  ASSERT_EQ(read.Exit, 0) << read.Err;
  const std::string device = Devices.path() + "/COM1";
  EXPECT_EQ(read.Out, "trelk-io " TRELK_VERSION " FAIL None\n"
                      "COM1 " + device + " pty None FAIL\n"
                      "all outputs off | PASS | \n"
                      "output 1 -> input 1 | PASS | \n"
                      "output 2 -> input 2 | PASS | \n"
                      "output 3 -> input 3 | FAIL | input 3 stayed off\n"
                      "output 4 -> input 4 | PASS | \n");
}

// A device path in Latin-1 (byte 0xE9, not UTF-8): both reports stay valid
// UTF-8, the XML against the schema and the JSON read strictly, the byte
// told as U+FFFD.
TEST_F(ReportTest, ALatin1DevicePathLeavesValidReports) {
  ASSERT_TRUE(Configure(Unit, test::Looped()));
  ASSERT_TRUE(Unit.Start(Devices.path(), 1, kPeriodMs));
  const std::string device = Scratch.path() + "/unit\xE9";
  std::error_code error;
  std::filesystem::create_symlink(Unit.AliasPath(), device, error);
  ASSERT_FALSE(error) << error.message();
  const test::IoResult result =
      Run(kBinary, {"--device", device, "selftest", "--pairs", "1:1", "--settle", "100",
                    "--report", Path("l.json"), "--junit", Path("l.xml")});
  EXPECT_EQ(result.Exit, 0) << result.Out << result.Err;

  ExpectSchemaValid(Path("l.xml"));
  std::ifstream in(Path("l.xml"));
  std::stringstream xml;
  xml << in.rdbuf();
  EXPECT_NE(xml.str().find("<property name=\"port\" value=\"" + Scratch.path() +
                           "/unit\xEF\xBF\xBD\"/>"),
            std::string::npos)
      << xml.str();

  std::ofstream(Path("strict.py")) << R"(
import json, sys
r = json.load(open(sys.argv[1], encoding="utf-8", errors="strict"))
print(ascii(r["units"][0]["port"]), r["result"])
)";
  const test::IoResult read = Run(kPython, {Path("strict.py"), Path("l.json")});
  ASSERT_EQ(read.Exit, 0) << read.Err;
  EXPECT_EQ(read.Out, "'" + Scratch.path() + "/unit\\ufffd' PASS\n");
}

TEST_F(ReportTest, ARunCutShortIsAnErrorOfItsSuite) {
  // Input 1 never follows, so the first pair waits out its settle time.
  ASSERT_TRUE(Configure(Unit, test::Looped("1=0")));
  ASSERT_TRUE(Unit.Start(Devices.path(), 1, kPeriodMs));
  IoProcess selftest;
  ASSERT_TRUE(selftest.Start(kBinary, {"selftest", "--settle", "1500", "--junit", Path("c.xml"),
                                       "--report", Path("c.json")},
                             Env(), Scratch.path()));
  // The signal must land in the middle of a pair. Output 1 alone being on shows that the all-off
  // step is over and the first pair has begun; a signal sent earlier would change the counts
  // below.
  ASSERT_TRUE(WaitUntil([&] {
    const auto lines = Unit.ReceivedLines();
    return !lines.empty() && lines.back() == "10000000\r\n";
  }));
  selftest.Signal(SIGTERM);
  // SIGTERM must not kill the program outright: it still has to write both reports before it exits
  // with 1.
  EXPECT_EQ(selftest.WaitExit(kGenerousMs), 1) << selftest.Stderr();
  ExpectSchemaValid(Path("c.xml"));
  std::ifstream in(Path("c.xml"));
  std::stringstream xml;
  xml << in.rdbuf();
  // Two tests: the all-off step that was done, and the one that carries the interruption. It
  // counts as an error, not as a failure, since no verdict was reached on the pair.
  EXPECT_NE(xml.str().find("tests=\"2\" failures=\"0\" errors=\"1\""), std::string::npos)
      << xml.str();
  EXPECT_NE(xml.str().find("<error message=\"interrupted\""), std::string::npos);

  // And a port that cannot be opened at all still leaves a report.
  const test::IoResult none = Run(kBinary, {"--port", "7", "selftest", "--junit", Path("n.xml")});
  EXPECT_EQ(none.Exit, 2) << none.Err;
  ExpectSchemaValid(Path("n.xml"));
}

// The unit hung up while a pair is on: the run is told as the lost unit (its
// cause, on standard error, in --json and in both reports), not as what a
// later write on the port closed by the hang-up would say.
TEST_F(ReportTest, AHangUpMidPairIsToldAsTheLostUnit) {
  // Input 1 never follows, so the first pair waits out its settle time.
  ASSERT_TRUE(Configure(Unit, test::Looped("1=0")));
  ASSERT_TRUE(Unit.Start(Devices.path(), 1, kPeriodMs));
  IoProcess selftest;
  ASSERT_TRUE(selftest.Start(kBinary, {"--json", "selftest", "--settle", "2000", "--junit",
                                       Path("h.xml"), "--report", Path("h.json")},
                             Env(), Scratch.path()));
  ASSERT_TRUE(WaitUntil([&] {
    const auto lines = Unit.ReceivedLines();
    return !lines.empty() && lines.back() == "10000000\r\n";
  }, 2 * kGenerousMs));
  ASSERT_TRUE(Unit.HangUp());
  EXPECT_EQ(selftest.WaitExit(kGenerousMs), 2) << selftest.Stderr();
  const std::string err = selftest.Stderr();
  EXPECT_NE(err.find("trelk-io: COM1: "), std::string::npos) << err;
  EXPECT_EQ(err.find("Bad file descriptor"), std::string::npos) << err;
  EXPECT_EQ(err.find("read/write failed"), std::string::npos) << err;
  const std::string out = selftest.Stdout();
  EXPECT_NE(out.find("\"error\":\"port\",\"cause\":\"no-device\""), std::string::npos) << out;
  EXPECT_EQ(out.find("\"errno\":9,"), std::string::npos) << out;

  ExpectSchemaValid(Path("h.xml"));
  std::ifstream in(Path("h.xml"));
  std::stringstream xml;
  xml << in.rdbuf();
  EXPECT_NE(xml.str().find("<error message=\"port failed\""), std::string::npos) << xml.str();
}

// Three units in one run: a suite and a "units" entry each, in the order
// named; one passes, one fails a pair, one cannot be opened (unplugged).
TEST_F(ReportTest, SeveralUnitsASuiteEach) {
  std::array<std::unique_ptr<sim::SimUnit>, 3> units;
  const std::array<std::string, 3> stuck = {"", "3=0", ""};
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = std::make_unique<sim::SimUnit>();
    ASSERT_TRUE(Configure(*units[i], test::Looped(stuck[i])));
    ASSERT_TRUE(units[i]->Start(Devices.path(), static_cast<int>(i) + 1, kPeriodMs));
  }
  ASSERT_TRUE(units[2]->Unplug());
  const test::IoResult result =
      Run(kBinary, {"--port", "1,2,3", "selftest", "--settle", "100", "--report", Path("u.json"),
                    "--junit", Path("u.xml")});
  EXPECT_EQ(result.Exit, 2) << result.Out << result.Err;

  ExpectSchemaValid(Path("u.xml"));
  std::ifstream in(Path("u.xml"));
  std::stringstream xml;
  xml << in.rdbuf();
  const std::string text = xml.str();
  const size_t com1 = text.find("<testsuite name=\"selftest COM1\" package=\"trelk-io\" id=\"0\"");
  const size_t com2 = text.find("<testsuite name=\"selftest COM2\" package=\"trelk-io\" id=\"1\"");
  const size_t com3 = text.find("<testsuite name=\"selftest COM3\" package=\"trelk-io\" id=\"2\"");
  ASSERT_NE(com1, std::string::npos) << text;
  ASSERT_NE(com2, std::string::npos) << text;
  ASSERT_NE(com3, std::string::npos) << text;
  EXPECT_LT(com1, com2);
  EXPECT_LT(com2, com3);
  EXPECT_NE(text.find("tests=\"5\" failures=\"0\" errors=\"0\"", com1), std::string::npos);
  EXPECT_NE(text.find("tests=\"5\" failures=\"1\" errors=\"0\"", com2), std::string::npos);
  EXPECT_NE(text.find("tests=\"1\" failures=\"0\" errors=\"1\"", com3), std::string::npos);
  EXPECT_TRUE(std::regex_search(text, std::regex("classname=\"trelk-io.selftest.COM2\" "
                                                 "time=\"[0-9.]+\">\n"
                                                 "      <failure message=\"input 3 stayed off\"")))
      << text;
  EXPECT_NE(text.find("<error message=\"port failed\"", com3), std::string::npos);

  std::ofstream(Path("units.py")) << R"(
import json, sys
r = json.load(open(sys.argv[1]))
print(r["result"], "|", r["ended"])
for u in r["units"]:
    print(u["port"], u["result"], u["ended"], len(u["cases"]))
)";
  const test::IoResult read = Run(kPython, {Path("units.py"), Path("u.json")});
  ASSERT_EQ(read.Exit, 0) << read.Err;
  EXPECT_EQ(read.Out, "FAIL | COM3: port failed\n"
                      "COM1 PASS None 5\n"
                      "COM2 FAIL None 5\n"
                      "COM3 FAIL port failed 0\n");
}

}  // namespace
}  // namespace trelk
