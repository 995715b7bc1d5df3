#pragma once
// One connection to the broker, kept up on a thread of its own: the broker's
// own C client library (libmosquitto, loaded at the first Start:
// BrokerLibrary.h) speaks MQTT; this drives its loop,
// connects without blocking the caller, and reconnects after a loss with a
// back-off of up to kRetryMaxMs. Publish and Subscribe may be called from
// any thread and never wait on the network: the library queues what they
// hand over and the loop thread writes it.
//
// serve's session is persistent (a stable client ID, no clean session) and
// messages go with QoS 1, so what was handed over before a broker restart
// of a few seconds is delivered after it. The window's session is clean
// (ClientSettings::CleanSession, WindowLine.cpp).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "BrokerAddress.h"
#include "Credentials.h"
#include "Wake.h"

struct mosquitto;
struct mosquitto_message;

namespace trelk::line {

struct BrokerLibrary;

inline constexpr int kKeepAliveS = 10;
inline constexpr int kRetryFirstMs = 100;
// A broker back just after a retry waits this long for the next: the line
// has every state back within 2 s of the broker's return, the connect and
// the republishing included, only with well under 2 s here (at 2 s a
// bench's states came back 2.3 s after). One refused connect a second per
// bench while the broker is away costs nothing.
inline constexpr int kRetryMaxMs = 1000;
// Only a connection that lasted this long starts the back-off anew once it is
// lost: one the broker ends at once (another client took the session with
// our ID, a broker that drops us on some rule) is retried ever less often,
// never ten times a second for ever.
inline constexpr int kSteadyConnectionMs = 10000;

struct ClientSettings {
  BrokerAddress Address;
  std::string CaFile;  // mqtts: the CA that signs the broker's certificate
  bool HasLogin = false;
  Login Credentials;
  std::string ClientId;
  // The broker forgets the session at each disconnect: for a client whose
  // ID is its process's alone, a session kept would only be left behind;
  // and for serve's commands, which are carried out only when they come
  // live (the broker queues nothing for a session that has ended).
  bool CleanSession = false;
  std::string WillTopic;  // retained, QoS 1
  std::string WillPayload;
};

// Called on the client's thread; they must not block.
struct ClientEvents {
  std::function<void()> Connected;
  std::function<void()> Disconnected;
  std::function<void(int mid)> Delivered;  // the broker acknowledged message mid
  // The broker refused the connection (a bad login, not authorised): why,
  // told once until it changes or a connection succeeds.
  std::function<void(const std::string& why)> Refused;
  // No connection could be made at all (nothing listening, a TLS handshake
  // that failed: the broker's certificate not signed by our CA, or not for
  // the name we dialled): why, told once until it changes or a connection
  // succeeds.
  std::function<void(const std::string& why)> Unreachable;
  // The broker answered a subscription: granted, or refused (its access
  // control).
  std::function<void(bool granted)> Subscribed;
  // The payload is the library's own buffer, valid during the call: a
  // receiver looks at its length before it copies anything.
  std::function<void(const std::string& topic, std::string_view payload, bool retained)> Message;
};

class BrokerClient {
 public:
  BrokerClient(ClientSettings settings, ClientEvents events);
  ~BrokerClient();  // Stop()
  BrokerClient(const BrokerClient&) = delete;
  BrokerClient& operator=(const BrokerClient&) = delete;

  // Sets the client up and starts its thread; the connection follows on
  // it. False with why when the library refuses the settings (a CA file it
  // cannot read, ...).
  bool Start(std::string& why);
  // Disconnects cleanly (what was handed over goes first) and ends the
  // thread, within about a second whatever the broker does. A thread in
  // the broker's name lookup (the library looks the name up on it at every
  // connect, and a name server that does not answer holds it for seconds)
  // is not waited for: it is left to end by itself, with nothing told.
  void Stop();

  bool Connected() const;
  // QoS 1. False when the library took nothing (out of memory, bad topic).
  bool Publish(const std::string& topic, const std::string& payload, bool retain, int* mid);
  bool Subscribe(const std::string& topic, int qos);
  bool Unsubscribe(const std::string& topic);

 private:
  // What the client's thread works on, shared with it: a thread left in a
  // name lookup at Stop (Stop never waits on one) ends on its own once the
  // lookup returns, and frees it then.
  struct Core;
  std::shared_ptr<Core> C;
  std::thread Loop;
};

}  // namespace trelk::line
