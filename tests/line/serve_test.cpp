// trelk-io serve as the program it is: simulated units on pseudo-terminals,
// a real mosquitto, commands sent with mosquitto_pub and everything read
// back by python's paho.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Broker.h"
#include "Child.h"
#include "CpuTime.h"
#include "Files.h"
#include "MqttListen.h"
#include "SimUnit.h"
#include "TempDir.h"
#include "Wait.h"

namespace trelk::test {
namespace {

constexpr char kBinary[] = TRELK_IO_BINARY;
constexpr char kAllOff[] = "00000000\r\n";
constexpr int kPeriodMs = 20;

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Broker::Available()) GTEST_SKIP() << "mosquitto is not installed (scripts/setup.sh)";
  }
  void StartBroker(const BrokerConfig& config = {}) {
    ASSERT_TRUE(Server.Start(config));
    if (!config.User.empty()) Listener.Login(config.User, config.Password);
    ASSERT_TRUE(Listener.Start(Server, "trelk/#"));
  }
  bool StartServe(std::vector<std::string> args) { return StartServeIn(Serve, "serve", args); }
  bool StartServeOn(const std::string& url, std::vector<std::string> args) {
    return StartServeIn(Serve, "serve", args, {}, url);
  }
  // A serve of bench b1 in `serve`, its standard error in <log>.log; argv
  // before trelk-io (setpriv and its options) when given.
  bool StartServeIn(Child& serve, const std::string& log, std::vector<std::string> args,
                    std::vector<std::string> argv = {}, const std::string& url = "") {
    argv.push_back(kBinary);
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"serve", "--broker", url.empty() ? Server.Url() : url, "--bench", "b1"});
    return serve.Start(argv, {{"TRELK_DEVICE_DIR", Devices.path()}},
                       Scratch.path() + "/" + log + ".log");
  }
  std::string Log(const std::string& log = "serve") const {
    return ReadFile(Scratch.path() + "/" + log + ".log");
  }
  bool WaitState(const std::string& port, const std::string& state) {
    return WaitUntil([&] { return Listener.Last("trelk/b1/" + port + "/state").Field("state") == state; },
                     3 * kGenerousMs);
  }
  bool WaitOnline() {
    return WaitUntil([&] { return Listener.Last("trelk/b1/status").Field("") == "online"; });
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  std::vector<MqttMessage> Errors(const std::string& port) const {
    return Listener.On("trelk/b1/" + port + "/error");
  }

  TempDir Devices, Scratch;
  Broker Server;
  MqttListen Listener;
  Child Serve;
};

TEST_F(ServeTest, SetIsRefusedWithoutAllowSetAndNothingIsSent) {
  StartBroker();
  sim::SimUnit unit;
  ASSERT_TRUE(unit.Start(Devices.path(), 1, kPeriodMs));
  ASSERT_TRUE(StartServe({"--port", "1"}));
  ASSERT_TRUE(WaitState("COM1", "正常")) << Log();
  // The bench says online once its commands' subscription is acknowledged:
  // a command before that reaches nobody.
  ASSERT_TRUE(WaitOnline()) << Log();
  EXPECT_EQ(Listener.Last("trelk/b1/COM1/state").Field("set_allowed"), "false");
  EXPECT_EQ(Listener.Last("trelk/b1/info").Field("allow_set"), "false");
  ASSERT_TRUE(MqttPublish(Server, "trelk/b1/COM1/outputs/set", "00100000"));
  ASSERT_TRUE(WaitUntil([&] { return !Errors("COM1").empty(); })) << Log();
  EXPECT_EQ(Errors("COM1")[0].Field("error"), "set-not-allowed");
  EXPECT_EQ(Errors("COM1")[0].Field("payload"), "00100000");
  EXPECT_FALSE(Errors("COM1")[0].Retained);
  EXPECT_EQ(unit.ReceivedLines(), std::vector<std::string>{kAllOff});

  Serve.Signal(SIGTERM);
  EXPECT_EQ(Serve.WaitExit(kGenerousMs), 0) << Log();
  // The bench says it is gone, and no output line went at the end: none was on.
  EXPECT_TRUE(WaitUntil([&] { return Listener.Last("trelk/b1/status").Field("") == "offline"; }));
  EXPECT_EQ(unit.ReceivedLines(), std::vector<std::string>{kAllOff});
}

