// The window's unit on the line follows the port the operator picks, and
// each event goes out under the port it came from: events of COM1 still
// unread when the operator picks COM3 are COM1's, and nothing of COM1 is
// told as COM3's. (The ports passed over in one read are cleared, as any
// port left.) Made deterministic by recording everything before the publisher
// reads the record (it reads from the start), against a real mosquitto.

#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "Broker.h"
#include "BrokerAddress.h"
#include "FailureText.h"
#include "LinePublisher.h"
#include "LineReport.h"
#include "MqttListen.h"
#include "PortHolder.h"
#include "PortNaming.h"
#include "SimUnit.h"
#include "TempDir.h"
#include "ThreadCom.h"
#include "Wait.h"

namespace trelk::line {
namespace {

using test::kGenerousMs;
using test::WaitUntil;

std::string Topic(int com, const std::string& leaf) {
  return "trelk/bench1/COM" + std::to_string(com) + "/" + leaf;
}

TEST(PortChangeTest, EachEventGoesOutUnderThePortItCameFrom) {
  if (!test::Broker::Available()) GTEST_SKIP() << "mosquitto is not installed (scripts/setup.sh)";
  test::TempDir devices;
  SetSerialDeviceDir(devices.path().c_str());
  test::Broker server;
  ASSERT_TRUE(server.Start());
  test::MqttListen listener;
  ASSERT_TRUE(listener.Start(server, "trelk/#"));
  sim::SimUnit unit;
  unit.SetInputs("00000000");
  ASSERT_TRUE(unit.Start(devices.path(), 1, 10));
  // COM2 names no serial device; COM3 names nothing at all.
  ASSERT_EQ(symlink("/dev/null", (devices.path() + "/COM2").c_str()), 0);
  {
    TCom link(false, 2);
    const auto failedWith = [&](FailureCause cause) {
      return WaitUntil([&] {
        return link.CurrentState() == kStateFailed && link.LastFailure().Cause == cause;
      });
    };
    ASSERT_TRUE(WaitUntil([&] { return link.CurrentState() == kStateFailed; }));
    const FailureCause com2Cause = link.LastFailure().Cause;
    ASSERT_NE(com2Cause, FailureCause::NoDevice);
    ASSERT_NE(com2Cause, FailureCause::None);
    link.ChangePort(1);
    ASSERT_TRUE(WaitUntil([&] { return link.IsPortOpen() && link.GetDi(0) == false; }));
    const uint64_t before = link.Events().Added();
    ASSERT_TRUE(WaitUntil([&] { return unit.LinesSent() >= 3; }));
    unit.SetInputs("10000001");
    ASSERT_TRUE(WaitUntil([&] { return link.GetDi(0) && link.GetDi(7); }));
    ASSERT_GT(link.Events().Added(), before);
    link.ChangePort(3);
    ASSERT_TRUE(failedWith(FailureCause::NoDevice));

    // Only now does the publisher read the record, from its start.
    LineSetup setup;
    std::string why;
    ASSERT_TRUE(ParseBrokerAddress(server.Url(), setup.Client.Address, why));
    setup.Bench = "bench1";
    setup.ClientTag = "port-change-test";
    LinePublisher publisher(setup, {{&link, ""}});
    ASSERT_TRUE(publisher.Start(why)) << why;
    ASSERT_TRUE(WaitUntil([&] { return listener.Last(Topic(3, "state")).Field("keyword") == "no-device"; },
                          3 * kGenerousMs));
    ASSERT_TRUE(WaitUntil([&] { return listener.On(Topic(1, "edge")).size() >= 2; }));
    publisher.Stop();

    // COM1's edges on COM1's topics, channel 1 and 8 rising.
    std::vector<std::string> edges;
    for (const test::MqttMessage& m : listener.On(Topic(1, "edge"))) {
      edges.push_back(m.Field("channel") + ":" + m.Field("level"));
    }
    EXPECT_EQ(edges, (std::vector<std::string>{"1:1", "8:1"}));
    // Nothing of COM1 told as COM3's: no edge, no inputs.
    EXPECT_TRUE(listener.On(Topic(3, "edge")).empty());
    for (const test::MqttMessage& m : listener.On(Topic(3, "inputs"))) {
      EXPECT_EQ(m.Field("bits"), "") << "COM1's inputs told as COM3's";
    }
    EXPECT_EQ(listener.Last("trelk/bench1/info").Field("units"), "[\"COM3\"]");
  }
  SetSerialDeviceDir("/dev");
}

// Edges of COM1 held while the broker is away, then COM3 picked: once the
// broker is back they go out under COM1, not COM3.
TEST(PortChangeTest, EdgesHeldWhileTheBrokerIsAwayGoOutUnderTheirPortAfterAPick) {
  if (!test::Broker::Available()) GTEST_SKIP() << "mosquitto is not installed (scripts/setup.sh)";
  test::TempDir devices;
  SetSerialDeviceDir(devices.path().c_str());
  test::Broker server;
  ASSERT_TRUE(server.Start());
  sim::SimUnit unit;
  unit.SetInputs("00000000");
  ASSERT_TRUE(unit.Start(devices.path(), 1, 10));
  {
    TCom link(false, 1);
    std::mutex lock;
    std::vector<std::string> notes;
    LineSetup setup;
    std::string why;
    ASSERT_TRUE(ParseBrokerAddress(server.Url(), setup.Client.Address, why));
    setup.Bench = "bench1";
    setup.ClientTag = "port-change-test";
    setup.Note = [&](const std::string& text) {
      std::lock_guard hold(lock);
      notes.push_back(text);
    };
    const auto told = [&](const std::string& what) {
      return WaitUntil([&] {
        std::lock_guard hold(lock);
        for (const std::string& n : notes) {
          if (n.find(what) != std::string::npos) return true;
        }
        return false;
      }, 3 * kGenerousMs);
    };
    // A subscriber with a persistent session, as a line's dashboard has.
    test::MqttListen dashboard;
    ASSERT_TRUE(dashboard.Start(server, "trelk/+/+/edge", "dashboard"));
    LinePublisher publisher(setup, {{&link, ""}});
    ASSERT_TRUE(publisher.Start(why)) << why;
    ASSERT_TRUE(told("connected to the broker"));
    ASSERT_TRUE(WaitUntil([&] { return link.IsPortOpen(); }));
    server.Stop();
    ASSERT_TRUE(told("lost the broker"));
    const uint64_t sent = unit.LinesSent();
    unit.SetInputs("01000010");
    ASSERT_TRUE(WaitUntil([&] { return unit.LinesSent() >= sent + 3 && link.GetDi(1) && link.GetDi(6); }));
    link.ChangePort(3);
    ASSERT_TRUE(WaitUntil([&] {
      return link.CurrentState() == kStateFailed && link.LastFailure().Cause == FailureCause::NoDevice;
    }));
    ASSERT_TRUE(server.Restart());
    ASSERT_TRUE(WaitUntil([&] { return dashboard.On(Topic(1, "edge")).size() >= 2; }, 4 * kGenerousMs));
    std::vector<std::string> edges;
    for (const test::MqttMessage& m : dashboard.On(Topic(1, "edge"))) {
      edges.push_back(m.Field("channel") + ":" + m.Field("level"));
    }
    EXPECT_EQ(edges, (std::vector<std::string>{"2:1", "7:1"}));
    EXPECT_TRUE(dashboard.On(Topic(3, "edge")).empty());
    publisher.Stop();
  }
  SetSerialDeviceDir("/dev");
}

// The reason told with a state is the one its event came with: a port held
// by one program and then by another is in use all along (one event), and
// the state read after the second took it names the first, as the event
// does; the link's last reason names the second.
TEST(PortChangeTest, TheStateTellsTheReasonItsEventCameWith) {
  if (!test::Broker::Available()) GTEST_SKIP() << "mosquitto is not installed (scripts/setup.sh)";
  test::TempDir devices;
  SetSerialDeviceDir(devices.path().c_str());
  test::Broker server;
  ASSERT_TRUE(server.Start());
  test::MqttListen listener;
  ASSERT_TRUE(listener.Start(server, "trelk/#"));
  sim::SimUnit unit;
  ASSERT_TRUE(unit.Start(devices.path(), 1, 10));
  {
    test::PortHolder a, b;
    ASSERT_TRUE(a.Hold(1, test::PortHolder::Way::Plain));
    ASSERT_TRUE(b.Hold(1, test::PortHolder::Way::Plain));
    TCom link(false, 1);
    ASSERT_TRUE(WaitUntil([&] {
      return link.CurrentState() == kStateFailed && link.LastFailure().Cause == FailureCause::InUse &&
             link.LastFailure().HolderPid > 0;
    }));
    const OpenFailure first = link.LastFailure();
    const uint64_t events = link.Events().Added();
    test::PortHolder& named = first.HolderPid == a.Pid() ? a : b;
    const pid_t other = first.HolderPid == a.Pid() ? b.Pid() : a.Pid();
    ASSERT_EQ(first.HolderPid, named.Pid());
    named.Release();
    ASSERT_TRUE(WaitUntil([&] { return link.LastFailure().HolderPid == other; }));
    ASSERT_EQ(link.Events().Added(), events) << "in use all along: no new event";
    const std::string then = PortFailureNote(first);
    ASSERT_NE(then, PortFailureNote(link.LastFailure()));

    LineSetup setup;
    std::string why;
    ASSERT_TRUE(ParseBrokerAddress(server.Url(), setup.Client.Address, why));
    setup.Bench = "bench1";
    setup.ClientTag = "port-change-test";
    LinePublisher publisher(setup, {{&link, ""}});
    ASSERT_TRUE(publisher.Start(why)) << why;
    ASSERT_TRUE(WaitUntil([&] { return listener.Last(Topic(1, "state")).Field("keyword") == "in-use"; },
                          3 * kGenerousMs));
    EXPECT_EQ(listener.Last(Topic(1, "state")).Field("text"), then);
    publisher.Stop();
  }
  SetSerialDeviceDir("/dev");
}

}  // namespace
}  // namespace trelk::line
