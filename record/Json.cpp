/*
 * Builds JSON text by appending: each Add writes its key through Key and then its value to the one
 * Body string, so members keep call order and a repeated key appears twice.
 */
#include "Json.h"

#include <cstdio>

#include "Utf8.h"

namespace trelk {

namespace {
// Already escaped, so it is appended as it is; JsonString would double its backslash.
constexpr char kReplacement[] = "\\ufffd";
}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t len = Utf8Length(text, i);
      if (len == 0) {
        out += kReplacement;
        ++i;
      } else {
        out.append(text, i, len);
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  return out + "\"";
}

void JsonObject::Key(const std::string& key) {
  if (!Body.empty()) Body += ",";
  Body += JsonString(key);
  Body += ":";
}

JsonObject& JsonObject::Add(const std::string& key, const std::string& value) {
  Key(key);
  Body += JsonString(value);
  return *this;
}

// Without this overload a string literal would pick the bool one, since pointer to bool is a
// standard conversion and std::string a user-defined one.
JsonObject& JsonObject::Add(const std::string& key, const char* value) {
  return value == nullptr ? AddNull(key) : Add(key, std::string(value));
}

JsonObject& JsonObject::Add(const std::string& key, int64_t value) {
  Key(key);
  Body += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::Add(const std::string& key, bool value) {
  Key(key);
  Body += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::AddNull(const std::string& key) {
  Key(key);
  Body += "null";
  return *this;
}

JsonObject& JsonObject::AddRaw(const std::string& key, const std::string& json) {
  Key(key);
  Body += json;
  return *this;
}

}  // namespace trelk