TEST_F(ServeTest, WithAllowSetEachGoodCommandIsOneLineAndGarbageIsRefused) {
  StartBroker();
  sim::SimUnit unit;
  ASSERT_TRUE(unit.Start(Devices.path(), 1, kPeriodMs));
  // COM2 cannot be opened: no serial device behind it.
  ASSERT_EQ(symlink("/dev/null", (Devices.path() + "/COM2").c_str()), 0);
  ASSERT_TRUE(StartServe({"--port", "1,2", "--model", "2", "--allow-set"}));
  ASSERT_TRUE(WaitState("COM1", "正常")) << Log();
  ASSERT_TRUE(WaitState("COM2", "ポートオープン異常")) << Log();
  ASSERT_TRUE(WaitOnline()) << Log();
  EXPECT_EQ(Listener.Last("trelk/b1/COM1/state").Field("model"), "2");
  EXPECT_EQ(Listener.Last("trelk/b1/COM1/state").Field("set_allowed"), "true");
  ASSERT_TRUE(unit.WaitForLines(1, kGenerousMs));
  const size_t opened = unit.ReceivedLines().size();

  const std::vector<std::string> garbage{"0010000",  "001000000", "00100000\n", "0010000x",
                                         "",         " 0100000", "on",         std::string(300, '1')};
  for (const std::string& payload : garbage) {
    ASSERT_TRUE(MqttPublish(Server, "trelk/b1/COM1/outputs/set", payload));
  }
  ASSERT_TRUE(WaitUntil([&] { return Errors("COM1").size() == garbage.size(); })) << Log();
  for (size_t i = 0; i < garbage.size(); ++i) {
    EXPECT_EQ(Errors("COM1")[i].Field("error"), "bad-payload") << garbage[i];
    EXPECT_EQ(Errors("COM1")[i].Field("payload"), garbage[i].substr(0, 256));
  }
  ASSERT_TRUE(MqttPublish(Server, "trelk/b1/COM1/outputs/set", "00100100"));
  ASSERT_TRUE(unit.WaitForLines(opened + 1, kGenerousMs));
  ASSERT_TRUE(WaitUntil([&] { return Listener.Last("trelk/b1/COM1/outputs").Field("by") == "command"; }));
  const MqttMessage outputs = Listener.Last("trelk/b1/COM1/outputs");
  EXPECT_EQ(outputs.Field("bits"), "00100100");
  EXPECT_TRUE(outputs.Retained || Listener.On("trelk/b1/COM1/outputs").size() > 1);
  // Nothing else went: the garbage sent nothing.
  std::vector<std::string> want(opened, kAllOff);
  want.push_back("00100100\r\n");
  EXPECT_EQ(unit.ReceivedLines(), want);

  // The port that is not open refuses, and tells why.
  ASSERT_TRUE(MqttPublish(Server, "trelk/b1/COM2/outputs/set", "10000000"));
  ASSERT_TRUE(WaitUntil([&] { return !Errors("COM2").empty(); }));
  EXPECT_EQ(Errors("COM2")[0].Field("error"), "port-not-open");

  // A command the broker kept (retained) is an old one: never carried out.
  ASSERT_TRUE(MqttPublish(Server, "trelk/b1/COM1/outputs/set", "11110000", true));
  ASSERT_TRUE(unit.WaitForLines(want.size() + 1, kGenerousMs));  // the live one
  want.push_back("11110000\r\n");
  Serve.Signal(SIGTERM);
  ASSERT_EQ(Serve.WaitExit(kGenerousMs), 0) << Log();
  // At the end the output goes off, as every command of trelk-io leaves it.
  ASSERT_TRUE(unit.WaitForLines(want.size() + 1, kGenerousMs));
  want.push_back(kAllOff);
  EXPECT_EQ(unit.ReceivedLines(), want);
  // A new serve gets the retained command on subscribing and ignores it.
  unit.ClearReceived();
  const size_t told = Listener.On("trelk/b1/status").size();
  ASSERT_TRUE(StartServe({"--port", "1", "--allow-set"}));
  ASSERT_TRUE(WaitUntil([&] { return Listener.On("trelk/b1/status").size() > told; }));
  ASSERT_TRUE(WaitOnline());
  ASSERT_TRUE(unit.WaitForLines(1, kGenerousMs));
  ASSERT_TRUE(MqttPublish(Server, "trelk/b1/COM1/outputs/set", "00000001"));
  ASSERT_TRUE(unit.WaitForLines(2, kGenerousMs));
  EXPECT_EQ(unit.ReceivedLines(), (std::vector<std::string>{kAllOff, "00000001\r\n"}));
}

