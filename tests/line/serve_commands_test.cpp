// trelk-io serve's commands and its stop, as the program it is: simulated
// units that read at the line's own pace (10.4 ms a line at 9600 baud) or
// not at all, a real mosquitto, ser2net for RFC 2217, and a flood of
// commands from a client of the broker's own library.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Broker.h"
#include "BrokerAddress.h"
#include "BrokerClient.h"
#include "Child.h"
#include "Files.h"
#include "MqttListen.h"
#include "Ser2net.h"
#include "SimUnit.h"
#include "TempDir.h"
#include "Topics.h"
#include "Wait.h"

namespace trelk::test {
namespace {

constexpr char kBinary[] = TRELK_IO_BINARY;
constexpr char kAllOff[] = "00000000\r\n";
constexpr int kPeriodMs = 20;
// A byte at 9600 baud, 8N1: ten bits.
constexpr int64_t kLinePaceUsPerByte = 1042;
// Sent once a flood has ended: a command no flood sends.
constexpr char kAfterFlood[] = "01111111";

// Commands as fast as the broker takes them, each with output 1 on (so no
// command reads as the all-off line, nor as kAfterFlood), until stopped.
class Flood {
 public:
  explicit Flood(const Broker& broker, std::string topic) : Topic(std::move(topic)) {
    line::ClientSettings s;
    std::string why;
    line::ParseBrokerAddress(broker.Url(), s.Address, why);
    s.ClientId = "flood";
    line::ClientEvents e;
    e.Connected = [this] { Up.store(true); };
    e.Delivered = [this](int) { Count.fetch_add(1); };
    Client = std::make_unique<line::BrokerClient>(s, e);
  }
  ~Flood() { Stop(); }
  bool Start() {
    std::string why;
    if (!Client->Start(why) || !WaitUntil([&] { return Up.load(); })) return false;
    Worker = std::thread([this] {
      static const char* const kPatterns[] = {"11000000", "10100000", "10010000", "10001000"};
      for (size_t n = 0; !Stopping.load(); ++n) {
        int mid = 0;
        Client->Publish(Topic, kPatterns[n % 4], false, &mid);
        // Not ahead of the broker by more than the library's window.
        while (n > Count.load() + 100 && !Stopping.load()) {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
      }
    });
    return true;
  }
  void Stop() {
    Stopping.store(true);
    if (Worker.joinable()) Worker.join();
    Client->Stop();
  }
  // Commands the broker has taken.
  size_t Sent() const { return Count.load(); }

 private:
  std::string Topic;
  std::unique_ptr<line::BrokerClient> Client;
  std::atomic<bool> Up{false}, Stopping{false};
  std::atomic<size_t> Count{0};
  std::thread Worker;
};

std::string TopicOf(const std::string& unit, const std::string& leaf) {
  line::UnitTopics t;
  line::MakeUnitTopics("b1", unit, t);
  return t.Root + leaf;
}

size_t VmHwmKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

class ServeCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Broker::Available()) GTEST_SKIP() << "mosquitto is not installed (scripts/setup.sh)";
  }
  void StartBroker(const BrokerConfig& config = {}) {
    ASSERT_TRUE(Server.Start(config));
    // Not the commands themselves: a flood of them would hold up a
    // listener that took them too.
    ASSERT_TRUE(Listener.Start(Server, "trelk/b1/+/+"));
    ASSERT_TRUE(Status.Start(Server, "trelk/b1/status"));
  }
  bool StartServe(std::vector<std::string> args) {
    std::vector<std::string> argv{kBinary};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"serve", "--broker", Server.Url(), "--bench", "b1", "--allow-set"});
    return Serve.Start(argv, {{"TRELK_DEVICE_DIR", Devices.path()}}, Scratch.path() + "/serve.log");
  }
  std::string Log() const { return ReadFile(Scratch.path() + "/serve.log"); }
  bool WaitState(const std::string& unit, const std::string& state) {
    return WaitUntil([&] { return Listener.Last(TopicOf(unit, "state")).Field("state") == state; },
                     3 * kGenerousMs);
  }
  bool WaitOnline() {
    return WaitUntil([&] { return Status.Last("trelk/b1/status").Field("") == "online"; });
  }
  static size_t CommandLines(const std::vector<std::string>& lines) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [](const std::string& l) { return l != kAllOff; }));
  }

  TempDir Devices, Scratch;
  Broker Server;
  MqttListen Listener, Status;
  Child Serve;
};

