/*
 * Publishes test results to an MQTT broker, keeping just the newest payload for each topic.
 * Publish stores a result under Lock and SendAll moves it from Unsent to Unacked, at once when
 * connected or else on the next connection. The broker's acknowledgement clears it, which is what
 * Flush waits for. Start must succeed before results are accepted.
 */
#include "ResultLine.h"

#include <unistd.h>

#include <chrono>
#include <vector>

#include "BrokerAddress.h"
#include "ClientId.h"
#include "Credentials.h"
#include "LinePublisher.h"  // HostName
#include "Topics.h"

namespace trelk::unit {

namespace {
constexpr char kClientTag[] = "trelk-py";
}  // namespace

bool ResultLine::Start(const LineOptions& options, std::string& why) {
  line::ClientSettings settings;
  if (!line::ParseBrokerAddress(options.Broker, settings.Address, why)) return false;
  if (!options.CaFile.empty()) {
    // A CA file with a broker address that has no TLS is refused, not ignored.
    if (!settings.Address.Tls) {
      why = "the CA file needs an mqtts:// broker";
      return false;
    }
    if (access(options.CaFile.c_str(), R_OK) != 0) {
      why = "cannot read the CA file " + options.CaFile;
      return false;
    }
    settings.CaFile = options.CaFile;
  }
  if (!options.Credentials.empty()) {
    if (!line::ReadCredentials(options.Credentials, settings.Credentials, why)) {
      why = "credentials file " + options.Credentials + ": " + why;
      return false;
    }
    // Checked before a client exists, so a refused login is never sent.
    if (line::LoginInTheClear(settings.Address)) {
      why = line::kLoginInTheClear;
      return false;
    }
    settings.HasLogin = true;
  }
  BenchName = options.Bench.empty() ? line::HostName() : options.Bench;
  line::BenchTopics bench;
  if (!line::MakeBenchTopics(BenchName, bench)) {
    why = "no bench name";
    return false;
  }
  // Its own session: a serve of the same bench keeps its own.
  settings.ClientId = line::MakeClientId(kClientTag, BenchName, line::HostName(), {});
  line::ClientEvents events;
  events.Connected = [this] { SendAll(); };
  // Matches by message id; an id already replaced by a newer result's finds nothing and is
  // ignored.
  events.Delivered = [this](int mid) {
    std::lock_guard hold(Lock);
    for (auto it = Unacked.begin(); it != Unacked.end(); ++it) {
      if (it->second == mid) {
        Unacked.erase(it);
        break;
      }
    }
    Acked.notify_all();
  };
  Client = std::make_unique<line::BrokerClient>(settings, events);
  if (!Client->Start(why)) {
    Client.reset();
    return false;
  }
  return true;
}

// True means taken, not delivered; Flush tells about delivery.
bool ResultLine::Publish(const std::string& unit, const std::string& payload) {
  line::UnitTopics topics;
  if (!Client || !line::MakeUnitTopics(BenchName, unit, topics)) return false;
  const std::string topic = topics.Test();
  {
    std::lock_guard hold(Lock);
    Last[topic] = payload;
    Unsent.insert(topic);
  }
  if (Client->Connected()) SendAll();
  return true;
}

void ResultLine::SendAll() {
  std::vector<std::pair<std::string, std::string>> due;
  {
    std::lock_guard hold(Lock);
    for (const std::string& topic : Unsent) due.emplace_back(topic, Last[topic]);
  }
  for (const auto& [topic, payload] : due) {
    int mid = 0;
    // Held until the id is stored, so Delivered cannot look for it too early. A failed send stays
    // in Unsent for a later SendAll.
    std::lock_guard hold(Lock);
    // A newer result handed over meanwhile goes instead.
    const std::string& now = Last[topic];
    if (now != payload || !Client->Publish(topic, now, true, &mid)) continue;
    Unsent.erase(topic);
    Unacked[topic] = mid;
  }
}

// With no client there is nothing to wait for. False means time ran out with something unsent or
// unacknowledged.
bool ResultLine::Flush(int timeoutMs) {
  if (!Client) return true;
  std::unique_lock hold(Lock);
  return Acked.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                        [this] { return Unsent.empty() && Unacked.empty(); });
}

void ResultLine::Stop() {
  if (Client) Client->Stop();
  Client.reset();
}

}  // namespace trelk::unit
