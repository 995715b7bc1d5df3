#pragma once
// Files a test or a benchmark reads back or prepares for a child.

#include <string>

namespace trelk::test {

// The whole file, bytes as they are; "" when it cannot be read.
std::string ReadFile(const std::string& path);

// program also reachable as path: a hard link where possible, else a copy;
// executable by its owner. The tool allows one copy per file name and user,
// so copies run side by side each need a name of their own. False when
// neither can be made.
bool LinkProgramAs(const std::string& program, const std::string& path);

}  // namespace trelk::test