// The stop rule, on a unit read at the line's pace with commands flooding
// in as the stop comes: no command after it, the all-off line the last the
// unit gets (not thrown away by the close), exit 0.
struct StopCase {
  const char* Name;
  int Signal;
  bool OverRfc2217;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.Name; }

class ServeStopTest : public ServeCommandsTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ServeStopTest, AFloodAtTheStopEndsWithTheAllOffLineAsTheUnitsLast) {
  const StopCase& c = GetParam();
  if (c.OverRfc2217 && !Ser2net::Available()) GTEST_SKIP() << "ser2net is not installed";
  StartBroker();
  sim::SimUnit unit;
  unit.SetReadPaceUs(kLinePaceUsPerByte);
  ASSERT_TRUE(unit.Start(Devices.path(), 1, kPeriodMs));
  Ser2net server;
  std::string name = "COM1";
  if (c.OverRfc2217) {
    ASSERT_TRUE(server.Start(unit.SlavePath()));
    name = server.Address();
    ASSERT_TRUE(StartServe({"--device", name}));
  } else {
    ASSERT_TRUE(StartServe({"--port", "1"}));
  }
  ASSERT_TRUE(WaitState(name, "正常"))
      << Listener.Last(TopicOf(name, "state")).Field("keyword") << " "
      << Listener.Last(TopicOf(name, "state")).Field("text") << "; " << Log();
  ASSERT_TRUE(WaitOnline()) << Log();
  ASSERT_TRUE(unit.WaitForLines(1, kGenerousMs));  // the open's all-off

  Flood flood(Server, TopicOf(name, "outputs/set"));
  ASSERT_TRUE(flood.Start());
  // Well into the flood: more commands than the line could carry (a pty
  // holds some 2000 lines), and the unit takes command lines at its pace.
  ASSERT_TRUE(WaitUntil([&] { return flood.Sent() >= 3000 && CommandLines(unit.ReceivedLines()) >= 10; },
                        3 * kGenerousMs))
      << flood.Sent() << " commands; " << Log();
  Serve.Signal(c.Signal);
  EXPECT_EQ(Serve.WaitExit(3 * kGenerousMs), 0) << Log();
  flood.Stop();
  // What is still in the pty is read at the pace; whatever remains when the
  // unit stops is read then.
  WaitUntil([&] { return unit.ReceivedLines().back() == kAllOff; });
  unit.Stop();
  const std::vector<std::string> lines = unit.ReceivedLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), kAllOff) << lines.size() << " lines; " << Log();
  EXPECT_EQ(unit.Received().size() % 10, 0u) << "a line was cut";
  // The line before it was a command: the stop's all-off is one line, not
  // a run of them, and nothing followed it.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[lines.size() - 2], kAllOff);
  EXPECT_TRUE(WaitUntil([&] {
    const MqttMessage m = Listener.Last(TopicOf(name, "outputs"));
    return m.Field("bits") == "00000000" && m.Field("by") == "command";
  })) << Listener.Last(TopicOf(name, "outputs")).Field("bits");
  EXPECT_EQ(Listener.Last(TopicOf(name, "outputs")).Field("all_off"), "");
  EXPECT_EQ(Log().find("did not reach"), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Stops, ServeStopTest,
    ::testing::Values(StopCase{"SigtermPty", SIGTERM, false}, StopCase{"SigintPty", SIGINT, false},
                      StopCase{"SigtermRfc2217", SIGTERM, true},
                      StopCase{"SigintRfc2217", SIGINT, true}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.Name); });

TEST_F(ServeCommandsTest, AnAllOffThatCannotGoIsToldAndTheExitCodeSaysSo) {
  StartBroker();
  sim::SimUnit unit;
  ASSERT_TRUE(unit.Start(Devices.path(), 1, kPeriodMs));
  ASSERT_TRUE(StartServe({"--port", "1"}));
  ASSERT_TRUE(WaitState("COM1", "正常")) << Log();
  ASSERT_TRUE(WaitOnline()) << Log();
  ASSERT_TRUE(unit.WaitForLines(1, kGenerousMs));
  ASSERT_TRUE(MqttPublish(Server, TopicOf("COM1", "outputs/set"), "00100000"));
  ASSERT_TRUE(unit.WaitForLines(2, kGenerousMs));
  // The unit's cable is pulled with output 3 on: the all-off cannot reach it.
  ASSERT_TRUE(unit.HangUp());
  ASSERT_TRUE(WaitState("COM1", "接続断")) << Log();
  Serve.Signal(SIGTERM);
  EXPECT_EQ(Serve.WaitExit(3 * kGenerousMs), 2) << Log();
  EXPECT_NE(Log().find("COM1: the all-off line did not reach the unit"), std::string::npos) << Log();
  EXPECT_TRUE(WaitUntil([&] { return Listener.Last(TopicOf("COM1", "outputs")).Field("all_off") == "failed"; }));
  const MqttMessage outputs = Listener.Last(TopicOf("COM1", "outputs"));
  EXPECT_EQ(outputs.Field("bits"), "00100000");  // the last line known to have gone
  EXPECT_FALSE(outputs.Field("text").empty());
  // Retained: whoever looks later learns it.
  EXPECT_EQ(MqttReadOne(Server, TopicOf("COM1", "outputs")).substr(0, 1), "1");
  EXPECT_EQ(Status.Last("trelk/b1/status").Field(""), "offline");
}