TEST_F(ServeTest, KilledServeIsOfflineByItsLastWill) {
  StartBroker();
  sim::SimUnit unit;
  ASSERT_TRUE(unit.Start(Devices.path(), 1, kPeriodMs));
  ASSERT_TRUE(StartServe({"--port", "1"}));
  ASSERT_TRUE(WaitOnline()) << Log();
  Serve.Kill(SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return Listener.Last("trelk/b1/status").Field("") == "offline"; }));
  MqttListen late;
  ASSERT_TRUE(late.Start(Server, "trelk/b1/status"));
  ASSERT_TRUE(WaitUntil([&] { return !late.Last("trelk/b1/status").Topic.empty(); }));
  EXPECT_EQ(late.Last("trelk/b1/status").Field(""), "offline");
  EXPECT_TRUE(late.Last("trelk/b1/status").Retained);
}

TEST_F(ServeTest, CredentialsComeFromAFileNobodyElseCanRead) {
  BrokerConfig config;
  config.AllowAnonymous = false;
  config.User = "bench";
  config.Password = "s3cret pw";
  StartBroker(config);
  sim::SimUnit unit;
  ASSERT_TRUE(unit.Start(Devices.path(), 1, kPeriodMs));
  const std::string file = Scratch.path() + "/login";
  std::ofstream(file) << "bench\ns3cret pw\n";
  for (const mode_t loose : {0644, 0640, 0604, 0660}) {
    ASSERT_EQ(chmod(file.c_str(), loose), 0);
    ASSERT_TRUE(StartServe({"--port", "1", "--credentials", file}));
    EXPECT_EQ(Serve.WaitExit(kGenerousMs), 64) << std::oct << loose;
    EXPECT_NE(Log().find("group or others"), std::string::npos) << Log();
  }
  EXPECT_TRUE(Listener.On("trelk/b1/status").empty());
  // A login over plain MQTT to another machine would cross the network in
  // the clear: refused before anything is opened or dialled.
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(StartServeOn("mqtt://192.0.2.7", {"--port", "1", "--credentials", file}));
  EXPECT_EQ(Serve.WaitExit(kGenerousMs), 64);
  EXPECT_NE(Log().find("in the clear"), std::string::npos) << Log();
  EXPECT_TRUE(unit.ReceivedLines().empty()) << "the unit's port was opened";
  // A wrong password: serve keeps trying and says once why it is refused.
  std::ofstream(file) << "bench\nwrong\n";
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(StartServe({"--port", "1", "--credentials", file}));
  ASSERT_TRUE(WaitUntil([&] { return Log().find("refused us") != std::string::npos; })) << Log();
  Serve.Signal(SIGTERM);
  EXPECT_EQ(Serve.WaitExit(kGenerousMs), 0) << "not ended by SIGTERM\n" << Log();
  EXPECT_TRUE(Listener.On("trelk/b1/status").empty());
  std::ofstream(file) << "bench\ns3cret pw\n";
  ASSERT_TRUE(StartServe({"--port", "1", "--credentials", file}));
  ASSERT_TRUE(WaitState("COM1", "正常")) << Log();
  ASSERT_TRUE(WaitOnline());
  Serve.Signal(SIGTERM);
  EXPECT_EQ(Serve.WaitExit(kGenerousMs), 0);
}

