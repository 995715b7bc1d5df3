#pragma once
// The plugin's results on the line of benches: each unit's last test,
// retained under trelk/<bench>/<unit>/test, through the line's broker
// connection (line/BrokerClient, libmosquitto). The broker's address and
// the bench are taken as trelk-io serve takes them. No Python here.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "BrokerClient.h"

namespace trelk::unit {

struct LineOptions {
  std::string Broker;       // mqtt://host[:port] or mqtts://...
  std::string Bench;        // "" : this computer's name
  std::string CaFile;       // mqtts: the CA of the broker's certificate
  std::string Credentials;  // a credentials file, as serve's --credentials
};

class ResultLine {
 public:
  ResultLine() = default;
  ~ResultLine() { Stop(); }
  ResultLine(const ResultLine&) = delete;
  ResultLine& operator=(const ResultLine&) = delete;

  // False with why for what serve would refuse too (a bad address, a login
  // in the clear, a CA file for mqtt://, an unreadable file).
  bool Start(const LineOptions& options, std::string& why);
  const std::string& Bench() const { return BenchName; }
  // The unit's last result, retained; sent now when connected, else once
  // the connection is (back) up. False for a unit name that makes no topic.
  bool Publish(const std::string& unit, const std::string& payload);
  // Until the broker has every last result, at most timeoutMs; false when
  // some are still out.
  bool Flush(int timeoutMs);
  void Stop();

 private:
  void SendAll();  // on the client's thread, at a connection

  std::unique_ptr<line::BrokerClient> Client;
  std::string BenchName;
  std::mutex Lock;  // never held across the client's calls that wait
  std::condition_variable Acked;
  std::map<std::string, std::string> Last;     // topic → payload; guarded by Lock
  std::map<std::string, int> Unacked;           // topic → mid; guarded by Lock
  std::set<std::string> Unsent;                 // topics not handed over; guarded by Lock
};

}  // namespace trelk::unit
