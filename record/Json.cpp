/*
 * Builds JSON by appending to strings. JsonString escapes and checks text from front to back, and
 * each value added to a JsonObject goes through Key, which puts the comma and the key into Body
 * first. Body holds the members without braces, so an object can still grow after Text() was read.
 * Earlier keys are not looked at: adding a key twice writes it twice.
 */
#include "Json.h"

#include <cstdio>

namespace trelk {

namespace {

constexpr char kReplacement[] = "\\ufffd";

// Length of the valid UTF-8 sequence at s[i], 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF included).
size_t Utf8Length(const std::string& s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t len;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    // E0 with a second byte below A0 would be an overlong form of a code point under U+0800; ED
    // with one above 9F would be a surrogate.
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below, which would otherwise run past a sequence cut off at the end
  // of the text.
  if (i + len > s.size()) return 0;
  if (b(i + 1) < low || b(i + 1) > high) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return len;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t len = Utf8Length(text, i);
      if (len == 0) {
        out += kReplacement;
        // One byte only, so a good character after a bad byte survives: C3 41 gives the
        // replacement and then A.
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
// standard conversion and pointer to std::string is not.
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
