/*
 * Loads libmosquitto at run time and hands out its functions as a table of pointers, so a caller
 * on a machine without the library gets a reason instead of a program that cannot start. The first
 * LoadBrokerLibrary call does the work; its outcome, good or bad, holds for the rest of the
 * process, and later callers share the one table.
 */
#include "BrokerLibrary.h"

#include <dlfcn.h>

#include <mutex>

namespace trelk::line {

namespace {

struct Loaded {
  BrokerLibrary Functions{};
  bool Ok = false;
  std::string Why;
};

// F is deduced from the field, and dlsym knows nothing of signatures: a field declared with the
// wrong type still resolves. why keeps the first missing name only.
template <typename F>
bool Resolve(void* handle, const char* name, F& field, std::string& why) {
  field = reinterpret_cast<F>(::dlsym(handle, name));
  if (field == nullptr && why.empty()) why = std::string("no ") + name + " in " + TRELK_MOSQUITTO_SONAME;
  return field != nullptr;
}

void Load(Loaded& l) {
  // The soname the build linked against before (CMake reads it from the
  // library), so the package's dependency and the loaded library agree.
  void* handle = ::dlopen(TRELK_MOSQUITTO_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Reading dlerror also clears it, so it is called once and kept; a null must not reach the
    // std::string.
    const char* error = ::dlerror();
    l.Why = error != nullptr ? error : "cannot load " TRELK_MOSQUITTO_SONAME;
    return;
  }
  BrokerLibrary& f = l.Functions;
  // &= does not short-circuit as && would: each lookup runs even after one has failed.
  bool ok = true;
  ok &= Resolve(handle, "mosquitto_lib_init", f.LibInit, l.Why);
  ok &= Resolve(handle, "mosquitto_new", f.New, l.Why);
  ok &= Resolve(handle, "mosquitto_destroy", f.Destroy, l.Why);
  ok &= Resolve(handle, "mosquitto_threaded_set", f.ThreadedSet, l.Why);
  ok &= Resolve(handle, "mosquitto_int_option", f.IntOption, l.Why);
  ok &= Resolve(handle, "mosquitto_connect_callback_set", f.ConnectCallbackSet, l.Why);
  ok &= Resolve(handle, "mosquitto_disconnect_callback_set", f.DisconnectCallbackSet, l.Why);
  ok &= Resolve(handle, "mosquitto_publish_callback_set", f.PublishCallbackSet, l.Why);
  ok &= Resolve(handle, "mosquitto_message_callback_set", f.MessageCallbackSet, l.Why);
  ok &= Resolve(handle, "mosquitto_subscribe_callback_set", f.SubscribeCallbackSet, l.Why);
  ok &= Resolve(handle, "mosquitto_log_callback_set", f.LogCallbackSet, l.Why);
  ok &= Resolve(handle, "mosquitto_will_set", f.WillSet, l.Why);
  ok &= Resolve(handle, "mosquitto_username_pw_set", f.UsernamePwSet, l.Why);
  ok &= Resolve(handle, "mosquitto_tls_set", f.TlsSet, l.Why);
  ok &= Resolve(handle, "mosquitto_strerror", f.StrError, l.Why);
  ok &= Resolve(handle, "mosquitto_connack_string", f.ConnackString, l.Why);
  ok &= Resolve(handle, "mosquitto_connect_async", f.ConnectAsync, l.Why);
  ok &= Resolve(handle, "mosquitto_reconnect_async", f.ReconnectAsync, l.Why);
  ok &= Resolve(handle, "mosquitto_disconnect", f.Disconnect, l.Why);
  ok &= Resolve(handle, "mosquitto_loop", f.Loop, l.Why);
  ok &= Resolve(handle, "mosquitto_publish", f.Publish, l.Why);
  ok &= Resolve(handle, "mosquitto_subscribe", f.Subscribe, l.Why);
  ok &= Resolve(handle, "mosquitto_unsubscribe", f.Unsubscribe, l.Why);
  if (!ok) return;  // the handle stays: nothing is gained by closing it
  // The library wants this before its other calls. It runs inside call_once, so no two threads can
  // be in it together.
  f.LibInit();
  l.Ok = true;
}

}  // namespace

const BrokerLibrary* LoadBrokerLibrary(std::string& why) {
  static Loaded loaded;
  static std::once_flag once;
  std::call_once(once, [] { Load(loaded); });
  // Reading loaded without a lock is sound here, since call_once returns only after Load has
  // finished. A failed load is not tried again.
  if (!loaded.Ok) {
    why = loaded.Why;
    return nullptr;
  }
  return &loaded.Functions;
}

}  // namespace trelk::line
