// The ports file: which lines map, which are refused and why, that a file
// with a bad line is not applied at all, read from real files, and that the
// COM n such a file names then opens nothing: not the other file's server,
// not a local device of that name.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "FailureText.h"
#include "PortNaming.h"
#include "Ser2net.h"
#include "TempDir.h"
#include "net/PortsFile.h"
#include "support/LinkFixture.h"

namespace trelk::net {
namespace {

// Checks the ports file from its text to the mappings in force. ParsePortsText is fed strings
// directly, by a table of single lines and by one multi-line text, and its result is judged by
// both its mappings and its problems. The fixture's tests use a temporary directory: files written
// there go through LoadPortsFiles, and the merged mappings are handed to SetPortMappings before
// MappedAddress and ResolvePort are asked what they see.
struct LineCase {
  const char* text;
  int port;             // 0: refused
  const char* address;  // or the start of the reason
};

TEST(PortsFile, LinesAsATable) {
  const LineCase cases[] = {
      {"COM3 = rfc2217://192.0.2.10:3001", 3, "rfc2217://192.0.2.10:3001"},
      {"  com4=tcp://[2001:db8::7]:4001   # bench 4", 4, "tcp://[2001:db8::7]:4001"},
      {"COM256 = tcp://h:1", 256, "tcp://h:1"},
      {"COM3 rfc2217://h:1", 0, "expected COM<n> = ADDRESS"},
      {"PORT3 = rfc2217://h:1", 0, "expected COM<n> = ADDRESS, got \"PORT3\""},
      {"COM0 = rfc2217://h:1", 0, "expected COM<n>"},
      {"COM257 = rfc2217://h:1", 0, "COM number out of range"},
      {"COM3 = /dev/ttyUSB0", 0, "bad address \"/dev/ttyUSB0\""},
      {"COM3 = rfc2217://h", 0, "bad address \"rfc2217://h\": no :PORT"},
      {"COM3 = rfc2217://::1:5", 0, "bad address \"rfc2217://::1:5\": IPv6 address without [ ]"},
      {"COM3 = rfc2217://h:1\x01", 0, "control character"},
      {"COM3 =", 0, "bad address \"\""},
  };
  for (const auto& c : cases) {
    const PortsFileResult r = ParsePortsText(c.text, "f");
    if (c.port != 0) {
      // The message may index Problems[0] because gtest evaluates it only when the check fails,
      // that is, when there is at least one problem.
      ASSERT_EQ(r.Problems.size(), 0u) << c.text << ": " << r.Problems[0].Reason;
      ASSERT_EQ(r.Mappings.size(), 1u) << c.text;
      EXPECT_EQ(r.Mappings[0].Port, c.port);
      EXPECT_EQ(r.Mappings[0].Address, c.address);
    } else {
      ASSERT_EQ(r.Problems.size(), 1u) << c.text;
      EXPECT_EQ(r.Problems[0].Line, 1);
      // rfind with position 0 can match only at the start, so this is a prefix test: the COM0 row
      // passes with whatever follows "expected COM<n>".
      EXPECT_EQ(r.Problems[0].Reason.rfind(c.address, 0), 0u) << r.Problems[0].Reason;
      EXPECT_TRUE(r.Mappings.empty());
    }
  }
}

TEST(PortsFile, ABadLineRefusesTheWholeFileNamingEveryBadLine) {
  const std::string text =
      "# bench line 2\n"
      "\n"
      "COM1 = rfc2217://10.0.0.5:3001\n"
      "COM2 = nonsense\n"
      "COM1 = tcp://10.0.0.5:4001\n"
      + std::string(2000, 'x') + "\n";
  const PortsFileResult r = ParsePortsText(text, "/etc/trelk-check/ports.conf");
  EXPECT_TRUE(r.Mappings.empty());
  ASSERT_EQ(r.Problems.size(), 3u);
  EXPECT_EQ(ProblemText(r.Problems[0]),
            "/etc/trelk-check/ports.conf:4: bad address \"nonsense\": not rfc2217://HOST:PORT "
            "or tcp://HOST:PORT");
  EXPECT_EQ(ProblemText(r.Problems[1]),
            "/etc/trelk-check/ports.conf:5: COM1 already mapped on line 3");
  EXPECT_EQ(r.Problems[2].Line, 6);
  // One byte over the limit is refused with a single problem, although the text is nothing but one
  // long comment.
  EXPECT_EQ(ParsePortsText(std::string(kMaxPortsFileBytes + 1, '#'), "f").Problems.size(), 1u);
}

class PortsFiles : public ::testing::Test {
 protected:
  // The mappings outlive a test, so they are emptied here or the next test would resolve ports
  // through them.
  void TearDown() override { SetPortMappings({}); }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = Dir.path() + "/" + name;
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the path is returned.
    std::ofstream(path) << text;
    return path;
  }
  test::TempDir Dir;
};

TEST_F(PortsFiles, TheUsersLineWinsAndABadFileAppliesNothing) {
  const std::string system = Write("system.conf", "COM1 = tcp://a:1\nCOM2 = tcp://b:2\n");
  const std::string user = Write("user.conf", "COM2 = rfc2217://c:3\n");
  const std::string broken = Write("broken.conf", "COM3 = tcp://d:4\nCOM4 = ?\n");
  PortsFileResult r = LoadPortsFiles({system, Dir.path() + "/missing.conf", user, broken});
  ASSERT_EQ(r.Problems.size(), 1u);
  EXPECT_EQ(r.Problems[0].File, broken);
  EXPECT_EQ(r.Problems[0].Line, 2);
  ASSERT_EQ(r.Mappings.size(), 2u);
  SetPortMappings(r.Mappings);
  EXPECT_EQ(MappedAddress(1), "tcp://a:1");
  EXPECT_EQ(MappedAddress(2), "rfc2217://c:3");
  EXPECT_EQ(MappedAddress(3), "");  // from the broken file: not applied
  // COM n resolves to its address, present until an open says otherwise.
  const PortResolution where = ResolvePort(2);
  EXPECT_EQ(where.Kind, PortKind::Network);
  EXPECT_EQ(where.Address.Kind, Scheme::Rfc2217);
  EXPECT_STREQ(where.Address.Host, "c");
  EXPECT_EQ(where.Address.Port, 3);
  EXPECT_EQ(ResolvedName(where), "rfc2217://c:3");
  EXPECT_STREQ(where.Device, "");
  EXPECT_TRUE(where.Present);
}

TEST(PortsFileRefusals, EveryComNTheRefusedFileNamesOrAllWhenABadLineNamesNone) {
  struct Case {
    const char* text;
    std::vector<int> refused;  // the COM numbers refused among 1..8; {0}: all
    const char* reason;        // how each refusal's reason starts
  };
  const Case cases[] = {
      {"COM3 = tcp://h:1\n", {}, ""},
      // The good line's COM n too: the user's file meant it, and another
      // file's line for it is another unit.
      {"COM3 = tcp://h:1\nCOM4 = ?\n", {3, 4}, "f:2: bad address \"?\""},
      {"COM3 = tcp://h:1\nCOM3 = tcp://h:2\n", {3}, "f:2: COM3 already mapped on line 1"},
      {"COM3 = tcp://h:1\nPORT4 = tcp://h:2\n", {0}, "f:2: expected COM<n> = ADDRESS"},
      {"COM3 = tcp://h:1\nCOM999 = tcp://h:2\n", {0}, "f:2: COM number out of range"},
      {"COM3 tcp://h:1\n", {0}, "f:1: expected COM<n> = ADDRESS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetPortsFiles(ParsePortsText(c.text, "f"));
    const bool all = c.refused == std::vector<int>{0};
    for (int n = 1; n <= 8; ++n) {
      const bool named = all || std::find(c.refused.begin(), c.refused.end(), n) != c.refused.end();
      const std::string reason = RefusalOf(n);
      EXPECT_EQ(!reason.empty(), named) << "COM" << n << ": " << reason;
      if (named) EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
      const PortResolution where = ResolvePort(n);
      EXPECT_EQ(where.Problem == FailureCause::PortsFile, named) << "COM" << n;
      if (named) {
        EXPECT_FALSE(where.Present);
        EXPECT_STREQ(where.PortsFileReason, reason.c_str());
      }
    }
  }
  SetPortMappings({});
}

// The user's file refused, the system's good: the system's line for a COM n
// the user's file names is never used in its place, nor is a local device of
// that name; the system's other lines still are.
class RefusedFileLink : public test::LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    if (!test::Ser2net::Available()) GTEST_SKIP() << "ser2net is not installed (scripts/setup.sh)";
    // The other bench's unit, reached through the system file's line...
    Remote = StartUnit(5, 50);
    ASSERT_TRUE(Server.Start(Remote->AliasPath(), test::Ser2net::Kind::Raw));
    // ...and a local unit under the same COM name.
    Local = StartUnit(3, 50);
    System = Files.path() + "/system.conf";
    User = Files.path() + "/user.conf";
    std::ofstream(System) << "COM3 = " << Server.Address() << "\nCOM6 = " << Server.Address()
                          << "\n";
  }
  void TearDown() override {
    Com.reset();
    SetPortMappings({});
    LinkTest::TearDown();
  }
  // The link on COM n refused for the ports file, with no line sent anywhere.
  void ExpectRefused(int comNo, const std::string& reason) {
    StartLink(comNo);
    ASSERT_TRUE(test::WaitUntil([&] {
      return Com->CurrentState() == kStateFailed &&
             Com->LastFailure().Cause == FailureCause::PortsFile;
    })) << "state " << Com->CurrentState() << ": " << DescribeFailure(Com->LastFailure());
    const OpenFailure failure = Com->LastFailure();
    EXPECT_STREQ(CauseKeyword(failure.Cause), "ports-file");
    EXPECT_STREQ(failure.Detail, reason.c_str());
    EXPECT_NE(DescribeFailure(failure).find(reason), std::string::npos) << DescribeFailure(failure);
    EXPECT_TRUE(Remote->ReceivedLines().empty());
    EXPECT_TRUE(Local->ReceivedLines().empty());
    Com.reset();
  }

