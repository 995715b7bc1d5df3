#pragma once
// UTF-8 as the record's text formats need it: a file declared UTF-8 stays
// valid UTF-8 whatever a device path or a computer name holds.

#include <cstddef>
#include <string>

namespace trelk {

// U+FFFD, what a byte that starts no valid sequence becomes.
inline constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at text[i] (1 for ASCII), 0 when the
// byte there starts none: overlong forms, surrogates and code points above
// U+10FFFF are not valid either.
size_t Utf8Length(const std::string& text, size_t i);

}  // namespace trelk
