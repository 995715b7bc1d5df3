#include "LineBench.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Broker.h"
#include "BrokerAddress.h"
#include "BrokerClient.h"
#include "Child.h"
#include "Proc.h"
#include "SimUnit.h"
#include "Stats.h"
#include "Targets.h"
#include "TempDir.h"
#include "Wait.h"

namespace trelk::bench {

namespace {

int64_t WallUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A number after "key": in a payload serve wrote; -1 when missing.
int64_t NumberAfter(const std::string& json, const char* key) {
  const std::string k = std::string("\"") + key + "\":";
  const size_t at = json.find(k);
  if (at == std::string::npos) return -1;
  return std::strtoll(json.c_str() + at + k.size(), nullptr, 10);
}

// 5000 → "5", 5120 → "5.12": the outage as the rows name it.
std::string SecondsText(int ms) {
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string part = std::to_string(1000 + ms % 1000).substr(1);
    while (part.back() == '0') part.pop_back();
    text += "." + part;
  }
  return text;
}

// The unit's topic root of a message: trelk/<bench>/<port>/.
std::string UnitOf(const std::string& topic) { return topic.substr(0, topic.rfind('/')); }

// What a subscriber on the line sees: each edge's latency from the line it
// came from, each unit's sequence numbers, benches online, live states.
class Watcher {
 public:
  Watcher(const std::string& url, const std::string& id, std::vector<std::string> filters)
      : Filters(std::move(filters)) {
    line::ClientSettings s;
    std::string why;
    line::ParseBrokerAddress(url, s.Address, why);
    s.ClientId = id;
    line::ClientEvents e;
    e.Connected = [this] {
      for (const auto& f : Filters) Client->Subscribe(f, 1);
    };
    e.Message = [this](const std::string& topic, std::string_view payload, bool retained) {
      Take(topic, std::string(payload), retained);
    };
    Client = std::make_unique<line::BrokerClient>(s, e);
  }
  bool Start(std::string& why) { return Client->Start(why); }
  void Stop() { Client->Stop(); }

  void Take(const std::string& topic, const std::string& payload, bool retained) {
    const int64_t now = WallUs();
    std::lock_guard lock(Mutex);
    if (topic.ends_with("/edge")) {
      const int64_t t = NumberAfter(payload, "time_us");
      const int64_t seq = NumberAfter(payload, "seq");
      if (Measuring && t > 0) LatencyMs.push_back((now - t) / 1000.0);
      if (seq > 0) Seqs[UnitOf(topic)].insert(seq);
    } else if (topic.ends_with("/status")) {
      if (payload == "online") Online.insert(topic);
      else Online.erase(topic);
    } else if (topic.ends_with("/state")) {
      (retained ? KeptStates : LiveStates).insert(UnitOf(topic));
    } else if (topic.ends_with("/dropped")) {
      Dropped[UnitOf(topic)] = NumberAfter(payload, "edges_dropped");
    }
  }

  size_t OnlineCount() {
    std::lock_guard lock(Mutex);
    return Online.size();
  }
  // Units whose state came as published (live, or queued for a session
  // the broker kept), and those the broker handed over as retained at a
  // subscription.
  size_t LiveStateCount() {
    std::lock_guard lock(Mutex);
    return LiveStates.size();
  }
  size_t KeptStateCount() {
    std::lock_guard lock(Mutex);
    return KeptStates.size();
  }
  void Measure(bool on) {
    std::lock_guard lock(Mutex);
    Measuring = on;
    if (on) LatencyMs.clear();
  }
  std::vector<double> Latencies() {
    std::lock_guard lock(Mutex);
    return LatencyMs;
  }
  // Edges serve numbered that never came, and those it says it dropped.
  int64_t Lost(int64_t& edges, size_t& unitsHeard) {
    std::lock_guard lock(Mutex);
    int64_t lost = 0;
    edges = 0;
    unitsHeard = Seqs.size();
    for (const auto& [unit, seqs] : Seqs) {
      edges += static_cast<int64_t>(seqs.size());
      if (!seqs.empty()) lost += *seqs.rbegin() - static_cast<int64_t>(seqs.size());
    }
    for (const auto& [unit, n] : Dropped) lost += std::max<int64_t>(n, 0);
    return lost;
  }

