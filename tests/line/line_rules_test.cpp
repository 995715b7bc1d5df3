// The line's pure rules as tables: topic levels, command payloads, broker
// addresses, the broker file, the credentials file's mode, the payloads.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "BrokerAddress.h"
#include "BrokerConf.h"
#include "ClientId.h"
#include "Credentials.h"
#include "EdgeQueue.h"
#include "Payloads.h"
#include "SetCommand.h"
#include "Topics.h"
#include "Version.h"

namespace trelk::line {
namespace {

// Two programs with one ID throw each other off the broker; one program's
// ID must survive its restarts, and every broker must take it.
TEST(ClientId, OnePerProgramBenchHostAndSetOfUnitsAndAlwaysTaken) {
  // The tag without its hyphen, trelkio (7 bytes), then 16 hex digits: 23 bytes, exactly the most
  // an ID may have.
  const std::string serve = MakeClientId("trelk-io", "bench-07", "pc-07", {"COM1", "COM2"});
  // The same from every build: a new one after an upgrade would leave the
  // bench's session, and what the broker queued in it, behind. (FNV-1a of
  // each field's length, 8 bytes little-endian, and bytes, computed apart.)
  EXPECT_EQ(serve, "trelkiofbb9361987643355");
  EXPECT_EQ(MakeClientId("trelk-io", "bench-07", "pc-07", {"COM2", "COM1"}), serve)
      << "the units' order on the command line";
  // Rows are compared with serve, not with each other. {"COM1C", "OM2"} joins to the same COM1COM2
  // as serve's units; only the hashed lengths, 5 and 3 against 4 and 4, tell them apart. The
  // checks below pick the trelk-check row as others[4], so a row put in before it shifts that
  // index.
  const struct {
    const char* What;
    std::string Id;
  } others[] = {
      {"other units", MakeClientId("trelk-io", "bench-07", "pc-07", {"COM3"})},
      {"one unit fewer", MakeClientId("trelk-io", "bench-07", "pc-07", {"COM1"})},
      {"another bench", MakeClientId("trelk-io", "bench-08", "pc-07", {"COM1", "COM2"})},
      {"another host", MakeClientId("trelk-io", "bench-07", "pc-08", {"COM1", "COM2"})},
      {"the window", MakeClientId("trelk-check", "bench-07", "pc-07", {"COM1", "COM2"})},
      {"names that only split apart elsewhere", MakeClientId("trelk-io", "bench-07", "pc-07", {"COM1C", "OM2"})},
      {"a name moved from the bench to a unit", MakeClientId("trelk-io", "bench-0", "pc-07", {"7COM1", "COM2"})},
  };
  for (const auto& o : others) EXPECT_NE(o.Id, serve) << o.What;

  // 1 to 23 bytes of letters and digits, whatever the names hold.
  const std::string longName(300, 'x');
  // The extremes: bytes outside ASCII, names of 300 bytes, nothing but empty fields, and a tag
  // that fills all 23 bytes by itself before any hash is added.
  for (const std::string& id :
       {serve, others[4].Id, MakeClientId("trelk-io", "ベンチ/+#", longName, {longName, "/dev/ttyUSB0"}),
        MakeClientId("", "", "", {}), MakeClientId("a-very-long-program-tag", "b", "h", {"u"})}) {
    EXPECT_GE(id.size(), 1u) << id;
    EXPECT_LE(id.size(), kClientIdBytes) << id;
    // An empty string would pass this search too, so the lower bound on the size above is needed
    // as well.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
              std::string::npos)
        << id;
  }
  // These ten letters leave at most 13 of the 23 bytes for what tells this program's IDs apart,
  // against 16 after the shorter trelkio.
  EXPECT_EQ(others[4].Id.substr(0, 10), "trelkcheck") << "readable in the broker's log";
}

TEST(Topics, EveryByteOutsideTheSafeSetIsEscaped) {
  // Each escaped byte becomes a percent sign and two upper-case hex digits, so the three
  // characters of ベンチ, three bytes each, give nine escapes. The percent sign is escaped itself, or
  // a name holding the text %2F would share a level with one holding a slash. The name with a NUL
  // is built with its length, since a plain literal would end at the NUL.
  const struct {
    std::string Name, Level;
  } cases[] = {
      {"COM1", "COM1"},
      {"/dev/ttyUSB0", "%2Fdev%2FttyUSB0"},
      {"rfc2217://h:3001", "rfc2217%3A%2F%2Fh%3A3001"},
      {"bench-07_a.b", "bench-07_a.b"},
      // Wildcards, a level separator, spaces, a NUL, a percent sign and
      // bytes of UTF-8: none survives as itself.
      {"a/+/#", "a%2F%2B%2F%23"},
      {"x y", "x%20y"},
      {std::string("a\0b", 3), "a%00b"},
      {"100%", "100%25"},
      {"ベンチ", "%E3%83%99%E3%83%B3%E3%83%81"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeLevel(c.Name), c.Level) << c.Name;
  UnitTopics t;
  // The slashes inside both names are escaped, so bench and unit stay one level each and a
  // subscription such as trelk/+/+/state still matches.
  ASSERT_TRUE(MakeUnitTopics("b/1", "/dev/x", t));
  EXPECT_EQ(t.State(), "trelk/b%2F1/%2Fdev%2Fx/state");
  EXPECT_EQ(t.SetCommand(), "trelk/b%2F1/%2Fdev%2Fx/outputs/set");
  // An empty name would leave an empty level in the topic, so it is refused for the bench and for
  // the unit alike.
  EXPECT_FALSE(MakeUnitTopics("", "COM1", t));
  EXPECT_FALSE(MakeUnitTopics("b", "", t));
  BenchTopics b;
  EXPECT_FALSE(MakeBenchTopics("", b));
}

TEST(SetCommand, OnlyEightBitsAndNothingElse) {
  // Length alone does not decide: " 0100000", "0010000x" and the payload ending in a NUL are all 8
  // bytes long and still refused. The row starting with a full-width 2 is 8 characters but 10
  // bytes.
  const struct {
    std::string Payload;
    bool Ok;
  } cases[] = {
      {"00100000", true}, {"11111111", true}, {"0010000", false},  {"001000000", false},
      {"00100000\n", false}, {"0010000\r\n", false}, {" 0100000", false}, {"0010000x", false},
      {"", false}, {std::string("0010000\0", 8), false}, {"２0100000", false},
  };
  for (const auto& c : cases) {
    // Filled with x, which no accepted payload can hold, so that any write by the parser shows.
    BitLine bits{'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(ParseSetPayload(c.Payload, bits), c.Ok) << c.Payload;
    if (c.Ok) {
      EXPECT_EQ(std::string(bits.begin(), bits.end()), c.Payload);
    } else {
      // The first bit is the telling one: a parser that copied while it checked would have
      // overwritten it before reaching the bad last byte of "0010000x".
      EXPECT_EQ(bits[0], 'x') << "a refused payload leaves the bits alone";
    }
  }
}

TEST(BrokerAddress, TheFormsTakenAndRefused) {
  // Without a port the scheme decides: 1883 for mqtt, 8883 for mqtts. Ports 0 and 65536 lie just
  // outside the range taken. An IPv6 host needs its brackets in the text and loses them in Host.
  // In refused rows the last three fields are fillers that the loop does not compare.
  const struct {
    std::string Text;
    bool Ok;
    bool Tls;
    std::string Host;
    int Port;
  } cases[] = {
      {"mqtt://broker", true, false, "broker", 1883},
      {"mqtts://broker.example", true, true, "broker.example", 8883},
      {"mqtt://10.0.0.5:2883", true, false, "10.0.0.5", 2883},
      {"mqtts://[2001:db8::7]:8884", true, true, "2001:db8::7", 8884},
      {"mqtt://[::1]", true, false, "::1", 1883},
      {"tcp://broker", false, false, "", 0},
      {"mqtt://", false, false, "", 0},
      {"mqtt://broker:0", false, false, "", 0},
      {"mqtt://broker:65536", false, false, "", 0},
      {"mqtt://broker:", false, false, "", 0},
      {"mqtt://broker:12ab", false, false, "", 0},
      {"mqtt://user:pw@broker", false, false, "", 0},
      {"mqtt://broker/path", false, false, "", 0},
      {"mqtt://[::1", false, false, "", 0},
      {"mqtt://[::1]x", false, false, "", 0},
  };
  for (const auto& c : cases) {
    BrokerAddress a;
    std::string why;
    ASSERT_EQ(ParseBrokerAddress(c.Text, a, why), c.Ok) << c.Text;
    if (!c.Ok) {
      EXPECT_FALSE(why.empty()) << c.Text;
      continue;
    }
    EXPECT_EQ(a.Tls, c.Tls) << c.Text;
    EXPECT_EQ(a.Host, c.Host) << c.Text;
    EXPECT_EQ(a.Port, c.Port) << c.Text;
  }
}

// A login may travel unencrypted only to this machine.
TEST(BrokerAddress, ALoginInTheClearOnlyToThisMachine) {
  const struct {
    std::string Text;
    bool InTheClear;
  } cases[] = {
      {"mqtt://127.0.0.1", false},
      {"mqtt://127.3.4.5:2883", false},
      {"mqtt://[::1]", false},
      {"mqtt://localhost", false},
      {"mqtts://broker.example", false},
      {"mqtts://10.0.0.5", false},
      {"mqtt://10.0.0.5", true},
      {"mqtt://broker", true},
      {"mqtt://127.0.0.1.example", true},  // a name, wherever it points
      {"mqtt://localhost.example", true},
      {"mqtt://[::ffff:10.0.0.5]", true},
  };
  for (const auto& c : cases) {
    BrokerAddress a;
    std::string why;
    ASSERT_TRUE(ParseBrokerAddress(c.Text, a, why)) << c.Text << ": " << why;
    EXPECT_EQ(LoginInTheClear(a), c.InTheClear) << c.Text;
  }
}

TEST(BrokerConf, KeysCommentsAndRefusals) {
  BrokerConf conf;
  std::vector<std::string> problems;
  // Blanks around keys and values and the carriage return are dropped, while the space inside
  // "bench 7" stays. Comment lines and empty lines are passed over.
  ASSERT_TRUE(ParseBrokerConf("# the line\n broker = mqtts://b:8883 \nbench=bench 7\r\n\n"
                              "ca = /etc/ca.pem\ncredentials = /etc/login\n",
                              conf, problems));
  EXPECT_EQ(conf.Broker, "mqtts://b:8883");
  EXPECT_EQ(conf.Bench, "bench 7");
  EXPECT_EQ(conf.Ca, "/etc/ca.pem");
  EXPECT_EQ(conf.Credentials, "/etc/login");

  const struct {
    std::string Text, Problem;
  } bad[] = {
      {"bench = x\n", "no broker = line"},
      {"broker = mqtt://a\nbroker = mqtt://b\n", "line 2: broker given twice"},
      {"broker = mqtt://a\nport = 3\n", "line 2: unknown key \"port\""},
      {"broker mqtt://a\n", "line 1: expected key = value"},
      {"broker =\n", "line 1: broker has no value"},
  };
  for (const auto& c : bad) {
    BrokerConf untouched;
    // The vector is shared by the rows; emptied here, the count of one below is this row's own.
    problems.clear();
    EXPECT_FALSE(ParseBrokerConf(c.Text, untouched, problems)) << c.Text;
    // Exactly one problem, even for the last two rows: a broker line that is itself wrong is not
    // reported a second time as a missing one.
    ASSERT_EQ(problems.size(), 1u) << c.Text;
    EXPECT_EQ(problems[0], c.Problem);
    EXPECT_TRUE(untouched.Broker.empty()) << "a refused file is applied in no part";
  }
}

TEST(Credentials, ModeAndOwnerDecide) {
  // The user's ID is passed in rather than asked of the system, so the outcome does not depend on
  // who runs the tests.
  constexpr unsigned kMe = 1000, kOther = 1001, kRoot = 0;
  // Any permission for group or others refuses the file, writing (0602) as much as reading (0604).
  // Root may own it besides the user. The directory and the FIFO give nothing to others either,
  // and are refused for not being regular files.
  const struct {
    unsigned Mode, Owner;
    bool Ok;
  } cases[] = {
      {S_IFREG | 0600, kMe, true},     {S_IFREG | 0400, kMe, true},
      {S_IFREG | 0600, kRoot, true},   {S_IFREG | 0640, kMe, false},
      {S_IFREG | 0604, kMe, false},    {S_IFREG | 0660, kMe, false},
      {S_IFREG | 0602, kMe, false},    {S_IFREG | 0600, kOther, false},
      {S_IFDIR | 0700, kMe, false},    {S_IFIFO | 0600, kMe, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CredentialsModeProblem(c.Mode, c.Owner, kMe) == nullptr, c.Ok)
        << std::oct << c.Mode << " owner " << std::dec << c.Owner;
  }
  Login login;
  std::string why;
  // The user is the first line and the password the second; only the line ending, \r\n here, is
  // taken off.
  ASSERT_TRUE(ParseCredentials("bench\n pass word \r\n", login, why));
  EXPECT_EQ(login.User, "bench");
  EXPECT_EQ(login.Password, " pass word ") << "a password is taken as it is";
  EXPECT_FALSE(ParseCredentials("\npassword\n", login, why));
}

TEST(EdgeQueue, DropsTheOldestAndCountsThem) {
  // With room for three, pushing 4 drops 1 and pushing 5 drops 2: two dropped, and the newest
  // three left in order.
  EdgeQueue q(3);
  for (const char* s : {"1", "2", "3", "4", "5"}) q.Push(s);
  EXPECT_EQ(q.Dropped(), 2u);
  std::vector<std::string> left;
  for (; !q.Empty(); q.Pop()) left.push_back(q.Front());
  EXPECT_EQ(left, (std::vector<std::string>{"3", "4", "5"}));
}

std::string FixedIso(int64_t us, bool) { return "T" + std::to_string(us); }

TEST(Payloads, FieldsInTheirOrder) {
  StateReport r;
  r.State = LineState::Down;
  r.Keyword = "silent";
  r.Text = "a \"quoted\"\nnote";
  r.Model = 2;
  r.SinceUs = 5;
  r.SetAllowed = true;
  EXPECT_EQ(StatePayload(r, FixedIso),
            "{\"state\":\"接続断\",\"keyword\":\"silent\",\"text\":\"a \\\"quoted\\\"\\nnote\","
            "\"model\":2,\"since\":\"T5\",\"since_us\":5,\"set_allowed\":true}");
  EXPECT_EQ(StateWord(LineState::Normal), "正常");
  EXPECT_EQ(StateWord(LineState::Failed), "ポートオープン異常");
  // Not the same read backwards, so a payload that wrote the channels in reverse would fail.
  const BitLine bits{'0', '1', '1', '0', '1', '0', '0', '1'};
  EXPECT_EQ(InputsPayload(bits, 7, FixedIso), "{\"bits\":\"01101001\",\"time\":\"T7\",\"time_us\":7}");
  // The level goes out as the number 1, unlike set_allowed, which is a JSON true. Here time_us
  // comes before time, the other way round from the inputs payload.
  EXPECT_EQ(EdgePayload(3, true, 9, 4, FixedIso),
            "{\"channel\":3,\"level\":1,\"time_us\":9,\"time\":\"T9\",\"seq\":4}");
  EXPECT_EQ(OutputsPayload(bits, OutputSource::Click, 1, FixedIso),
            "{\"bits\":\"01101001\",\"by\":\"window\",\"time\":\"T1\",\"time_us\":1}");
  EXPECT_STREQ(OutputBy(OutputSource::Command), "command");
  EXPECT_STREQ(OutputBy(OutputSource::Open), "open");
  EXPECT_STREQ(OutputBy(OutputSource::Pattern), "pattern");
  // A refused payload is echoed only up to kEchoBytes, so an oversized command cannot make an
  // equally large error message.
  EXPECT_EQ(ErrorPayload(kBadPayload, std::string(300, 'x'), 2, FixedIso),
            "{\"error\":\"bad-payload\",\"payload\":\"" + std::string(kEchoBytes, 'x') +
                "\",\"time\":\"T2\"}");
  EXPECT_EQ(InfoPayload(false, 3, {"COM1", "/dev/a\"b"}, FixedIso),
            "{\"allow_set\":false,\"since\":\"T3\",\"units\":[\"COM1\",\"/dev/a\\\"b\"],"
            "\"version\":\"" + std::string(kVersion) + "\"}");
}

}  // namespace
}  // namespace trelk::line
