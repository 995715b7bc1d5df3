#include "BrokerClient.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "BrokerLibrary.h"

namespace trelk::line {

namespace {
// The library's loop sleeps at most this long when nothing comes: keeps
// its keep-alive timers and lets a stop through while a connect is pending.
constexpr int kLoopWaitMs = 1000;
// A connect to an address takes microseconds, and one that sets TLS up
// (its CA read, a context made) milliseconds: at a stop it is waited for
// this long, and only a connect held longer, by a name server that does
// not answer, is left to end by itself. Leaving one in the middle of
// OpenSSL's work while the program ends would race OpenSSL's own clean-up
// at exit.
constexpr int kConnectWaitMs = 250;
}  // namespace

struct BrokerClient::Core {
  Core(ClientSettings settings, ClientEvents events)
      : Settings(std::move(settings)), Events(std::move(events)) {}
  void Run();
  // The library's connect, which looks the broker's name up first: false
  // when a stop came before it (nothing was started), or when Stop left
  // this thread while it was in it.
  bool Connect(bool first, int& rc, int& err);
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
  // Whether the thread is in the library's connect (its name lookup), and
  // whether Stop left it there: then the thread tells nothing more and
  // frees the library's client itself. A short lock, never held across
  // the connect.
  std::mutex LookupLock;
  std::condition_variable LookupDone;  // InLookup went false
  bool InLookup = false;   // guarded by LookupLock
  bool Abandoned = false;  // guarded by LookupLock
};

BrokerClient::BrokerClient(ClientSettings settings, ClientEvents events)
    : C(std::make_shared<Core>(std::move(settings), std::move(events))) {}

BrokerClient::~BrokerClient() {
  Stop();
  // A thread left in a lookup frees the client itself.
  bool abandoned = false;
  {
    const std::lock_guard<std::mutex> hold(C->LookupLock);
    abandoned = C->Abandoned;
  }
  if (C->Mosq != nullptr && !abandoned) C->Lib->Destroy(C->Mosq);
}

bool BrokerClient::Connected() const { return C->IsConnected.load(); }

bool BrokerClient::Start(std::string& why) {
  Core& c = *C;
  c.Lib = LoadBrokerLibrary(why);
  if (c.Lib == nullptr) return false;
  const BrokerLibrary* Lib = c.Lib;
  const ClientSettings& Settings = c.Settings;
  c.Mosq = Lib->New(Settings.ClientId.c_str(), Settings.CleanSession, &c);
  mosquitto* Mosq = c.Mosq;
  if (Mosq == nullptr) {
    why = "cannot make the broker client";
    return false;
  }
  // Driven by our own thread, published to from others.
  Lib->ThreadedSet(Mosq, true);
  Lib->IntOption(Mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  Lib->IntOption(Mosq, MOSQ_OPT_TCP_NODELAY, 1);
  Lib->ConnectCallbackSet(Mosq, &Core::OnConnect);
  Lib->DisconnectCallbackSet(Mosq, &Core::OnDisconnect);
  Lib->PublishCallbackSet(Mosq, &Core::OnPublish);
  Lib->MessageCallbackSet(Mosq, &Core::OnMessage);
  Lib->SubscribeCallbackSet(Mosq, &Core::OnSubscribe);
  int rc = MOSQ_ERR_SUCCESS;
  if (!Settings.WillTopic.empty()) {
    rc = Lib->WillSet(Mosq, Settings.WillTopic.c_str(),
                            static_cast<int>(Settings.WillPayload.size()),
                            Settings.WillPayload.data(), 1, true);
  }
  if (rc == MOSQ_ERR_SUCCESS && Settings.HasLogin) {
    rc = Lib->UsernamePwSet(Mosq, Settings.Credentials.User.c_str(),
                                   Settings.Credentials.Password.c_str());
  }
  if (rc == MOSQ_ERR_SUCCESS && Settings.Address.Tls) {
    rc = Lib->TlsSet(Mosq, Settings.CaFile.empty() ? nullptr : Settings.CaFile.c_str(),
                           Settings.CaFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr,
                           nullptr, nullptr);
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    why = Lib->StrError(rc);
    return false;
  }
  Loop = std::thread([core = C] { core->Run(); });
  return true;
}

void BrokerClient::Stop() {
  if (!Loop.joinable()) return;
  C->Stopping.store(true);
  // Queued behind what was published before it, and it wakes the loop.
  C->Lib->Disconnect(C->Mosq);
  C->Wake.Signal();
  bool leave = false;
  {
    std::unique_lock<std::mutex> hold(C->LookupLock);
    // Held in the library's connect, the thread waits on the name server:
    // it ends by itself once the lookup returns, having seen the stop.
    leave = !C->LookupDone.wait_for(hold, std::chrono::milliseconds(kConnectWaitMs),
                                    [this] { return !C->InLookup; });
    C->Abandoned = leave;
  }
  if (leave) {
    Loop.detach();
  } else {
    Loop.join();
  }
  C->IsConnected.store(false);
}

void BrokerClient::Core::Run() {
  using Steady = std::chrono::steady_clock;
  int retryMs = kRetryFirstMs;
  bool first = true;
  while (!Stopping.load()) {
    // The library's error lines are listened to only while connecting: a
    // failed TLS handshake is told by them alone, and once connected every
    // message would be formatted for nobody.
    {
      const std::lock_guard<std::mutex> hold(LibraryErrorLock);
      LibraryError.clear();
    }
    Lib->LogCallbackSet(Mosq, &Core::OnLog);
    Answered = false;
    int rc = MOSQ_ERR_SUCCESS;
    int err = 0;
    if (!Connect(first, rc, err)) break;
    first = false;
    std::optional<Steady::time_point> connectedAt;
    while (rc == MOSQ_ERR_SUCCESS && !Stopping.load()) {
      rc = Lib->Loop(Mosq, kLoopWaitMs, 1);
      err = errno;
      if (EverConnected.exchange(false)) connectedAt = Steady::now();
    }
    if (Stopping.load()) break;
    if (connectedAt && Steady::now() - *connectedAt >= std::chrono::milliseconds(kSteadyConnectionMs)) {
      retryMs = kRetryFirstMs;
    }
    if (!Answered) TellUnreachable(rc, err);
    if (IsConnected.exchange(false) && Events.Disconnected) Events.Disconnected();
    Wake.Wait(retryMs);
    retryMs = std::min(2 * retryMs, kRetryMaxMs);
  }
  bool abandoned = false;
  {
    const std::lock_guard<std::mutex> hold(LookupLock);
    abandoned = Abandoned;
  }
  if (abandoned) {
    // Nobody waits for this thread, and nothing it would send is wanted.
    Lib->Destroy(Mosq);
    return;
  }
  // A connect that ended after the stop (a name answered within Stop's
  // wait) is only closed: its CONNECT, still queued, would open a session
  // after the program's end and tell "connected" for nothing.
  if (!IsConnected.load()) return;
  // What Stop's disconnect queued goes out before the thread ends.
  for (int i = 0; i < 3 && Lib->Loop(Mosq, 100, 1) == MOSQ_ERR_SUCCESS; ++i) {
  }
}

bool BrokerClient::Core::Connect(bool first, int& rc, int& err) {
  {
    const std::lock_guard<std::mutex> hold(LookupLock);
    if (Stopping.load()) return false;
    InLookup = true;
  }
  const BrokerAddress& a = Settings.Address;
  errno = 0;
  rc = first ? Lib->ConnectAsync(Mosq, a.Host.c_str(), a.Port, kKeepAliveS)
             : Lib->ReconnectAsync(Mosq);
  err = errno;
  const std::lock_guard<std::mutex> hold(LookupLock);
  InLookup = false;
  LookupDone.notify_all();
  return !Abandoned;
}

void BrokerClient::Core::TellUnreachable(int rc, int err) {
  std::string why = rc == MOSQ_ERR_ERRNO ? std::strerror(err) : Lib->StrError(rc);
  if (!why.empty() && why.back() == '.') why.pop_back();  // the library's texts end in one
  {
    const std::lock_guard<std::mutex> hold(LibraryErrorLock);
    if (!LibraryError.empty()) why += " (" + LibraryError + ")";
  }
  if (why == LastFailure) return;
  LastFailure = why;
  if (Events.Unreachable) Events.Unreachable(why);
}

void BrokerClient::Core::OnLog(mosquitto*, void* self, int level, const char* text) {
  if (level != MOSQ_LOG_ERR || text == nullptr) return;
  auto* c = static_cast<Core*>(self);
  const std::lock_guard<std::mutex> hold(c->LibraryErrorLock);
  c->LibraryError = text;
}

void BrokerClient::Core::OnConnect(mosquitto* mosq, void* self, int rc) {
  auto* c = static_cast<Core*>(self);
  c->Answered = true;
  if (rc != 0) {
    // Refused: the loop ends and retries; told once, not every retry.
    if (rc != c->LastRefusal && c->Events.Refused) c->Events.Refused(c->Lib->ConnackString(rc));
    c->LastRefusal = rc;
    return;
  }
  c->LastRefusal = 0;
  c->LastFailure.clear();
  c->Lib->LogCallbackSet(mosq, nullptr);
  c->EverConnected.store(true);
  c->IsConnected.store(true);
  if (c->Events.Connected) c->Events.Connected();
}

void BrokerClient::Core::OnDisconnect(mosquitto*, void* self, int) {
  auto* c = static_cast<Core*>(self);
  // Our own disconnect at a stop is no loss to tell of.
  if (c->IsConnected.exchange(false) && !c->Stopping.load() && c->Events.Disconnected) {
    c->Events.Disconnected();
  }
}

void BrokerClient::Core::OnPublish(mosquitto*, void* self, int mid) {
  auto* c = static_cast<Core*>(self);
  if (c->Events.Delivered) c->Events.Delivered(mid);
}

void BrokerClient::Core::OnMessage(mosquitto*, void* self, const mosquitto_message* m) {
  auto* c = static_cast<Core*>(self);
  if (!c->Events.Message || m == nullptr || m->topic == nullptr) return;
  const std::string_view payload(static_cast<const char*>(m->payload),
                                 m->payload == nullptr ? 0 : static_cast<size_t>(m->payloadlen));
  c->Events.Message(m->topic, payload, m->retain);
}

void BrokerClient::Core::OnSubscribe(mosquitto*, void* self, int, int count, const int* granted) {
  auto* c = static_cast<Core*>(self);
  // 0x80: the broker refused the topic.
  bool ok = count > 0 && granted != nullptr;
  for (int i = 0; ok && i < count; ++i) ok = granted[i] >= 0 && granted[i] <= 2;
  if (c->Events.Subscribed) c->Events.Subscribed(ok);
}

bool BrokerClient::Publish(const std::string& topic, const std::string& payload, bool retain,
                           int* mid) {
  if (C->Mosq == nullptr) return false;  // not started, or the start failed
  return C->Lib->Publish(C->Mosq, mid, topic.c_str(), static_cast<int>(payload.size()),
                           payload.data(), 1, retain) == MOSQ_ERR_SUCCESS;
}

bool BrokerClient::Subscribe(const std::string& topic, int qos) {
  if (C->Mosq == nullptr) return false;
  return C->Lib->Subscribe(C->Mosq, nullptr, topic.c_str(), qos) == MOSQ_ERR_SUCCESS;
}

bool BrokerClient::Unsubscribe(const std::string& topic) {
  if (C->Mosq == nullptr) return false;
  return C->Lib->Unsubscribe(C->Mosq, nullptr, topic.c_str()) == MOSQ_ERR_SUCCESS;
}

}  // namespace trelk::line