 private:
  std::vector<std::string> Filters;
  std::unique_ptr<line::BrokerClient> Client;
  std::mutex Mutex;
  bool Measuring = false;
  std::vector<double> LatencyMs;
  std::map<std::string, std::set<int64_t>> Seqs;
  std::map<std::string, int64_t> Dropped;
  std::set<std::string> Online;
  std::set<std::string> LiveStates;
  std::set<std::string> KeptStates;
};

struct LineRun {
  std::string Error;
  Summary Latency;
  double CpuPerUnit = 0;  // % of one core
  int64_t Lost = 0;
  int64_t Edges = 0;
  double StatesBackMs = 0;
  std::string StatesNote;  // when not all came back
  double Load = 0;
};

// Changes one input of every unit at the given rate, a different channel
// each time, so that each change is one edge.
class Driver {
 public:
  Driver(std::vector<std::unique_ptr<sim::SimUnit>>& units, int perSecond)
      : Units(units), PeriodMs(1000 / std::max(perSecond, 1)) {
    Thread = std::thread([this] { Run(); });
  }
  ~Driver() {
    {
      std::lock_guard lock(Mutex);
      Stopping = true;
    }
    Wake.notify_all();
    Thread.join();
  }

 private:
  void Run() {
    std::string bits(8, '0');
    auto next = std::chrono::steady_clock::now();
    for (int step = 0;; ++step) {
      bits[step % 8] = bits[step % 8] == '0' ? '1' : '0';
      for (auto& u : Units) u->SetInputs(bits);
      next += std::chrono::milliseconds(PeriodMs);
      std::unique_lock lock(Mutex);
      if (Wake.wait_until(lock, next, [this] { return Stopping; })) return;
    }
  }

  std::vector<std::unique_ptr<sim::SimUnit>>& Units;
  int PeriodMs;
  std::mutex Mutex;
  std::condition_variable Wake;
  bool Stopping = false;
  std::thread Thread;
};

LineRun RunLine(const LineScale& scale) {
  LineRun run;
  const size_t unitCount = static_cast<size_t>(scale.Serves * scale.UnitsPerServe);
  test::Broker broker;
  // One subscriber takes every edge of the line, a restart's backlog too:
  // no cap on its queue.
  test::BrokerConfig config;
  config.Extra = "max_queued_messages 0\n";
  if (!broker.Start(config)) {
    run.Error = "mosquitto did not start";
    return run;
  }
  test::TempDir devices("trelk-line-bench");
  // Two lines per change: each change is on the wire however the two
  // timers fall.
  const int periodMs = std::max(1000 / scale.ChangesPerSecond / 2, 5);
  std::vector<std::unique_ptr<sim::SimUnit>> units;
  for (size_t i = 0; i < unitCount; ++i) {
    units.push_back(std::make_unique<sim::SimUnit>());
    if (!units.back()->Start(devices.path(), static_cast<int>(i + 1), periodMs)) {
      run.Error = "a simulated unit did not start";
      return run;
    }
  }

  Watcher watcher(broker.Url(), "trelk-bench-line",
                  {"trelk/+/+/edge", "trelk/+/status", "trelk/+/+/dropped"});
  if (!watcher.Start(run.Error)) return run;

  std::vector<std::unique_ptr<test::Child>> serves;
  for (int s = 0; s < scale.Serves; ++s) {
    std::vector<std::string> argv{scale.Program,   "serve",     "--broker", broker.Url(),
                                  "--bench",       "bench-" + std::to_string(s + 1),
                                  "--model",       "0"};
    for (int u = 0; u < scale.UnitsPerServe; ++u) {
      argv.push_back("--device");
      argv.push_back(devices.path() + "/COM" + std::to_string(s * scale.UnitsPerServe + u + 1));
    }
    serves.push_back(std::make_unique<test::Child>());
    if (!serves.back()->Start(argv, {}, devices.path() + "/serve-" + std::to_string(s) + ".log")) {
      run.Error = "trelk-io serve did not start";
      return run;
    }
  }
  const auto allOnline = [&] { return watcher.OnlineCount() == static_cast<size_t>(scale.Serves); };
  if (!test::WaitUntil(allOnline, 60000)) {
    run.Error = "not every serve came online";
    return run;
  }

  {
    Driver driver(units, scale.ChangesPerSecond);
    // Steady: every link reading, every edge going out.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::vector<CpuWindow> cpu(serves.size());
    for (size_t s = 0; s < serves.size(); ++s) cpu[s].Begin(serves[s]->Pid());
    watcher.Measure(true);
    std::this_thread::sleep_for(std::chrono::seconds(scale.SteadySeconds));
    watcher.Measure(false);
    double total = 0;
    for (size_t s = 0; s < serves.size(); ++s) {
      double coarse = 0, fine = 0;
      if (!cpu[s].End(serves[s]->Pid(), coarse, fine)) {
        run.Error = "a serve's CPU could not be read";
        return run;
      }
      total += fine > 0 ? fine : coarse;
    }
    run.CpuPerUnit = total / static_cast<double>(unitCount);
    run.Latency = Summarize(watcher.Latencies());
    run.Load = LoadAverage();

    // Every state as serve publishes it anew after the broker's return, seen
    // by a session the broker keeps across its restart: what comes before
    // this subscriber is back is queued for it, not handed over as
    // retained. A newcomer that connected after a serve had published
    // again got that state as a retained one, which it cannot tell from
    // the store's old copy, and never counted it: on a busy machine the
    // bench's own late connection read as states that never came back.
    const std::string statesId = "trelk-bench-line-states";
    const std::vector<std::string> stateTopics{"trelk/+/+/state"};
    auto states = std::make_unique<Watcher>(broker.Url(), statesId, stateTopics);
    if (!states->Start(run.Error)) return run;
    // Subscribed once the retained states have come.
    if (!test::WaitUntil([&] { return states->KeptStateCount() == unitCount; }, 30000)) {
      run.Error = "the states' subscriber did not get every retained state";
      return run;
    }

    // The broker away for a while, the inputs changing all along.
    broker.Stop();
    states->Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(scale.OutageMs));
    if (!broker.Restart()) {
      run.Error = "mosquitto did not come back";
      return run;
    }
    const SteadyTime back = Now();
    states = std::make_unique<Watcher>(broker.Url(), statesId, stateTopics);
    if (!states->Start(run.Error)) return run;
    const bool allBack = test::WaitUntil([&] { return states->LiveStateCount() == unitCount; },
                                         30000);
    run.StatesBackMs = MillisBetween(back, Now());
    if (!allBack) {
      run.StatesNote = std::to_string(states->LiveStateCount()) + " of " +
                       std::to_string(unitCount) + " states back when the wait ended";
    }
    states->Stop();
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  // What was queued anywhere has arrived once the counts stand still.
  int64_t edges = -1, before = -2;
  size_t heard = 0;
  for (int i = 0; i < 50 && edges != before; ++i) {
    before = edges;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run.Lost = watcher.Lost(edges, heard);
  }
  run.Edges = edges;
  if (heard != unitCount) {
    run.Error = "edges from " + std::to_string(heard) + " of " + std::to_string(unitCount) +
                " units";
  }
  for (auto& s : serves) s->Kill(SIGTERM);
  watcher.Stop();
  for (auto& u : units) u->Stop();
  return run;
}

}  // namespace