// TLS against the real broker: the broker's certificate is checked against
// the CA given, and for the name dialled; a failed handshake never connects,
// publishes nothing and says why once; a login goes over TLS as over TCP.
TEST_F(ServeTest, OverTlsOnlyTheRightCaAndNameConnect) {
  if (!Broker::TlsAvailable()) GTEST_SKIP() << "openssl is not installed (scripts/setup.sh)";
  sim::SimUnit unit;
  ASSERT_TRUE(unit.Start(Devices.path(), 1, kPeriodMs));
  enum class Ca { Right, Stranger, System };
  struct Case {
    const char* What;
    Ca Given;
    std::string CertNames = kBrokerCertNames;
    bool Plain = false;  // mqtt:// to the TLS listener
    bool Login = false;
    const char* Says = nullptr;  // nullptr: connects
  };
  const char* const unverified = "certificate verify failed";
  const std::vector<Case> cases{
      {"the CA that signed it", Ca::Right},
      {"a CA that did not sign it", Ca::Stranger, kBrokerCertNames, false, false, unverified},
      {"the system's CAs (no --ca)", Ca::System, kBrokerCertNames, false, false, unverified},
      {"a certificate for localhost only, dialled as 127.0.0.1", Ca::Right, "DNS:localhost",
       false, false, unverified},
      {"plain MQTT to the TLS port", Ca::System, kBrokerCertNames, true, false,
       "cannot connect to the broker"},
      {"a login the broker requires", Ca::Right, kBrokerCertNames, false, true},
  };
  const std::string loginFile = Scratch.path() + "/login";
  std::ofstream(loginFile) << "bench\ns3cret pw\n";
  ASSERT_EQ(chmod(loginFile.c_str(), 0600), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Broker broker;
    BrokerConfig config;
    config.Tls = true;
    config.CertNames = c.CertNames;
    if (c.Login) {
      config.AllowAnonymous = false;
      config.User = "bench";
      config.Password = "s3cret pw";
    }
    ASSERT_TRUE(broker.Start(config)) << ReadFile(broker.Dir() + "/openssl.log");
    MqttListen listener;
    listener.Host = "localhost";  // a name every case's certificate is for
    if (c.Login) listener.Login(config.User, config.Password);
    ASSERT_TRUE(listener.Start(broker, "trelk/#")) << listener.Errors();
    std::vector<std::string> args{"--port", "1"};
    if (c.Given != Ca::System) {
      args.insert(args.end(), {"--ca", c.Given == Ca::Right ? broker.CaFile() : broker.StrangerCaFile()});
    }
    if (c.Login) args.insert(args.end(), {"--credentials", loginFile});
    std::string url = broker.Url();
    if (c.Plain) url.replace(0, std::string("mqtts").size(), "mqtt");
    ASSERT_TRUE(StartServeOn(url, args));
    if (c.Says == nullptr) {
      ASSERT_TRUE(WaitUntil([&] {
        return listener.Last("trelk/b1/COM1/state").Field("state") == "正常";
      }, 3 * kGenerousMs)) << Log();
      // Kept by the broker for whoever comes later: a client we did not
      // write, trusting the same CA, gets it; a plain one gets nothing.
      MqttReadOptions read{.User = config.User, .Password = config.Password};
      const std::string kept = MqttReadOne(broker, "trelk/b1/COM1/state", read);
      EXPECT_EQ(kept.rfind("1 {", 0), 0u) << kept;
      EXPECT_NE(kept.find("正常"), std::string::npos) << kept;
      read.WithCa = false;
      read.WaitS = 1;
      EXPECT_EQ(MqttReadOne(broker, "trelk/b1/COM1/state", read), "");
      EXPECT_NE(Log().find("connected to the broker"), std::string::npos) << Log();
    } else {
      ASSERT_TRUE(WaitUntil([&] { return Log().find(c.Says) != std::string::npos; })) << Log();
      EXPECT_NE(Log().find("cannot connect to the broker"), std::string::npos) << Log();
      // A few more tries, each seen by the broker ("New connection from" or
      // "Client connection from"), the listener's beside them.
      ASSERT_TRUE(WaitUntil([&] { return Count(broker.Log(), "onnection from 127.0.0.1") >= 4; }))
          << broker.Log();
    }
    Serve.Signal(SIGTERM);
    EXPECT_EQ(Serve.WaitExit(kGenerousMs), 0) << Log();
    // Its own goodbye at the stop is not told as a lost broker.
    EXPECT_EQ(Log().find("lost the broker"), std::string::npos) << Log();
    if (c.Says != nullptr) {
      // It never got past the handshake: the broker saw no client of ours,
      // and nothing of the bench reached the listener.
      EXPECT_EQ(broker.Log().find("as trelk-io/"), std::string::npos) << broker.Log();
      EXPECT_TRUE(listener.On("trelk/b1/status").empty());
      EXPECT_TRUE(listener.On("trelk/b1/COM1/state").empty());
      // Told once, not at every retry.
      EXPECT_EQ(Count(Log(), "cannot connect to the broker"), 1u) << Log();
    }
    // The password is the broker's business: it never shows in what we print.
    EXPECT_EQ(Log().find("s3cret"), std::string::npos) << Log();
  }
}

TEST_F(ServeTest, APortNameCannotForgeATopicLevel) {
  StartBroker();
  sim::SimUnit unit;
  ASSERT_TRUE(unit.Start(Devices.path(), 1, kPeriodMs));
  // The unit's device reached by a name full of topic syntax.
  const std::string odd = Devices.path() + "/u+#1";
  ASSERT_EQ(symlink((Devices.path() + "/COM1").c_str(), odd.c_str()), 0);
  ASSERT_TRUE(StartServe({"--device", odd}));
  std::string escaped;
  for (const char c : odd) {
    const bool plain = isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
    escaped += plain ? std::string(1, c) : std::string(hex);
  }
  ASSERT_TRUE(WaitState(escaped, "正常")) << Log();
  EXPECT_NE(Listener.Last("trelk/b1/info").Field("units").find("u+#1"), std::string::npos);
  for (const MqttMessage& m : Listener.Messages()) {
    const size_t levels = std::count(m.Topic.begin(), m.Topic.end(), '/') + 1;
    EXPECT_LE(levels, 4u) << m.Topic;
    EXPECT_EQ(m.Topic.find_first_of("+#"), std::string::npos) << m.Topic;
  }
}

