#pragma once
// The broker's C client library (libmosquitto), loaded at the first
// connection instead of at the program's start. The window joins a line only
// when a broker file names one; linked as a plain dependency, the library
// and OpenSSL under it (libssl, libcrypto) were mapped and relocated at every
// start, with -z now, which made 1.8 MB resident for a broker most benches
// never have. Private to line/: only the client includes it.

#include <mosquitto.h>

#include <string>

namespace trelk::line {

// The library's entry points the client calls, typed from its own header.
struct BrokerLibrary {
  decltype(&::mosquitto_lib_init) LibInit;
  decltype(&::mosquitto_new) New;
  decltype(&::mosquitto_destroy) Destroy;
  decltype(&::mosquitto_threaded_set) ThreadedSet;
  decltype(&::mosquitto_int_option) IntOption;
  decltype(&::mosquitto_connect_callback_set) ConnectCallbackSet;
  decltype(&::mosquitto_disconnect_callback_set) DisconnectCallbackSet;
  decltype(&::mosquitto_publish_callback_set) PublishCallbackSet;
  decltype(&::mosquitto_message_callback_set) MessageCallbackSet;
  decltype(&::mosquitto_subscribe_callback_set) SubscribeCallbackSet;
  decltype(&::mosquitto_log_callback_set) LogCallbackSet;
  decltype(&::mosquitto_will_set) WillSet;
  decltype(&::mosquitto_username_pw_set) UsernamePwSet;
  decltype(&::mosquitto_tls_set) TlsSet;
  decltype(&::mosquitto_strerror) StrError;
  decltype(&::mosquitto_connack_string) ConnackString;
  decltype(&::mosquitto_connect_async) ConnectAsync;
  decltype(&::mosquitto_reconnect_async) ReconnectAsync;
  decltype(&::mosquitto_disconnect) Disconnect;
  decltype(&::mosquitto_loop) Loop;
  decltype(&::mosquitto_publish) Publish;
  decltype(&::mosquitto_subscribe) Subscribe;
  decltype(&::mosquitto_unsubscribe) Unsubscribe;
};

// Loads the library and initialises it, once for the program's life (it is
// never unloaded: OpenSSL keeps state of its own). nullptr with why when the
// library or one of its entry points is missing; a later call answers the
// same.
const BrokerLibrary* LoadBrokerLibrary(std::string& why);

}  // namespace trelk::line
