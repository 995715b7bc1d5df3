#pragma once
// The reason of a failed open in words: Japanese like the rest of the window,
// with the advice that fits, for the window's tooltips and trelk-io's
// standard error; and a short keyword for the journal and JSON.

#include <string>

#include "OpenFailure.h"

namespace trelk {

// One or two sentences, UTF-8: what failed, on which device, what to do.
std::string DescribeFailure(const OpenFailure& failure);

// Said where other users' programs could not be looked at (not root): one
// of theirs may have the port open and leave no mark the tool can see.
std::string UnseenOthersNote();

// Said when no lock file of ours stands for an open port: other programs
// that honour lock files cannot see that it is in use. "" when one does.
std::string NoLockFileNote(const OpenFailure& record);

// "no-device", "alias-gone", "no-uart", "permission", "in-use",
// "not-a-terminal", "settings-refused", "name-not-found", "refused",
// "unreachable", "timed-out", "ports-file", "other"; "" for None.
const char* CauseKeyword(FailureCause cause);

}  // namespace trelk