// A unit named by its path tells its failed all-off on one line of the
// journal, whatever the path holds: a newline in it forges no line.
TEST_F(ServeCommandsTest, AFailedAllOffOfAUnitNamedByAnOddPathIsOneJournalLine) {
  StartBroker();
  sim::SimUnit unit;
  ASSERT_TRUE(unit.Start(Devices.path(), 1, kPeriodMs));
  const std::string path = Devices.path() + "/odd\ntrelk-io: serve: forged";
  ASSERT_EQ(symlink(unit.SlavePath().c_str(), path.c_str()), 0);
  ASSERT_TRUE(StartServe({"--device", path}));
  ASSERT_TRUE(WaitState(path, "正常")) << Log();
  ASSERT_TRUE(WaitOnline()) << Log();
  ASSERT_TRUE(MqttPublish(Server, TopicOf(path, "outputs/set"), "00100000"));
  ASSERT_TRUE(unit.WaitForLines(2, kGenerousMs));
  ASSERT_TRUE(unit.HangUp());
  ASSERT_TRUE(WaitState(path, "接続断")) << Log();
  Serve.Signal(SIGTERM);
  EXPECT_EQ(Serve.WaitExit(3 * kGenerousMs), 2) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("odd?trelk-io: serve: forged: the all-off line did not reach the unit"),
            std::string::npos) << log;
  EXPECT_EQ(log.find("\ntrelk-io: serve: forged"), std::string::npos) << log;
}

// A unit that takes nothing beside one that works: the working one's edges
// come on time whatever is sent to the other, and the other never gets a
// backlog: at most a line per line's time while the flood lasted, and the
// latest command last.
TEST_F(ServeCommandsTest, AUnitThatReadsNothingHoldsUpNoOtherAndGetsNoBacklog) {
  StartBroker();
  sim::SimUnit stuck, live;
  stuck.SetReadPaceUs(kLinePaceUsPerByte);
  live.SetReadPaceUs(kLinePaceUsPerByte);
  ASSERT_TRUE(stuck.Start(Devices.path(), 1, kPeriodMs));
  ASSERT_TRUE(live.Start(Devices.path(), 2, kPeriodMs));
  ASSERT_TRUE(StartServe({"--port", "1,2"}));
  ASSERT_TRUE(WaitState("COM1", "正常")) << Log();
  ASSERT_TRUE(WaitState("COM2", "正常")) << Log();
  ASSERT_TRUE(WaitOnline()) << Log();
  ASSERT_TRUE(stuck.WaitForLines(1, kGenerousMs));
  stuck.PauseReading(true);
  const size_t before = stuck.ReceivedLines().size();

  Flood flood(Server, TopicOf("COM1", "outputs/set"));
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(flood.Start());
  // Edges on the live unit all through a flood that fills the stuck unit's
  // pty (some 2000 lines) three times over.
  const std::string edges = TopicOf("COM2", "edge");
  for (int i = 0; i < 8 || flood.Sent() < 6000; ++i) {
    ASSERT_LT(i, 1000) << flood.Sent() << " commands";
    const size_t seen = Listener.On(edges).size();
    live.SetInputs(i % 2 == 0 ? "10000000" : "00000000");
    ASSERT_TRUE(WaitUntil([&] { return Listener.On(edges).size() > seen; }))
        << "edge " << i << " of the live unit held up; " << flood.Sent() << " commands so far";
  }
  flood.Stop();
  ASSERT_TRUE(MqttPublish(Server, TopicOf("COM1", "outputs/set"), kAfterFlood));
  const double floodMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  stuck.PauseReading(false);
  ASSERT_TRUE(WaitUntil([&] { return stuck.ReceivedLines().back() == std::string(kAfterFlood) + "\r\n"; },
                        3 * kGenerousMs))
      << stuck.ReceivedLines().back() << "; " << stuck.ReceivedLines().size() - before << " lines";
  const size_t got = stuck.ReceivedLines().size() - before;
  // One line per 10.4 ms of the flood at most (and a few for the edges of
  // the timing), not one per command.
  EXPECT_LE(got, static_cast<size_t>(floodMs / 10.4) + 5) << flood.Sent() << " commands";
  EXPECT_LT(got, flood.Sent() / 2);
  Serve.Signal(SIGTERM);
  EXPECT_EQ(Serve.WaitExit(3 * kGenerousMs), 0) << Log();
}

