#pragma once
// A bench on the line: its units' states, inputs, edges and outputs
// published to the broker as the link reports them, and, for trelk-io
// serve with --allow-set, commands on outputs/set carried to the unit.
//
// Commands: each unit has a thread of its own that carries them out, so a
// unit whose line takes nothing holds up no other unit; a command waits in
// the unit's one slot, where a later one replaces it (last wins), and the
// next line goes only once the last one has left and the line's time for it
// has passed, so a unit never gets a backlog of old commands. They come over
// a second connection whose session ends with it: a command published while
// serve was away is never handed to it later.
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
// At a stop, what is in flight gets this long to be acknowledged: a broker
// that answers does so in milliseconds, and one that has stopped taking
// anything must not hold serve past a second after SIGTERM (its units'
// all-off lines and the client's goodbye come on top).
inline constexpr int kStopFlushMs = 500;
// A command's line gets this long to leave (10 bytes at 9600 baud take
// about 10 ms); one that has not is refused as timed out. Short, since a
// stop waits for the line being written before the all-off goes.
inline constexpr uint32_t kCommandLeftMs = 50;

// The machine's name: a bench's name when none is given.
std::string HostName();

// Tests only: called on the publisher's thread each pass, after its wake-up
// was cleared and before the stop flag is read, with the wake-up's handle, so
// a test can hold a Stop in that window as an unlucky scheduler would. Null
// (the default) for none.
using StopLookPause = void (*)(WakeHandle wake);
void SetStopLookPause(StopLookPause pause);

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
  // A client ID of this process alone and a clean session (the window: see
  // WindowLine.cpp); otherwise one ID per program, bench, host and units.
  bool OwnInstance = false;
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
  // The first step of a stop: no command is taken or carried out from now
  // on; returns once no command's line is being written. Any thread.
  void StopCommands();
  // Whether a command line was written to unit i (in the order given): its
  // outputs need the all-off line at the stop.
  bool Switched(size_t unit) const;
  // Unit i's all-off line at the stop did not reach it: told on its
  // retained outputs topic (all_off failed, with why) from now on.
  void AllOffFailed(size_t unit, const std::string& why);
  // Publishes what the record still holds, the bench offline, and
  // disconnects: bounded by kStopFlushMs plus the clients' stop. Stops the
  // commands first when StopCommands was not called.
  void Stop();
  // Any thread; the states are published again with it.
  void SetModel(int model);

 private:
  struct Unit;
  void Run();
  void Drain(Unit& u);
  void Absorb(Unit& u, FoldChanges& changes);
  void Rename(Unit& u, const std::string& name);
  void Flush();
  void PublishUnit(Unit& u);
  void StartCommandClient();
  void RunCommands(Unit& u);
  void Refuse(const Unit& u, const char* why, std::string_view payload);
  bool Send(const std::string& topic, const std::string& payload, bool retain);
  std::string StatePayloadOf(const Unit& u) const;
  std::vector<std::string> UnitNames() const;
  void OnMessage(const std::string& topic, std::string_view payload, bool retained);
  void Tell(const std::string& text) const;

  LineSetup Setup;
  BenchTopics Bench;
  std::vector<std::unique_ptr<Unit>> Units;
  std::unique_ptr<BrokerClient> Client;
  // outputs/set only, in a session that ends with the connection.
  std::unique_ptr<BrokerClient> CommandClient;
  std::mutex CommandClientLock;       // its start against the stop
  bool CommandClientStarted = false;  // guarded by CommandClientLock
  std::thread Worker;
  LinkWake Wake;
  std::atomic<bool> Stopping{false};
  std::atomic<int> Model;
  std::atomic<bool> ModelChanged{false};
  std::atomic<bool> Reconnected{false};
  // The command client's subscriptions acknowledged on its present
  // connection: the bench says online only then.
  std::atomic<bool> CommandsLive{false};
  std::atomic<bool> OnlineDue{false};
  std::atomic<bool> CommandsStopped{false};
  std::atomic<size_t> SubscribedCount{0};
  std::atomic<int> Unacked{0};
  int64_t ConnectedUs = 0;  // publisher thread
  bool InfoDirty = true;    // publisher thread
  std::vector<std::string> StaleRoots;  // renamed units' old topics to clear
  // The set topics the client's thread matches against: fixed once started.
  std::vector<std::string> SetTopics;
  // The units' topic roots, fixed once started: a retained state under the
  // bench outside them is a unit no longer served (ClearUnserved).
  std::vector<std::string> OwnRoots;
  std::mutex UnservedLock;
  std::vector<std::string> Unserved;  // guarded by UnservedLock
  // Another serve of the bench cleared one of our units' state (it took
  // the unit for one of an earlier run): its topics are said again.
  std::atomic<bool> ClearedByOther{false};
  size_t UnservedSeen = 0;            // guarded by UnservedLock
  void ClearUnservedRoots();
  // A state under this bench (ClearUnserved): true when the topic was one.
  bool OnBenchState(const std::string& topic, std::string_view payload, bool retained);
  void TellState(Unit& u);
};

}  // namespace trelk::line
