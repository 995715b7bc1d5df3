// The window on the line of benches: with an administrator's broker file it
// publishes its unit as trelk-io serve does, read only, against a real
// mosquitto read by python's paho; it never takes a command.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "Broker.h"
#include "Files.h"
#include "MqttListen.h"
#include "TempDir.h"
#include "support/StderrCapture.h"
#include "support/UnitWindow.h"

namespace trelk::test {
namespace {

constexpr char kUnit[] = "trelk/win1/COM1/";

// Whether a library whose file name holds `name` is mapped in this process.
bool Mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  const std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return all.find(name) != std::string::npos;
}

// How often `what` occurs in `text`.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class LineTest : public UnitWindowTest {
 protected:
  void SetUp() override {
    if (!Broker::Available()) GTEST_SKIP() << "mosquitto is not installed (scripts/setup.sh)";
    UnitWindowTest::SetUp();
    // Every subscription the broker takes is in its log.
    BrokerConfig config;
    config.Extra = "log_type subscribe\n";
    ASSERT_TRUE(Server.Start(config));
    ASSERT_TRUE(Listener.Start(Server, "trelk/#"));
    const std::string conf = Conf.path() + "/broker.conf";
    std::ofstream(conf) << "# the line\nbroker = " << Server.Url() << "\nbench = win1\n";
    setenv("TRELK_BROKER_CONF", conf.c_str(), 1);
  }
  void TearDown() override {
    Form.reset();
    unsetenv("TRELK_BROKER_CONF");
  }
  bool WaitField(const std::string& topic, const std::string& key, const std::string& value) {
    return PumpUntil([&] { return Listener.Last(topic).Field(key) == value; }, 3 * kGenerousMs);
  }

  TempDir Conf;
  Broker Server;
  MqttListen Listener;
};

TEST_F(LineTest, TheWindowPublishesItsUnitAndTakesNoCommand) {
  StartUnit(Unit, "10100000");
  ShowNormal();
  ASSERT_TRUE(WaitField(std::string(kUnit) + "state", "state", "正常"));
  EXPECT_EQ(Listener.Last(std::string(kUnit) + "state").Field("model"), "0");
  EXPECT_EQ(Listener.Last(std::string(kUnit) + "state").Field("set_allowed"), "false");
  ASSERT_TRUE(WaitField(std::string(kUnit) + "inputs", "bits", "10100000"));
  EXPECT_EQ(Listener.Last("trelk/win1/info").Field("allow_set"), "false");
  EXPECT_EQ(Listener.Last("trelk/win1/info").Field("units"), "[\"COM1\"]");
  EXPECT_EQ(Listener.Last("trelk/win1/status").Field(""), "online");

  // The operator's model and clicks are on the line as the window has them.
  Pick(Form->ComboBoxType, 2);
  ASSERT_TRUE(WaitField(std::string(kUnit) + "state", "model", "2"));
  Click(OutputLamp(*Form, 1), Qt::LeftButton);
  ASSERT_TRUE(WaitField(std::string(kUnit) + "outputs", "by", "window"));
  EXPECT_EQ(Listener.Last(std::string(kUnit) + "outputs").Field("bits"), "10000000");
  Unit.SetInputs("10100001");
  ASSERT_TRUE(PumpUntil([&] { return !Listener.On(std::string(kUnit) + "edge").empty(); }));
  EXPECT_EQ(Listener.Last(std::string(kUnit) + "edge").Field("channel"), "8");
  EXPECT_EQ(Listener.Last(std::string(kUnit) + "edge").Field("level"), "1");

  // A command on the line reaches no unit through the window: it never
  // subscribed, so nothing is carried out and nothing is refused.
  ASSERT_TRUE(MqttPublish(Server, std::string(kUnit) + "outputs/set", "11111111"));
  ASSERT_TRUE(PumpUntil([&] { return !Listener.On(std::string(kUnit) + "outputs/set").empty(); }));
  Click(OutputLamp(*Form, 1), Qt::LeftButton);
  ASSERT_TRUE(Unit.WaitForLines(3, kGenerousMs));
  EXPECT_EQ(Unit.ReceivedLines(),
            (std::vector<std::string>{kAllOffLine, "10000000\r\n", "00000000\r\n"}));
  EXPECT_TRUE(Listener.On(std::string(kUnit) + "error").empty());
  EXPECT_EQ(Server.Log().find("outputs/set"), std::string::npos) << Server.Log();
  EXPECT_NE(Server.Log().find("trelk/#"), std::string::npos) << "the log shows subscriptions";

  // Another port picked: the unit is the new port's, the old one's retained
  // topics are cleared.
  Pick(Form->ComboBoxPort, 1);
  ASSERT_TRUE(PumpUntil([&] { return !Listener.Last("trelk/win1/COM2/state").Topic.empty(); },
                        3 * kGenerousMs));
  ASSERT_TRUE(PumpUntil([&] {
    const MqttMessage m = Listener.Last(std::string(kUnit) + "state");
    return m.Fields.count("") == 1 && m.Field("").empty();
  }));
  EXPECT_TRUE(WaitField("trelk/win1/info", "units", "[\"COM2\"]"));

  // The broker's client library came in with the line, and only then
  // (the tests below).
  EXPECT_TRUE(Mapped("libmosquitto"));

  Form.reset();
  EXPECT_TRUE(WaitUntil([&] { return Listener.Last("trelk/win1/status").Field("") == "offline"; }));
}