// Faster than the line carries them: coalesced, last wins. Once the flood
// ends the unit gets the latest command within a line or two, never the
// rest of a queue.
TEST_F(ServeCommandsTest, CommandsFasterThanTheLineAreCoalescedLastWins) {
  StartBroker();
  sim::SimUnit unit;
  unit.SetReadPaceUs(kLinePaceUsPerByte);
  ASSERT_TRUE(unit.Start(Devices.path(), 1, kPeriodMs));
  ASSERT_TRUE(StartServe({"--port", "1"}));
  ASSERT_TRUE(WaitState("COM1", "正常")) << Log();
  ASSERT_TRUE(WaitOnline()) << Log();
  Flood flood(Server, TopicOf("COM1", "outputs/set"));
  ASSERT_TRUE(flood.Start());
  ASSERT_TRUE(WaitUntil([&] { return flood.Sent() >= 3000; }, 3 * kGenerousMs));
  flood.Stop();
  // The broker has handed everything on once a command sent after the
  // flood comes through.
  ASSERT_TRUE(MqttPublish(Server, TopicOf("COM1", "outputs/set"), kAfterFlood));
  const size_t atEnd = unit.ReceivedLines().size();
  ASSERT_TRUE(WaitUntil([&] { return unit.ReceivedLines().back() == std::string(kAfterFlood) + "\r\n"; }))
      << Log();
  EXPECT_LE(unit.ReceivedLines().size() - atEnd, 4u) << "a backlog after the flood";
  EXPECT_LT(CommandLines(unit.ReceivedLines()), flood.Sent() / 2);
}

// A payload far longer than a command: refused by its length, and serve
// makes no copy of it. Also when the status connection's persistent session
// holds a subscription to outputs/set, as a serve that took commands on it
// left there: the broker would hand the payload to that connection too.
class ServeHugePayloadTest : public ServeCommandsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ServeHugePayloadTest, IsRefusedWithoutCopies) {
  const bool olderSession = GetParam();
  BrokerConfig config;
  config.Extra = "queue_qos0_messages true\n";
  StartBroker(config);
  sim::SimUnit unit;
  ASSERT_TRUE(unit.Start(Devices.path(), 1, kPeriodMs));
  if (olderSession) {
    // serve's status client ID, from its log, with the subscription an
    // older serve made in that session.
    ASSERT_TRUE(StartServe({"--port", "1"}));
    ASSERT_TRUE(WaitOnline()) << Log();
    const std::string log = Log();
    const std::string said = "connected to the broker as ";
    const size_t at = log.find(said);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string id = log.substr(at + said.size(), log.find('\n', at) - at - said.size());
    Serve.Signal(SIGTERM);
    ASSERT_EQ(Serve.WaitExit(3 * kGenerousMs), 0) << Log();
    Child sub;
    ASSERT_TRUE(sub.Start({"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p",
                           std::to_string(Server.Port()), "-i", id, "-c", "-q", "1", "-t",
                           TopicOf("COM1", "outputs/set"), "-W", "1"},
                          {}, "/dev/null"));
    ASSERT_TRUE(sub.WaitExit(3 * kGenerousMs).has_value());
    unit.ClearReceived();
  }
  ASSERT_TRUE(StartServe({"--port", "1"}));
  ASSERT_TRUE(WaitState("COM1", "正常")) << Log();
  ASSERT_TRUE(WaitOnline()) << Log();
  const size_t baseKb = VmHwmKb(Serve.Pid());
  ASSERT_GT(baseKb, 0u);
  constexpr size_t kHuge = 64u << 20;
  const std::string file = Scratch.path() + "/huge";
  {
    std::ofstream out(file, std::ios::binary);
    const std::string block(1 << 20, '1');
    for (size_t i = 0; i < (kHuge >> 20); ++i) out << block;
  }
  Child pub;
  ASSERT_TRUE(pub.Start({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(Server.Port()),
                         "-q", "1", "-t", TopicOf("COM1", "outputs/set"), "-f", file},
                        {}, "/dev/null"));
  ASSERT_EQ(pub.WaitExit(3 * kGenerousMs), 0);
  ASSERT_TRUE(WaitUntil([&] { return !Listener.On(TopicOf("COM1", "error")).empty(); }, 3 * kGenerousMs))
      << Log();
  const MqttMessage refusal = Listener.On(TopicOf("COM1", "error"))[0];
  EXPECT_EQ(refusal.Field("error"), "bad-payload");
  EXPECT_EQ(refusal.Field("payload"), std::string(256, '1'));
  // A command after it: once it has come, the huge one has come on every
  // connection it was to come on.
  ASSERT_TRUE(MqttPublish(Server, TopicOf("COM1", "outputs/set"), "00000011"));
  ASSERT_TRUE(unit.WaitForLines(2, kGenerousMs)) << Log();
  // Nothing went to the unit but the open's all-off and that command.
  EXPECT_EQ(unit.ReceivedLines(), (std::vector<std::string>{kAllOff, "00000011\r\n"}));
  const size_t peakKb = VmHwmKb(Serve.Pid());
  RecordProperty("vmhwm_base_kb", static_cast<int>(baseKb));
  RecordProperty("vmhwm_peak_kb", static_cast<int>(peakKb));
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // A sanitizer's shadow and quarantine of a 64 MiB buffer say nothing of
  // serve's own.
  GTEST_SKIP() << "peak memory is measured in a plain build";
#endif
  // The client library's own two (the packet it reads, the message it
  // hands over: libmosquitto 2.0 sends no maximum packet size on its
  // reconnects, so the broker's message_size_limit is what keeps it away)
  // and little else: one copy of ours, or the payload handed over on the
  // status connection as well, would pass it.
  EXPECT_LT(peakKb, baseKb + 2 * (kHuge >> 10) + (16u << 10)) << baseKb << " kB before";
}

