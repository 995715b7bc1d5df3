// How the publisher stops: a Stop that comes at the worst moment of its
// thread's pass, held there by the pause hook, still ends it within its
// bound, against a real mosquitto.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Broker.h"
#include "BrokerAddress.h"
#include "LinePublisher.h"
#include "MqttListen.h"
#include "PortNaming.h"
#include "TempDir.h"
#include "ThreadCom.h"
#include "Wait.h"

namespace trelk::line {
namespace {

using test::kGenerousMs;
using test::WaitUntil;

// Stop's own bound: what is in flight gets kStopFlushMs, the client's stop
// about a second.
constexpr int kStopBoundMs = kStopFlushMs + 1000;

std::atomic<bool> gPaused{false};

// How many signals the wake-up (an eventfd) holds, read without taking them.
uint64_t Signals(WakeHandle wake) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(wake));
  for (std::string key; info >> key;) {
    uint64_t value = 0;
    if (key == "eventfd-count:" && info >> std::hex >> value) return value;
  }
  return 0;
}

// Held where the hook is called until the wake-up is signalled once more:
// by Stop, whose signal follows its flag. Whether the wake-up was cleared
// before the hook or is still to be cleared after it, the stop comes whole
// in between.
void HoldUntilSignalled(WakeHandle wake) {
  const uint64_t before = Signals(wake);
  gPaused.store(true);
  WaitUntil([&] { return Signals(wake) > before; });
}

TEST(PublisherStopTest, AStopBetweenTheClearAndTheLookEndsThePublisher) {
  if (!test::Broker::Available()) GTEST_SKIP() << "mosquitto is not installed (scripts/setup.sh)";
  test::TempDir devices;
  SetSerialDeviceDir(devices.path().c_str());
  test::Broker server;
  ASSERT_TRUE(server.Start());
  test::MqttListen listener;
  ASSERT_TRUE(listener.Start(server, "trelk/#"));
  {
    TCom link(false, 1);  // no COM1 here: a failed port is a unit all the same
    LineSetup setup;
    std::string why;
    ASSERT_TRUE(ParseBrokerAddress(server.Url(), setup.Client.Address, why));
    setup.Bench = "bench1";
    setup.ClientTag = "stop-test";
    LinePublisher publisher(setup, {{&link, "COM1"}});
    ASSERT_TRUE(publisher.Start(why)) << why;
    ASSERT_TRUE(WaitUntil([&] { return listener.Last("trelk/bench1/status").Field("") == "online"; },
                          3 * kGenerousMs));
    ASSERT_TRUE(WaitUntil([&] { return !listener.Last("trelk/bench1/COM1/state").Topic.empty(); },
                          3 * kGenerousMs));

    gPaused.store(false);
    SetStopLookPause(&HoldUntilSignalled);
    publisher.SetModel(1);  // a pass, which the hook holds
    ASSERT_TRUE(WaitUntil([] { return gPaused.load(); }));
    std::atomic<bool> stopped{false};
    std::thread stop([&] {
      publisher.Stop();
      stopped.store(true);
    });
    const bool inTime = WaitUntil([&] { return stopped.load(); }, kStopBoundMs);
    SetStopLookPause(nullptr);
    if (!inTime) publisher.SetModel(0);  // its signal frees the thread the stop was lost to
    stop.join();
    EXPECT_TRUE(inTime) << "Stop did not return within " << kStopBoundMs << " ms";
  }
  SetSerialDeviceDir("/dev");
}

}  // namespace
}  // namespace trelk::line
