#pragma once
// One connection to the broker, kept up on a thread of its own: the broker's
// own C client library (libmosquitto, loaded at the first Start:
// BrokerLibrary.h) speaks MQTT; this drives its loop,
// connects without blocking the caller, and reconnects after a loss with a
// back-off of up to kRetryMaxMs. Publish and Subscribe may be called from
// any thread and never wait on the network: the library queues what they
// hand over and the loop thread writes it.
//
// The session is persistent (a stable client ID, no clean session) and
// messages go with QoS 1, so what was handed over before a broker restart
// of a few seconds is delivered after it.

#include <atomic>
#include <cstdint>
#include <functional>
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
  std::string WillTopic;  // retained, QoS 1
  std::string WillPayload;
  // A session that ends with the connection: the broker queues nothing for
  // it while we are away (serve's commands, which are carried out only when
  // they come live).
  bool CleanSession = false;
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
  // thread, within about a second whatever the broker does.
  void Stop();

  bool Connected() const { return IsConnected.load(); }
  // QoS 1. False when the library took nothing (out of memory, bad topic).
  bool Publish(const std::string& topic, const std::string& payload, bool retain, int* mid);
  bool Subscribe(const std::string& topic, int qos);

 private:
  void Run();
  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnPublish(mosquitto*, void* self, int mid);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
  static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
  static void OnLog(mosquitto*, void* self, int level, const char* text);
  void TellUnreachable(int rc, int err);

  ClientSettings Settings;
  ClientEvents Events;
  const BrokerLibrary* Lib = nullptr;  // loaded at the first Start
  mosquitto* Mosq = nullptr;
  std::thread Loop;
  std::atomic<bool> Stopping{false};
  std::atomic<bool> IsConnected{false};
  std::atomic<bool> EverConnected{false};  // since the last back-off began
  int LastRefusal = 0;  // the client's thread only
  bool Answered = false;     // the client's thread: a CONNACK came in this attempt
  std::string LastFailure;   // the client's thread: the last Unreachable told
  // The library's last error line (a TLS failure's detail, which no return
  // code carries). It logs from any thread that calls into it.
  std::mutex LibraryErrorLock;
  std::string LibraryError;  // guarded by LibraryErrorLock
  LinkWake Wake;  // ends a back-off wait at Stop
};

}  // namespace trelk::line
