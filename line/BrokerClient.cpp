#include "BrokerClient.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

#include "BrokerLibrary.h"

namespace trelk::line {

namespace {
// The library's loop sleeps at most this long when nothing comes: keeps
// its keep-alive timers and lets a stop through while a connect is pending.
constexpr int kLoopWaitMs = 1000;
}  // namespace

BrokerClient::BrokerClient(ClientSettings settings, ClientEvents events)
    : Settings(std::move(settings)), Events(std::move(events)) {}

BrokerClient::~BrokerClient() {
  Stop();
  if (Mosq != nullptr) Lib->Destroy(Mosq);
}

bool BrokerClient::Start(std::string& why) {
  Lib = LoadBrokerLibrary(why);
  if (Lib == nullptr) return false;
  Mosq = Lib->New(Settings.ClientId.c_str(), Settings.CleanSession, this);
  if (Mosq == nullptr) {
    why = "cannot make the broker client";
    return false;
  }
  // Driven by our own thread, published to from others.
  Lib->ThreadedSet(Mosq, true);
  Lib->IntOption(Mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  Lib->IntOption(Mosq, MOSQ_OPT_TCP_NODELAY, 1);
  Lib->ConnectCallbackSet(Mosq, &BrokerClient::OnConnect);
  Lib->DisconnectCallbackSet(Mosq, &BrokerClient::OnDisconnect);
  Lib->PublishCallbackSet(Mosq, &BrokerClient::OnPublish);
  Lib->MessageCallbackSet(Mosq, &BrokerClient::OnMessage);
  Lib->SubscribeCallbackSet(Mosq, &BrokerClient::OnSubscribe);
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
  Loop = std::thread([this] { Run(); });
  return true;
}

void BrokerClient::Stop() {
  if (!Loop.joinable()) return;
  Stopping.store(true);
  // Queued behind what was published before it, and it wakes the loop.
  Lib->Disconnect(Mosq);
  Wake.Signal();
  Loop.join();
  IsConnected.store(false);
}

void BrokerClient::Run() {
  using Steady = std::chrono::steady_clock;
  int retryMs = kRetryFirstMs;
  bool first = true;
  while (!Stopping.load()) {
    const BrokerAddress& a = Settings.Address;
    // The library's error lines are listened to only while connecting: a
    // failed TLS handshake is told by them alone, and once connected every
    // message would be formatted for nobody.
    {
      const std::lock_guard<std::mutex> hold(LibraryErrorLock);
      LibraryError.clear();
    }
    Lib->LogCallbackSet(Mosq, &BrokerClient::OnLog);
    Answered = false;
    errno = 0;
    int rc = first ? Lib->ConnectAsync(Mosq, a.Host.c_str(), a.Port, kKeepAliveS)
                   : Lib->ReconnectAsync(Mosq);
    int err = errno;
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
  // What Stop's disconnect queued goes out before the thread ends.
  for (int i = 0; i < 3 && Lib->Loop(Mosq, 100, 1) == MOSQ_ERR_SUCCESS; ++i) {
  }
}

void BrokerClient::TellUnreachable(int rc, int err) {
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

void BrokerClient::OnLog(mosquitto*, void* self, int level, const char* text) {
  if (level != MOSQ_LOG_ERR || text == nullptr) return;
  auto* c = static_cast<BrokerClient*>(self);
  const std::lock_guard<std::mutex> hold(c->LibraryErrorLock);
  c->LibraryError = text;
}

void BrokerClient::OnConnect(mosquitto* mosq, void* self, int rc) {
  auto* c = static_cast<BrokerClient*>(self);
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

void BrokerClient::OnDisconnect(mosquitto*, void* self, int) {
  auto* c = static_cast<BrokerClient*>(self);
  // Our own disconnect at a stop is no loss to tell of.
  if (c->IsConnected.exchange(false) && !c->Stopping.load() && c->Events.Disconnected) {
    c->Events.Disconnected();
  }
}

void BrokerClient::OnPublish(mosquitto*, void* self, int mid) {
  auto* c = static_cast<BrokerClient*>(self);
  if (c->Events.Delivered) c->Events.Delivered(mid);
}

void BrokerClient::OnMessage(mosquitto*, void* self, const mosquitto_message* m) {
  auto* c = static_cast<BrokerClient*>(self);
  if (!c->Events.Message || m == nullptr || m->topic == nullptr) return;
  const std::string_view payload(static_cast<const char*>(m->payload),
                                 m->payload == nullptr ? 0 : static_cast<size_t>(m->payloadlen));
  c->Events.Message(m->topic, payload, m->retain);
}

void BrokerClient::OnSubscribe(mosquitto*, void* self, int, int count, const int* granted) {
  auto* c = static_cast<BrokerClient*>(self);
  // 0x80: the broker refused the topic.
  bool ok = count > 0 && granted != nullptr;
  for (int i = 0; ok && i < count; ++i) ok = granted[i] >= 0 && granted[i] <= 2;
  if (c->Events.Subscribed) c->Events.Subscribed(ok);
}

bool BrokerClient::Publish(const std::string& topic, const std::string& payload, bool retain,
                           int* mid) {
  if (Mosq == nullptr) return false;  // not started, or the start failed
  return Lib->Publish(Mosq, mid, topic.c_str(), static_cast<int>(payload.size()),
                           payload.data(), 1, retain) == MOSQ_ERR_SUCCESS;
}

bool BrokerClient::Subscribe(const std::string& topic, int qos) {
  if (Mosq == nullptr) return false;
  return Lib->Subscribe(Mosq, nullptr, topic.c_str(), qos) == MOSQ_ERR_SUCCESS;
}

}  // namespace trelk::line
