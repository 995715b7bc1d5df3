#include "WindowLine.h"

#include <unistd.h>

#include <vector>

#include "BrokerConf.h"
#include "Credentials.h"

namespace trelk::line {

std::unique_ptr<LinePublisher> JoinLine(TCom& link, int model,
                                        const std::function<void(const std::string&)>& note) {
  const std::string path = BrokerConfPath();
  BrokerConf conf;
  std::vector<std::string> problems;
  const ConfLoad load = LoadBrokerConf(path, conf, problems);
  if (load == ConfLoad::Absent) return nullptr;
  const auto refuse = [&](const std::string& why) {
    if (note) note(path + ": " + why + "; the window joins no line");
    return nullptr;
  };
  if (load == ConfLoad::Refused) {
    for (const std::string& p : problems) refuse(p);
    return nullptr;
  }
  LineSetup setup;
  std::string why;
  if (!ParseBrokerAddress(conf.Broker, setup.Client.Address, why)) return refuse(why);
  if (!conf.Ca.empty()) {
    if (!setup.Client.Address.Tls) return refuse("ca needs an mqtts:// broker");
    // Told as serve tells it, not as the library's "invalid arguments".
    if (access(conf.Ca.c_str(), R_OK) != 0) return refuse("cannot read the CA file " + conf.Ca);
    setup.Client.CaFile = conf.Ca;
  }
  if (!conf.Credentials.empty()) {
    if (!ReadCredentials(conf.Credentials, setup.Client.Credentials, why)) {
      return refuse("credentials " + conf.Credentials + ": " + why);
    }
    if (LoginInTheClear(setup.Client.Address)) return refuse(kLoginInTheClear);
    setup.Client.HasLogin = true;
  }
  setup.Bench = conf.Bench.empty() ? HostName() : conf.Bench;
  setup.ClientTag = "trelk-check";
  // Every copy of the window starts on COM1 and may follow any port, so no
  // port or unit tells two of them apart: the ID is this process's. A
  // broker keeps in a session the subscriptions and what it still owes the
  // client; the window subscribes to nothing and only publishes, so a kept
  // session would hold nothing for it (its retained topics go again at each
  // connection), and with an ID per process each run would leave one behind
  // on the broker for good: the session is clean.
  setup.OwnInstance = true;
  setup.Model = model;
  setup.Note = note;
  auto publisher = std::make_unique<LinePublisher>(setup, std::vector<LineUnit>{{&link, ""}});
  if (!publisher->Start(why)) return refuse(why);
  return publisher;
}

}  // namespace trelk::line
