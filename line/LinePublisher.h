#pragma once
// A bench on the line: its units' states, inputs, edges and outputs
// published to the broker as the link reports them, and, for trelk-io
// serve with --allow-set, commands on outputs/set carried to the unit.
//
// It reads only what TCom already offers (the event record, the last
// failure, IsPortOpen) on a thread of its own, woken by the record when
// something is added: the link thread never waits on it or on the network,
// and the window's thread only stores the model. While the broker is away
// or stops acknowledging, edges wait in each unit's bounded queue (the
// oldest dropped and counted) and the retained topics keep only their
// latest value; all of them are sent again once the broker is back.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BrokerClient.h"
#include "EdgeQueue.h"
#include "Topics.h"
#include "UnitFold.h"
#include "Wake.h"

namespace trelk {
class TCom;
}

namespace trelk::line {

// Messages handed to the broker and not yet acknowledged, at most: past
// this the publisher holds back, so a broker that stalls costs bounded
// memory (the queues) and no CPU.
inline constexpr int kMaxUnacked = 1000;
// At a stop, what is in flight gets this long to be acknowledged.
inline constexpr int kStopFlushMs = 1000;

// The machine's name: a bench's name when none is given.
std::string HostName();

struct LineUnit {
  TCom* Com = nullptr;
  // The unit's name on the line; "" : "COM<n>" of the port the link has now
  // (the window, whose operator may pick another port).
  std::string Name;
};

struct LineSetup {
  ClientSettings Client;  // address, CA, login; the rest is filled in
  std::string Bench;
  std::string ClientTag;  // "trelk-io" or "trelk-check": part of the client ID
  bool TakeCommands = false;  // subscribe to outputs/set (trelk-io serve only)
  bool AllowSet = false;      // and carry them out
  int Model = 0;
  size_t EdgeCapacity = kEdgeQueueCapacity;
  // Clear, at each connection, what the broker retains under this bench
  // for units not served now (trelk-io serve: the units of its last run).
  // Never for the window, whose bench may have other windows' units.
  bool ClearUnserved = false;
  // Told of each change of a unit's line state with its reason, one line
  // each, as the window's journal tells it. May be empty.
  std::function<void(const std::string&)> UnitNote;
  // Told of the connection's changes, one line each (standard error, the
  // journal). May be empty.
  std::function<void(const std::string&)> Note;
};

class LinePublisher {
 public:
  LinePublisher(LineSetup setup, std::vector<LineUnit> units);
  ~LinePublisher();  // Stop()
  LinePublisher(const LinePublisher&) = delete;
  LinePublisher& operator=(const LinePublisher&) = delete;

  // False with why when the bench name is empty or the client cannot be set
  // up; the connection itself comes on its own.
  bool Start(std::string& why);
  // Publishes what the record still holds, the bench offline, and
  // disconnects: bounded by kStopFlushMs plus the client's stop.
  void Stop();
  // Any thread; the states are published again with it.
  void SetModel(int model);

 private:
  struct Unit;
  struct Command {
    size_t Unit;
    std::string Payload;
  };
  void Run();
  void Drain(Unit& u);
  void Rename(Unit& u, const std::string& name);
  void Flush();
  void PublishUnit(Unit& u);
  void RunCommands();
  void Carry(Unit& u, const std::string& payload);
  bool Send(const std::string& topic, const std::string& payload, bool retain);
  std::string StatePayloadOf(const Unit& u) const;
  std::vector<std::string> UnitNames() const;
  void OnMessage(const std::string& topic, const std::string& payload, bool retained);
  void Tell(const std::string& text) const;

  LineSetup Setup;
  BenchTopics Bench;
  std::vector<std::unique_ptr<Unit>> Units;
  std::unique_ptr<BrokerClient> Client;
  std::thread Worker;
  LinkWake Wake;
  std::atomic<bool> Stopping{false};
  std::atomic<int> Model;
  std::atomic<bool> ModelChanged{false};
  std::atomic<bool> Reconnected{false};
  std::atomic<int> Unacked{0};
  int64_t ConnectedUs = 0;  // publisher thread
  bool InfoDirty = true;    // publisher thread
  std::vector<std::string> StaleRoots;  // renamed units' old topics to clear
  // Commands from the client's thread, carried out on the publisher's.
  std::mutex CommandLock;
  std::vector<Command> Commands;  // guarded by CommandLock
  // The set topics the client's thread matches against: fixed once started.
  std::vector<std::string> SetTopics;
  // The units' topic roots, fixed once started: a retained state under the
  // bench outside them is a unit no longer served (ClearUnserved).
  std::vector<std::string> OwnRoots;
  std::vector<std::string> Unserved;  // guarded by CommandLock
  // Another serve of the bench cleared one of our units' state (it took
  // the unit for one of an earlier run): its topics are said again.
  std::atomic<bool> ClearedByOther{false};
  size_t UnservedSeen = 0;            // guarded by CommandLock
  void ClearUnservedRoots();
  // A state under this bench (ClearUnserved): true when the topic was one.
  bool OnBenchState(const std::string& topic, const std::string& payload, bool retained);
  void TellState(Unit& u);
};

}  // namespace trelk::line