  test::TempDir Files;
  std::string System;
  std::string User;
  std::unique_ptr<sim::SimUnit> Remote;
  std::unique_ptr<sim::SimUnit> Local;
  test::Ser2net Server;
};

TEST_F(RefusedFileLink, AComNTheRefusedFileNamesOpensNeitherTheOtherFilesServerNorALocalDevice) {
  std::ofstream(User) << "COM3 = rfc2217://127.0.0.1:1\nCOM4 = rfc2217://bench4\n";
  const std::vector<std::string> problems = ApplyPortsFiles("test", {System, User});
  ASSERT_EQ(problems.size(), 1u);
  ExpectRefused(3, User + ":2: bad address \"rfc2217://bench4\": no :PORT");
  // A COM n the refused file does not name still opens as the good file says.
  StartLink(6);
  ASSERT_TRUE(WaitOpen()) << DescribeFailure(Com->LastFailure());
  EXPECT_TRUE(Remote->WaitForLines(1, test::kGenerousMs));
  EXPECT_TRUE(Local->ReceivedLines().empty());
}

TEST_F(RefusedFileLink, ABadLineWithoutAReadableComNRefusesEveryComN) {
  std::ofstream(User) << "# bench 4\nCOM4 rfc2217://127.0.0.1:1\n";
  ApplyPortsFiles("test", {System, User});
  const std::string reason = User + ":2: expected COM<n> = ADDRESS";
  ExpectRefused(3, reason);
  ExpectRefused(6, reason);  // the system file's own line
}

TEST_F(PortsFiles, UserFileFollowsXdgConfigHome) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv, which may invalidate the pointer getenv returned; afterwards that
  // pointer only tells whether the variable was set.
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", Dir.path().c_str(), 1);
  const std::vector<std::string> paths = PortsFilePaths();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], "/etc/trelk-check/ports.conf");
  EXPECT_EQ(paths[1], Dir.path() + "/trelk-check/ports.conf");
  if (old) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace trelk::net
