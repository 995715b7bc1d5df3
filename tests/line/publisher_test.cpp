// The publisher on links to simulated units on real pseudo-terminals,
// against a real mosquitto, read by python's paho: the states, inputs,
// edges and outputs as the link reports them, and what a broker that goes
// away or stalls does (and does not do) to the units.

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Broker.h"
#include "BrokerAddress.h"
#include "LinePublisher.h"
#include "MqttListen.h"
#include "PortNaming.h"
#include "SimUnit.h"
#include "TempDir.h"
#include "ThreadCom.h"
#include "Wait.h"

namespace trelk::line {
namespace {

using test::kGenerousMs;
using test::WaitUntil;
constexpr char kBench[] = "bench1";
constexpr int kPeriodMs = 10;

class PublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::Broker::Available()) GTEST_SKIP() << "mosquitto is not installed (scripts/setup.sh)";
    SetSerialDeviceDir(Devices.path().c_str());
    ASSERT_TRUE(Server.Start());
    ASSERT_TRUE(Listener.Start(Server, "trelk/#"));
  }
  void TearDown() override {
    if (Publisher) Publisher->Stop();
    Publisher.reset();
    Links.clear();
    SetSerialDeviceDir("/dev");
  }
  TCom& Link(int com) {
    Links.push_back(std::make_unique<TCom>(false, com));
    return *Links.back();
  }
  void Publish(size_t edgeCapacity = kEdgeQueueCapacity) {
    LineSetup setup;
    std::string why;
    ASSERT_TRUE(ParseBrokerAddress(Server.Url(), setup.Client.Address, why));
    setup.Bench = kBench;
    setup.ClientTag = "publisher-test";
    setup.Model = 2;
    setup.EdgeCapacity = edgeCapacity;
    std::vector<LineUnit> units;
    for (auto& l : Links) units.push_back({l.get(), ""});
    Publisher = std::make_unique<LinePublisher>(setup, units);
    ASSERT_TRUE(Publisher->Start(why)) << why;
  }
  static std::string Topic(int com, const std::string& leaf) {
    return std::string("trelk/") + kBench + "/COM" + std::to_string(com) + "/" + leaf;
  }
  bool WaitState(const test::MqttListen& l, int com, const std::string& state,
                 const std::string& keyword) {
    return WaitUntil([&] {
      const test::MqttMessage m = l.Last(Topic(com, "state"));
      return m.Field("state") == state && m.Field("keyword") == keyword;
    }, 3 * kGenerousMs);
  }
  // Sets the unit's inputs and waits until a line with them went out, so
  // that no setting is passed over by the next.
  static void Show(sim::SimUnit& unit, const std::string& bits) {
    const uint64_t before = unit.LinesSent();
    unit.SetInputs(bits);
    ASSERT_TRUE(WaitUntil([&] { return unit.LinesSent() >= before + 2; }));
  }
  // The edges the lines bring, channel and level, in order.
  static std::vector<std::string> EdgesBetween(const std::vector<std::string>& lines) {
    std::vector<std::string> edges;
    for (size_t i = 1; i < lines.size(); ++i) {
      for (int c = 0; c < kBitCount; ++c) {
        if (lines[i][c] != lines[i - 1][c]) {
          edges.push_back(std::to_string(c + 1) + ":" + lines[i][c]);
        }
      }
    }
    return edges;
  }
  std::vector<std::string> EdgesSeen(int com) const {
    std::vector<std::string> edges;
    for (const test::MqttMessage& m : Listener.On(Topic(com, "edge"))) {
      edges.push_back(m.Field("channel") + ":" + m.Field("level"));
    }
    return edges;
  }

  test::TempDir Devices;
  test::Broker Server;
  test::MqttListen Listener;
  std::vector<std::unique_ptr<TCom>> Links;
  std::unique_ptr<LinePublisher> Publisher;
};

