#pragma once
// Hand-written JSON for trelk-io's --json output: one flat or nested object
// per call, keys in the order they were added.

#include <cstdint>
#include <string>

namespace trelk {

// A JSON string literal, quotes included. Control characters become \uXXXX
// (or their short forms); bytes that are not valid UTF-8 become U+FFFD, so
// the output is valid JSON whatever a device path or a command name holds.
std::string JsonString(const std::string& text);

class JsonObject {
 public:
  JsonObject& Add(const std::string& key, const std::string& value);
  JsonObject& Add(const std::string& key, const char* value);
  JsonObject& Add(const std::string& key, int64_t value);
  JsonObject& Add(const std::string& key, int value) { return Add(key, int64_t{value}); }
  JsonObject& Add(const std::string& key, bool value);
  JsonObject& AddNull(const std::string& key);
  // value must already be JSON (an object or an array built here).
  JsonObject& AddRaw(const std::string& key, const std::string& json);

  std::string Text() const { return "{" + Body + "}"; }

 private:
  void Key(const std::string& key);
  std::string Body;
};

// "[a,b,...]" from JSON values.
template <typename Range>
std::string JsonArray(const Range& values) {
  std::string out = "[";
  bool first = true;
  for (const auto& v : values) {
    if (!first) out += ",";
    out += v;
    first = false;
  }
  return out + "]";
}

}  // namespace trelk