Rows LineRows(const Plan& plan, const LineScale& scale) {
  const std::string what = std::to_string(scale.Serves) + " serve × " +
                           std::to_string(scale.UnitsPerServe) + " units, " +
                           std::to_string(scale.ChangesPerSecond) + " changes/s each";
  Row p50("Edge → subscriber, " + what + ", p50", "ms");
  p50.HasTarget = false;
  Row p99("Edge → subscriber, " + what + ", p99", "ms");
  p99.Target = kLineEdgeP99Ms;
  p99.AtMost = true;
  Row cpu("CPU of serve per unit, " + what, "% of a core");
  cpu.Target = kLineCpuPerUnitPercent;
  cpu.AtMost = true;
  Row lost("Edges lost across a " + SecondsText(scale.OutageMs) + " s broker restart", "edges");
  lost.Target = 0;
  lost.AtMost = true;
  Row back("Broker back → every unit's state published again", "ms");
  back.Target = kLineStatesBackMs;
  back.AtMost = true;
  // Minutes a run on this machine; the figures' spread comes from the
  // thousands of edges within one.
  (void)plan;
  for (int r = 0; r < 1; ++r) {
    const LineRun run = RunLine(scale);
    if (!run.Error.empty()) {
      for (Row* row : {&p50, &p99, &cpu, &lost, &back}) {
        row->Valid = false;
        row->Note = run.Error;
      }
      break;
    }
    p50.Runs.push_back(run.Latency.Median);
    p99.Runs.push_back(run.Latency.P99);
    cpu.Runs.push_back(run.CpuPerUnit);
    lost.Runs.push_back(static_cast<double>(run.Lost));
    back.Runs.push_back(run.StatesBackMs);
    const std::string note = std::to_string(run.Edges) + " edges, " +
                             std::to_string(run.Latency.Count) + " timed; load " +
                             std::to_string(run.Load).substr(0, 4);
    p99.Note = cpu.Note = lost.Note = note;
    back.Note = run.StatesNote;
  }
  return {p50, p99, cpu, lost, back};
}

}  // namespace trelk::bench
