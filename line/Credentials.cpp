/*
 * Cuts the user name, then the password, off the front of the text; the caller's login changes
 * only on success.
 */
#include "Credentials.h"

namespace trelk::line {

bool ParseCredentials(std::string_view text, Login& out, std::string& why) {
  const auto takeLine = [&text](std::string& into) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // With no newline left the text becomes empty, so a missing second line gives an empty
    // password, which is accepted.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    into = std::string(line);
  };
  Login login;
  takeLine(login.User);
  takeLine(login.Password);
  if (login.User.empty()) {
    why = "has no user name on its first line";
    return false;
  }
  // libmosquitto takes C strings, which would end at the NUL.
  if (login.User.find('\0') != std::string::npos || login.Password.find('\0') != std::string::npos) {
    why = "holds a NUL byte";
    return false;
  }
  out = login;
  return true;
}

}  // namespace trelk::line