// Without a broker file the broker's client library and OpenSSL under it
// are never loaded: they cost 1.8 MB resident at every start when they were
// linked. (A refused file, the test below, loads nothing either.)
TEST_F(LineTest, WithoutABrokerFileTheBrokerLibraryIsNeverLoaded) {
  setenv("TRELK_BROKER_CONF", (Conf.path() + "/none.conf").c_str(), 1);
  StartUnit(Unit, "00000001");
  ShowNormal();
  ASSERT_TRUE(PumpUntil([&] { return InputLamps(*Form)[7] != '-'; }));
  EXPECT_FALSE(Mapped("libmosquitto"));
  EXPECT_FALSE(Mapped("libssl"));
  EXPECT_FALSE(Mapped("libcrypto"));
}

TEST_F(LineTest, ARefusedBrokerFileJoinsNoLineAndTheWindowWorks) {
  std::ofstream(Conf.path() + "/broker.conf") << "broker = http://nowhere\n";
  StartUnit(Unit, "00000001");
  ShowNormal();
  ASSERT_TRUE(PumpUntil([&] { return InputLamps(*Form)[7] != '-'; }));
  EXPECT_TRUE(Listener.Messages().empty());
  EXPECT_FALSE(Mapped("libmosquitto"));
}

// A login goes to a broker off this machine only over TLS: with a
// credentials file and a plain mqtt:// broker elsewhere the window joins no
// line, says why in its journal and dials nothing. The broker is named by an
// address the rule counts as another machine's (only 127/8, ::1 and
// localhost are this one's) that still leads to the test's broker, the
// IPv4-mapped form of the loopback, so a dial would show in its log.
TEST_F(LineTest, ALoginInTheClearJoinsNoLineAndDialsNothing) {
  const std::string credentials = Conf.path() + "/login";
  std::ofstream(credentials) << "bench1\nsecret\n";
  ASSERT_EQ(chmod(credentials.c_str(), 0600), 0);
  std::ofstream(Conf.path() + "/broker.conf")
      << "broker = mqtt://[::ffff:127.0.0.1]:" << Server.Port()
      << "\nbench = win1\ncredentials = " << credentials << "\n";
  const size_t connections = Count(Server.Log(), "New connection from");
  ASSERT_GE(connections, 1u) << "the broker's log shows the listener's connection: " << Server.Log();
  StderrCapture journal;
  StartUnit(Unit, "00000001");
  ShowNormal();
  ASSERT_TRUE(PumpUntil([&] {
    for (const std::string& line : journal.Lines("trelk-check: line: ")) {
      if (line.find("would cross the network in the clear") != std::string::npos &&
          line.find("the window joins no line") != std::string::npos) {
        return true;
      }
    }
    return false;
  }, 3 * kGenerousMs));
  ASSERT_TRUE(PumpUntil([&] { return InputLamps(*Form)[7] != '-'; }));
  Form.reset();
  EXPECT_EQ(Count(Server.Log(), "New connection from"), connections) << Server.Log();
  EXPECT_TRUE(Listener.Messages().empty());
  EXPECT_FALSE(Mapped("libmosquitto"));
}

// An mqtts:// broker in the file: the window trusts only the CA the file
// names, says in its journal why a handshake failed, and publishes nothing
// then; a CA file it cannot read refuses the file.
TEST_F(LineTest, OverTlsTheWindowTrustsOnlyTheCaItsFileNames) {
  if (!Broker::TlsAvailable()) GTEST_SKIP() << "openssl is not installed (scripts/setup.sh)";
  Broker broker;
  BrokerConfig config;
  config.Tls = true;
  ASSERT_TRUE(broker.Start(config));
  MqttListen listener;
  ASSERT_TRUE(listener.Start(broker, "trelk/#")) << listener.Errors();
  StartUnit(Unit, "10100000");
  struct Case {
    const char* What;
    std::string Ca;
    const char* Says;  // in the journal; nullptr: publishes
  };
  const std::vector<Case> cases{
      {"a CA that did not sign it", broker.StrangerCaFile(), "certificate verify failed"},
      {"a CA file that is not there", Conf.path() + "/none.pem",
       "cannot read the CA file"},
      {"the CA that signed it", broker.CaFile(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::ofstream(Conf.path() + "/broker.conf")
        << "broker = " << broker.Url() << "\nbench = win1\nca = " << c.Ca << "\n";
    StderrCapture journal;
    ShowNormal();
    if (c.Says == nullptr) {
      ASSERT_TRUE(PumpUntil([&] { return listener.Last(std::string(kUnit) + "state").Field("state") == "正常"; },
                            3 * kGenerousMs));
      EXPECT_EQ(MqttReadOne(broker, "trelk/win1/status"), "1 online");
    } else {
      ASSERT_TRUE(PumpUntil([&] {
        for (const std::string& line : journal.Lines("trelk-check: line: ")) {
          if (line.find(c.Says) != std::string::npos) return true;
        }
        return false;
      }, 3 * kGenerousMs));
    }
    Form.reset();
    if (c.Says != nullptr) {
      EXPECT_EQ(broker.Log().find(" as trelkcheck"), std::string::npos) << broker.Log();
      EXPECT_TRUE(listener.Messages().empty());
    }
  }
}

}  // namespace
}  // namespace trelk::test