TEST_F(ServeTest, AStalledBrokerCostsServeNoCpuAndTheUnitsNothing) {
  StartBroker();
  sim::SimUnit unit;
  ASSERT_TRUE(unit.Start(Devices.path(), 1, kPeriodMs));
  ASSERT_TRUE(StartServe({"--port", "1"}));
  ASSERT_TRUE(WaitState("COM1", "正常")) << Log();
  Server.Pause();
  const double cpuBefore = ProcessCpuSeconds(Serve.Pid());
  const auto start = std::chrono::steady_clock::now();
  std::string bits = "00000000";
  int changes = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    bits[changes % 8] = bits[changes % 8] == '1' ? '0' : '1';
    const uint64_t sent = unit.LinesSent();
    unit.SetInputs(bits);
    ASSERT_TRUE(WaitUntil([&] { return unit.LinesSent() >= sent + 2; }));
    ++changes;
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = ProcessCpuSeconds(Serve.Pid()) - cpuBefore;
  // A thread spinning on the stalled broker would take the whole core.
  EXPECT_LT(cpu, 0.25 * wall) << cpu << " s of CPU in " << wall << " s";
  Server.Resume();
  // Every edge arrives, and the link never went down meanwhile.
  ASSERT_TRUE(WaitUntil([&] { return Listener.On("trelk/b1/COM1/edge").size() >= size_t(changes); },
                        3 * kGenerousMs))
      << Listener.On("trelk/b1/COM1/edge").size() << " of " << changes;
  for (const MqttMessage& m : Listener.On("trelk/b1/COM1/state")) {
    EXPECT_EQ(m.Field("state"), "正常");
  }
}

// Two serves of one bench on one host, each for its own units: each has a
// client ID of its own, so neither throws the other off the broker, and
// both units' states and edges reach it the whole time.
TEST_F(ServeTest, TwoServesOfOneBenchForOtherUnitsStayConnectedSideBySide) {
  StartBroker();
  sim::SimUnit first, second;
  ASSERT_TRUE(first.Start(Devices.path(), 1, kPeriodMs));
  ASSERT_TRUE(second.Start(Devices.path(), 2, kPeriodMs));
  Child other;
  ASSERT_TRUE(StartServeIn(Serve, "serve-1", {"--port", "1"}));
  ASSERT_TRUE(StartServeIn(other, "serve-2", {"--port", "2"}));
  ASSERT_TRUE(WaitState("COM1", "正常")) << Log("serve-1");
  ASSERT_TRUE(WaitState("COM2", "正常")) << Log("serve-2");

  // Edges from both units for some seconds, each waited for on the broker:
  // two serves with one ID would throw each other off all along.
  const auto start = std::chrono::steady_clock::now();
  std::string bits = "00000000";
  size_t changes = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    bits[changes % 8] = bits[changes % 8] == '1' ? '0' : '1';
    first.SetInputs(bits);
    second.SetInputs(bits);
    ++changes;
    ASSERT_TRUE(WaitUntil([&] {
      return Listener.On("trelk/b1/COM1/edge").size() >= changes &&
             Listener.On("trelk/b1/COM2/edge").size() >= changes;
    })) << changes << " changes; broker log:\n" << Server.Log();
  }

  // Each connected once, under an ID of its own that every broker takes.
  std::vector<std::string> ids;
  for (const char* log : {"serve-1", "serve-2"}) {
    const std::string text = Log(log);
    const std::string told = "connected to the broker as ";
    const size_t at = text.find(told);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(told, at + 1), std::string::npos) << "connected again:\n" << text;
    ids.push_back(text.substr(at + told.size(), text.find('\n', at) - at - told.size()));
    EXPECT_LE(ids.back().size(), 23u) << ids.back();
    EXPECT_EQ(ids.back().find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
              std::string::npos)
        << ids.back();
  }
  EXPECT_NE(ids[0], ids[1]);
  const std::string broker = Server.Log();
  for (const std::string& id : ids) {
    const std::string connect = " as " + id + " ";
    const size_t at = broker.find(connect);
    EXPECT_NE(at, std::string::npos) << broker;
    EXPECT_EQ(broker.find(connect, at + 1), std::string::npos) << "connected again:\n" << broker;
  }
  EXPECT_EQ(broker.find("already connected"), std::string::npos) << broker;

  // Both units' states are retained for a subscriber that comes now.
  MqttListen late;
  ASSERT_TRUE(late.Start(Server, "trelk/b1/+/state"));
  EXPECT_TRUE(WaitUntil([&] {
    return late.Last("trelk/b1/COM1/state").Field("state") == "正常" &&
           late.Last("trelk/b1/COM2/state").Field("state") == "正常";
  }));
  // A restarted serve comes back under the same ID: its session is kept.
  Serve.Signal(SIGTERM);
  ASSERT_EQ(Serve.WaitExit(kGenerousMs), 0) << Log("serve-1");
  ASSERT_TRUE(StartServeIn(Serve, "serve-1", {"--port", "1"}));
  ASSERT_TRUE(WaitUntil([&] { return Log("serve-1").find("connected to the broker as ") != std::string::npos; }))
      << Log("serve-1");
  EXPECT_NE(Log("serve-1").find("connected to the broker as " + ids[0] + "\n"), std::string::npos)
      << Log("serve-1");
}

