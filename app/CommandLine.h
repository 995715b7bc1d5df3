#pragma once
// What the program's own options ask for. The window takes no options of its
// own; --help and --version answer at once, before the single-instance guard,
// so they work while a copy runs. Everything else is left to the toolkit
// (e.g. -platform offscreen).

#include <cstdio>

namespace trelk {

enum class CommandLineAction { Run, Help, Version };

// The first --help (-h) or --version among the arguments decides; otherwise Run.
CommandLineAction ParseCommandLine(int argc, const char* const* argv);

// "trelk-check <version>" and the usage text, each ending in a newline.
void PrintVersion(std::FILE* to);
void PrintHelp(std::FILE* to);

}  // namespace trelk