TEST_F(PublisherTest, EveryStateOfAUnitRetainedAsTheWindowShowsIt) {
  sim::SimUnit unit;
  unit.SetInputs("01101001");
  ASSERT_TRUE(unit.Start(Devices.path(), 1, kPeriodMs));
  // A port that cannot be opened: no serial device behind the name.
  ASSERT_EQ(symlink("/dev/null", (Devices.path() + "/COM2").c_str()), 0);
  Link(1);
  Link(2);
  Publish();

  ASSERT_TRUE(WaitState(Listener, 1, "正常", ""));
  ASSERT_TRUE(WaitUntil([&] { return Listener.Last(Topic(1, "inputs")).Field("bits") == "01101001"; }));
  ASSERT_TRUE(WaitUntil([&] { return !Listener.Last(Topic(1, "outputs")).Topic.empty(); }));
  const test::MqttMessage outputs = Listener.Last(Topic(1, "outputs"));
  EXPECT_EQ(outputs.Field("bits"), "00000000");
  EXPECT_EQ(outputs.Field("by"), "open");
  ASSERT_TRUE(WaitUntil([&] { return !Listener.Last(Topic(2, "state")).Topic.empty(); }));
  const test::MqttMessage refused = Listener.Last(Topic(2, "state"));
  EXPECT_EQ(refused.Field("state"), "ポートオープン異常");
  EXPECT_FALSE(refused.Field("keyword").empty());
  EXPECT_FALSE(refused.Field("text").empty());
  EXPECT_EQ(refused.Field("model"), "2");
  EXPECT_EQ(refused.Field("set_allowed"), "false");
  EXPECT_EQ(Listener.Last("trelk/bench1/status").Field(""), "online");

  unit.SetMode(sim::SimUnit::Mode::Silent);
  ASSERT_TRUE(WaitState(Listener, 1, "接続断", "silent"));
  EXPECT_FALSE(Listener.Last(Topic(1, "state")).Field("text").empty());
  unit.SetMode(sim::SimUnit::Mode::Normal);
  ASSERT_TRUE(WaitState(Listener, 1, "正常", ""));
  EXPECT_EQ(Listener.Last(Topic(1, "state")).Field("text"), "");

  // Unplugged: down with the device's reason, then back by itself.
  ASSERT_TRUE(unit.Unplug());
  ASSERT_TRUE(WaitUntil([&] {
    const test::MqttMessage m = Listener.Last(Topic(1, "state"));
    return m.Field("state") == "接続断" && m.Field("keyword") != "silent" &&
           !m.Field("keyword").empty();
  }, 3 * kGenerousMs)) << Listener.Last(Topic(1, "state")).Field("keyword");
  ASSERT_TRUE(unit.Plug());
  ASSERT_TRUE(WaitState(Listener, 1, "正常", ""));

  // A subscriber that comes now finds every topic's latest value retained.
  test::MqttListen late;
  ASSERT_TRUE(late.Start(Server, "trelk/#"));
  // status, info, COM1's state, inputs and outputs, COM2's state.
  ASSERT_TRUE(WaitUntil([&] { return late.Messages().size() >= 6; }));
  for (const test::MqttMessage& m : late.Messages()) EXPECT_TRUE(m.Retained) << m.Topic;
  EXPECT_EQ(late.Last(Topic(1, "state")).Field("state"), "正常");
  EXPECT_EQ(late.Last(Topic(1, "inputs")).Field("bits"), "01101001");
  EXPECT_EQ(late.Last(Topic(2, "state")).Field("state"), "ポートオープン異常");
  const test::MqttMessage info = late.Last("trelk/bench1/info");
  EXPECT_EQ(info.Field("units"), "[\"COM1\", \"COM2\"]");
  EXPECT_EQ(info.Field("allow_set"), "false");
}

TEST_F(PublisherTest, AnEdgeForEachInputChangeInOrder) {
  sim::SimUnit unit;
  ASSERT_TRUE(unit.Start(Devices.path(), 1, kPeriodMs));
  Link(1);
  Publish();
  ASSERT_TRUE(WaitState(Listener, 1, "正常", ""));
  std::vector<std::string> lines{"00000000"};
  for (int i = 1; i <= 40; ++i) {
    // Walks through single and several changes at once.
    std::string bits(kBitCount, '0');
    for (int c = 0; c < kBitCount; ++c) bits[c] = ((i * 37 + c * 11) % 5 < 2) ? '1' : '0';
    if (bits == lines.back()) bits[i % kBitCount] = bits[i % kBitCount] == '1' ? '0' : '1';
    Show(unit, bits);
    lines.push_back(bits);
  }
  const std::vector<std::string> want = EdgesBetween(lines);
  ASSERT_TRUE(WaitUntil([&] { return EdgesSeen(1).size() >= want.size(); }))
      << EdgesSeen(1).size() << " of " << want.size();
  EXPECT_EQ(EdgesSeen(1), want);
  const std::vector<test::MqttMessage> edges = Listener.On(Topic(1, "edge"));
  for (size_t i = 0; i < edges.size(); ++i) {
    EXPECT_EQ(edges[i].Field("seq"), std::to_string(i + 1));
    EXPECT_FALSE(edges[i].Retained);
  }
  EXPECT_TRUE(WaitUntil([&] { return Listener.Last(Topic(1, "inputs")).Field("bits") == lines.back(); }));
}