// serve started again on other units: what it retained for a unit it no
// longer serves is cleared, and only that unit's topics under this bench;
// another bench's retained topics stay whatever they say.
TEST_F(ServeTest, AUnitNoLongerServedIsClearedAndNothingBeyondThisBench) {
  StartBroker();
  sim::SimUnit com1, com2, com3;
  ASSERT_TRUE(com1.Start(Devices.path(), 1, kPeriodMs));
  ASSERT_TRUE(com2.Start(Devices.path(), 2, kPeriodMs));
  ASSERT_TRUE(com3.Start(Devices.path(), 3, kPeriodMs));
  const std::string stranger = R"({"state":"正常","units":["COM1"]})";
  ASSERT_TRUE(MqttPublish(Server, "trelk/b2/COM1/state", stranger, true));
  ASSERT_TRUE(MqttPublish(Server, "trelk/b2/COM1/inputs", stranger, true));
  ASSERT_TRUE(MqttPublish(Server, "trelk/b1x/COM1/state", stranger, true));
  ASSERT_TRUE(StartServe({"--port", "1,2"}));
  ASSERT_TRUE(WaitState("COM1", "正常")) << Log();
  ASSERT_TRUE(WaitUntil([&] { return !Listener.Last("trelk/b1/COM1/inputs").Topic.empty(); }));
  Serve.Signal(SIGTERM);
  ASSERT_EQ(Serve.WaitExit(kGenerousMs), 0) << Log();

  ASSERT_TRUE(StartServe({"--port", "2,3"}));
  ASSERT_TRUE(WaitState("COM3", "正常")) << Log();
  // COM1's retained topics emptied, each of them.
  for (const char* leaf : {"state", "inputs", "outputs"}) {
    EXPECT_TRUE(WaitUntil([&] {
      const MqttMessage m = Listener.Last(std::string("trelk/b1/COM1/") + leaf);
      return m.Fields.count("") == 1 && m.Raw().empty();
    })) << leaf << "\n" << Log();
  }
  // A subscriber that comes now gets the states of COM2 and COM3 only
  // (retained messages come together, at the subscription), and the other
  // benches' as they were.
  MqttListen late;
  ASSERT_TRUE(late.Start(Server, "trelk/+/+/state"));
  ASSERT_TRUE(WaitUntil([&] {
    return late.Last("trelk/b1/COM2/state").Field("state") == "正常" &&
           late.Last("trelk/b1/COM3/state").Field("state") == "正常" &&
           !late.Last("trelk/b2/COM1/state").Topic.empty() &&
           !late.Last("trelk/b1x/COM1/state").Topic.empty();
  }));
  EXPECT_TRUE(late.Last("trelk/b1/COM1/state").Topic.empty());
  EXPECT_EQ(MqttReadOne(Server, "trelk/b2/COM1/inputs"), "1 " + stranger);
}