INSTANTIATE_TEST_SUITE_P(HugePayload, ServeHugePayloadTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "AfterAnOlderSession" : "Plain");
                         });

// A command published while serve was away, to a broker that queues for
// offline clients, is not carried out when serve comes back; a live one is.
TEST_F(ServeCommandsTest, ACommandSentWhileServeWasAwayIsNotCarriedOutOnItsReturn) {
  BrokerConfig config;
  config.Extra = "queue_qos0_messages true\n";
  StartBroker(config);
  sim::SimUnit unit;
  ASSERT_TRUE(unit.Start(Devices.path(), 1, kPeriodMs));
  ASSERT_TRUE(StartServe({"--port", "1"}));
  ASSERT_TRUE(WaitOnline()) << Log();
  Serve.Signal(SIGTERM);
  ASSERT_EQ(Serve.WaitExit(3 * kGenerousMs), 0) << Log();
  ASSERT_TRUE(WaitUntil([&] { return Status.Last("trelk/b1/status").Field("") == "offline"; }));
  for (const char* qos : {"0", "1"}) {
    Child pub;
    ASSERT_TRUE(pub.Start({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p",
                           std::to_string(Server.Port()), "-q", qos, "-t",
                           TopicOf("COM1", "outputs/set"), "-m", "11111111"},
                          {}, "/dev/null"));
    ASSERT_EQ(pub.WaitExit(kGenerousMs), 0);
  }
  unit.ClearReceived();
  const size_t told = Status.On("trelk/b1/status").size();
  // The broker answers only once the unit's port is open again (a slow
  // network): a command handed over at the connection would reach the unit.
  Server.Pause();
  ASSERT_TRUE(StartServe({"--port", "1"}));
  const bool opened = unit.WaitForLines(1, kGenerousMs);
  Server.Resume();
  ASSERT_TRUE(opened) << Log();
  ASSERT_TRUE(WaitUntil([&] { return Status.On("trelk/b1/status").size() > told; }));
  ASSERT_TRUE(WaitOnline()) << Log();
  // A live command after it: once it has come, the queued one would have.
  ASSERT_TRUE(MqttPublish(Server, TopicOf("COM1", "outputs/set"), "00000011"));
  ASSERT_TRUE(unit.WaitForLines(2, kGenerousMs)) << Log();
  EXPECT_EQ(unit.ReceivedLines(), (std::vector<std::string>{kAllOff, "00000011\r\n"}));
}

}  // namespace
}  // namespace trelk::test