TEST_F(PublisherTest, EdgesWhileTheBrokerRestartsAreDeliveredAfterIt) {
  // A subscriber with a persistent session, as a line's dashboard has.
  test::MqttListen dashboard;
  ASSERT_TRUE(dashboard.Start(Server, "trelk/+/+/edge", "dashboard"));
  sim::SimUnit unit;
  ASSERT_TRUE(unit.Start(Devices.path(), 1, kPeriodMs));
  Link(1);
  Publish();
  ASSERT_TRUE(WaitState(Listener, 1, "正常", ""));
  std::vector<std::string> lines{"00000000"};
  const auto change = [&](int n) {
    for (int i = 0; i < n; ++i) {
      std::string bits = lines.back();
      bits[i % kBitCount] = bits[i % kBitCount] == '1' ? '0' : '1';
      Show(unit, bits);
      lines.push_back(bits);
    }
  };
  change(5);
  ASSERT_TRUE(WaitUntil([&] { return dashboard.On(Topic(1, "edge")).size() == 5; }));

  Server.Stop();
  change(12);  // while the broker is away
  ASSERT_TRUE(Server.Restart());
  change(3);
  const std::vector<std::string> want = EdgesBetween(lines);
  ASSERT_TRUE(WaitUntil([&] { return dashboard.On(Topic(1, "edge")).size() >= want.size(); },
                        4 * kGenerousMs))
      << dashboard.On(Topic(1, "edge")).size() << " of " << want.size();
  // QoS 1 is at least once: an edge whose acknowledgement the broker's stop
  // cut off is sent again after the restart, and a subscriber drops the seq
  // it already has. What is left is every edge once, in order.
  std::vector<std::string> seen;
  std::vector<std::string> seqs;
  long last = 0;
  for (const test::MqttMessage& m : dashboard.On(Topic(1, "edge"))) {
    const long seq = std::stol(m.Field("seq"));
    if (seq <= last) continue;
    last = seq;
    seen.push_back(m.Field("channel") + ":" + m.Field("level"));
    seqs.push_back(m.Field("seq"));
  }
  EXPECT_EQ(seen, want);
  for (size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], std::to_string(i + 1));
  // Nothing was dropped, so nothing says so.
  EXPECT_TRUE(Listener.On(Topic(1, "dropped")).empty());
  // The retained topics are there again after the restart.
  test::MqttListen late;
  ASSERT_TRUE(late.Start(Server, "trelk/#"));
  ASSERT_TRUE(WaitUntil([&] { return late.Last(Topic(1, "inputs")).Field("bits") == lines.back(); }));
  EXPECT_TRUE(WaitUntil([&] { return late.Last(Topic(1, "state")).Field("state") == "正常"; }));
  EXPECT_TRUE(WaitUntil([&] { return late.Last("trelk/bench1/status").Field("") == "online"; }));
}

TEST_F(PublisherTest, EdgesBeyondTheQueueAreDroppedOldestFirstAndCounted) {
  test::MqttListen dashboard;
  ASSERT_TRUE(dashboard.Start(Server, "trelk/+/+/edge", "dashboard"));
  sim::SimUnit unit;
  ASSERT_TRUE(unit.Start(Devices.path(), 1, kPeriodMs));
  Link(1);
  Publish(4);
  ASSERT_TRUE(WaitState(Listener, 1, "正常", ""));
  Server.Stop();
  std::vector<std::string> lines{"00000000"};
  for (int i = 0; i < 10; ++i) {
    std::string bits = lines.back();
    bits[0] = bits[0] == '1' ? '0' : '1';
    Show(unit, bits);
    lines.push_back(bits);
  }
  ASSERT_TRUE(Server.Restart());
  test::MqttListen after;
  ASSERT_TRUE(after.Start(Server, "trelk/#"));
  ASSERT_TRUE(WaitUntil([&] { return after.Last(Topic(1, "dropped")).Field("edges_dropped") == "6"; }))
      << after.Last(Topic(1, "dropped")).Field("edges_dropped");
  // The newest four, in order.
  ASSERT_TRUE(WaitUntil([&] { return dashboard.On(Topic(1, "edge")).size() >= 4; }));
  const std::vector<test::MqttMessage> kept = dashboard.On(Topic(1, "edge"));
  ASSERT_EQ(kept.size(), 4u);
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].Field("seq"), std::to_string(7 + i));
}

TEST_F(PublisherTest, AStalledBrokerLeavesTheLinkAlone) {
  sim::SimUnit unit;
  ASSERT_TRUE(unit.Start(Devices.path(), 1, kPeriodMs));
  TCom& link = Link(1);
  Publish();
  ASSERT_TRUE(WaitState(Listener, 1, "正常", ""));
  Server.Pause();
  // The link follows the unit as before, and never counts as down.
  std::string bits = "00000000";
  for (int i = 0; i < 30; ++i) {
    bits[i % kBitCount] = bits[i % kBitCount] == '1' ? '0' : '1';
    Show(unit, bits);
    ASSERT_TRUE(WaitUntil([&] {
      for (int c = 0; c < kBitCount; ++c) {
        if (link.GetDi(c) != (bits[c] == '1')) return false;
      }
      return true;
    }));
    EXPECT_FALSE(link.IsLinkDown());
  }
  // Outputs still reach the unit at once.
  const size_t before = unit.ReceivedLines().size();
  link.SetDo(2, true);
  ASSERT_TRUE(unit.WaitForLines(before + 1, kGenerousMs));
  EXPECT_EQ(unit.ReceivedLines().back(), "00100000\r\n");
  Server.Resume();
  ASSERT_TRUE(WaitUntil([&] { return Listener.Last(Topic(1, "outputs")).Field("bits") == "00100000"; },
                        3 * kGenerousMs));
  ASSERT_TRUE(WaitUntil([&] { return Listener.On(Topic(1, "edge")).size() >= 30; }));
}

}  // namespace
}  // namespace trelk::line
