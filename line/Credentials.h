#pragma once
// The broker's user name and password, from a file and never from the
// command line (which every user of the machine can read). The file holds
// the user name on its first line and the password on its second, taken as
// they are (no trimming: a password may start or end with a space). It must
// be a regular file that is ours or root's, with no access for group or
// others (0600, 0400): anything looser is refused, not used.

#include <string>
#include <string_view>

namespace trelk::line {

struct Login {
  std::string User;
  std::string Password;
};

inline constexpr size_t kMaxCredentialsBytes = 4096;

// Pure: why the file's mode and owner refuse it, or nullptr when they do not.
// mode as stat gives it, owner and me as user IDs.
const char* CredentialsModeProblem(unsigned mode, unsigned owner, unsigned me);
// Pure: the two lines (a CR before a line end is dropped).
bool ParseCredentials(std::string_view text, Login& out, std::string& why);
// Opens the file once and checks what was opened (a file swapped between the
// check and the read cannot slip through); false with why.
bool ReadCredentials(const std::string& path, Login& out, std::string& why);

}  // namespace trelk::line