// A second serve of the bench for other units takes the first one's units
// for an earlier run's and clears them: the first says them again at once.
TEST_F(ServeTest, UnitsClearedByAnotherServeOfTheBenchArePublishedAgain) {
  StartBroker();
  sim::SimUnit first, second;
  ASSERT_TRUE(first.Start(Devices.path(), 1, kPeriodMs));
  ASSERT_TRUE(second.Start(Devices.path(), 2, kPeriodMs));
  ASSERT_TRUE(StartServeIn(Serve, "serve-1", {"--port", "1"}));
  ASSERT_TRUE(WaitState("COM1", "正常")) << Log("serve-1");
  // Retained by now: a subscriber that comes gets it.
  ASSERT_EQ(MqttReadOne(Server, "trelk/b1/COM1/state").substr(0, 2), "1 ");
  Child other;
  ASSERT_TRUE(StartServeIn(other, "serve-2", {"--port", "2"}));
  ASSERT_TRUE(WaitState("COM2", "正常")) << Log("serve-2");
  // Cleared by the second, then said again by the first.
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<MqttMessage> states = Listener.On("trelk/b1/COM1/state");
    for (size_t i = 0; i + 1 < states.size(); ++i) {
      if (states[i].Fields.count("") == 1 && states[i].Raw().empty() &&
          states.back().Field("state") == "正常") {
        return true;
      }
    }
    return false;
  })) << Log("serve-1") << Log("serve-2");
  MqttListen late;
  ASSERT_TRUE(late.Start(Server, "trelk/b1/+/state"));
  EXPECT_TRUE(WaitUntil([&] {
    return late.Last("trelk/b1/COM1/state").Field("state") == "正常" &&
           late.Last("trelk/b1/COM2/state").Field("state") == "正常";
  }));
}

// The service's journal is serve's standard error: each unit's line state
// with its reason, as the window's journal writes it, once per change.
TEST_F(ServeTest, EachUnitsLineStateIsToldOnStandardErrorOncePerChange) {
  StartBroker();
  sim::SimUnit unit;
  ASSERT_TRUE(unit.Start(Devices.path(), 1, kPeriodMs));
  ASSERT_EQ(symlink("/dev/null", (Devices.path() + "/COM2").c_str()), 0);
  ASSERT_TRUE(StartServe({"--port", "1,2"}));
  ASSERT_TRUE(WaitState("COM1", "正常")) << Log();
  ASSERT_TRUE(WaitState("COM2", "ポートオープン異常")) << Log();
  const std::string com1 = "trelk-io: serve: COM1 " + Devices.path() + "/COM1 正常\n";
  ASSERT_TRUE(WaitUntil([&] { return Log().find(com1) != std::string::npos; })) << Log();
  ASSERT_TRUE(WaitUntil([&] {
    return Log().find("trelk-io: serve: COM2 " + Devices.path() + "/COM2 ポートオープン異常 ") !=
           std::string::npos;
  })) << Log();
  // The unit goes silent: down, with the window's reason.
  unit.Stop();
  ASSERT_TRUE(WaitState("COM1", "接続断")) << Log();
  ASSERT_TRUE(WaitUntil([&] {
    return Log().find("trelk-io: serve: COM1 " + Devices.path() + "/COM1 接続断 ") !=
           std::string::npos;
  })) << Log();
  const std::string log = Log();
  EXPECT_EQ(Count(log, com1), 1u) << log;
  EXPECT_EQ(Count(log, " COM2 "), 1u) << log;

  // A unit named by its path: the path is its device.
  sim::SimUnit named;
  ASSERT_TRUE(named.Start(Devices.path(), 3, kPeriodMs));
  const std::string path = Devices.path() + "/COM3";
  Child other;
  ASSERT_TRUE(StartServeIn(other, "serve-d", {"--device", path}));
  EXPECT_TRUE(WaitUntil([&] {
    return Log("serve-d").find("trelk-io: serve: " + path + " " + path + " 正常\n") !=
           std::string::npos;
  })) << Log("serve-d");
}

// serve has no operator to pick a refused port again: it tries the port
// again by itself, with a back-off, and tells each change of the reason
// once. Here serve runs as another user (root passes over a device's mode):
// refused for permission, then for a plain file where the device was, then
// opened once the device is back and readable, all without a restart.
TEST_F(ServeTest, ARefusedUnitIsTriedAgainByItselfAndOpensOnceTheCauseIsGone) {
  ASSERT_EQ(geteuid(), 0u) << "runs serve as another user";
  StartBroker();
  sim::SimUnit unit;
  ASSERT_TRUE(unit.Start(Devices.path(), 1, kPeriodMs));
  // The lock files go in the device directory: writable for all, as /run/lock.
  ASSERT_EQ(chmod(Devices.path().c_str(), 01777), 0);
  ASSERT_EQ(chmod(unit.SlavePath().c_str(), 0600), 0);
  ASSERT_TRUE(StartServeIn(Serve, "serve", {"--port", "1"},
                           // --pdeathsig: the change of user clears the kit's
                           {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            "--pdeathsig", "KILL"}));
  const std::string topic = "trelk/b1/COM1/state";
  ASSERT_TRUE(WaitUntil([&] { return Listener.Last(topic).Field("keyword") == "permission"; },
                        3 * kGenerousMs))
      << Log();
  EXPECT_EQ(Listener.Last(topic).Field("state"), "ポートオープン異常");

  // While refused it tries again now and then: no busy loop, and nothing
  // new on the line while the reason stays the same.
  const double cpuBefore = ProcessCpuSeconds(Serve.Pid());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitUntil([&] { return Listener.On(topic).size() > 1; }, 3000))
      << Listener.Last(topic).Field("keyword");
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = ProcessCpuSeconds(Serve.Pid()) - cpuBefore;
  EXPECT_LT(cpu, 0.05 * wall) << cpu << " s of CPU in " << wall << " s";

  // Another refusal: its reason is told.
  const std::string alias = unit.AliasPath();
  const std::string plain = Devices.path() + "/plain";
  std::ofstream(plain) << "no terminal";
  ASSERT_EQ(chmod(plain.c_str(), 0666), 0);
  const auto repoint = [&](const std::string& to) {
    const std::string next = alias + ".next";
    return symlink(to.c_str(), next.c_str()) == 0 && rename(next.c_str(), alias.c_str()) == 0;
  };
  const std::string device = unit.SlavePath();
  ASSERT_TRUE(repoint(plain));
  ASSERT_TRUE(WaitUntil([&] { return Listener.Last(topic).Field("keyword") == "not-a-terminal"; },
                        3 * kGenerousMs))
      << Log();

  // The cause gone: opened by itself, the all-off line sent.
  ASSERT_EQ(chmod(device.c_str(), 0666), 0);
  ASSERT_TRUE(repoint(device));
  ASSERT_TRUE(WaitState("COM1", "正常")) << Log();
  EXPECT_TRUE(unit.WaitForLines(1, kGenerousMs));
  EXPECT_EQ(unit.ReceivedLines(), std::vector<std::string>{kAllOff});
  std::vector<std::string> told;
  for (const MqttMessage& m : Listener.On(topic)) told.push_back(m.Field("state") + " " + m.Field("keyword"));
  EXPECT_EQ(told, (std::vector<std::string>{"ポートオープン異常 permission", "ポートオープン異常 not-a-terminal",
                                            "正常 "}));
  Serve.Signal(SIGTERM);
  EXPECT_EQ(Serve.WaitExit(kGenerousMs), 0) << Log();
}

// Two serves of one bench for the same units share an ID (it must stay the
// same across restarts), and only one holds the ports. The broker then
// throws one off whenever the other connects; each backs off on such short
// connections, so they meet about once a second, not ten times a second
// for ever.
TEST_F(ServeTest, TwoServesForTheSameUnitsBackOffFromEachOther) {
  StartBroker();
  sim::SimUnit unit;
  ASSERT_TRUE(unit.Start(Devices.path(), 1, kPeriodMs));
  Child other;
  ASSERT_TRUE(StartServeIn(Serve, "serve-1", {"--port", "1"}));
  ASSERT_TRUE(WaitState("COM1", "正常")) << Log("serve-1");
  ASSERT_TRUE(StartServeIn(other, "serve-2", {"--port", "1"}));
  // The status connection's (the command connection, trelkioset…, backs
  // off the same way on its own).
  const auto takeOvers = [&] {
    std::istringstream log(Server.Log());
    size_t n = 0;
    for (std::string line; std::getline(log, line);) {
      n += line.find("already connected") != std::string::npos &&
           line.find("trelkioset") == std::string::npos;
    }
    return n;
  };
  // Past the back-off's climb from 100 ms to 1 s (some 2 s), they meet
  // about once a second: some six in 6 s; sixty at a back-off that starts
  // anew at every connection.
  ASSERT_TRUE(WaitUntil([&] { return takeOvers() >= 6; }, 3 * kGenerousMs)) << Server.Log();
  const size_t before = takeOvers();
  EXPECT_FALSE(WaitUntil([&] { return takeOvers() > before + 12; }, 6000))
      << takeOvers() - before << " take-overs in 6 s";
  RecordProperty("take_overs_6s", static_cast<int>(takeOvers() - before));
}

}  // namespace
}  // namespace trelk::test
