#pragma once
// A command's payload on outputs/set: exactly eight '0'/'1' characters,
// channel 1 first, nothing else (no line end, no spaces). Pure.

#include <string_view>

#include "UnitLine.h"

namespace trelk::line {

bool ParseSetPayload(std::string_view payload, BitLine& bits);

}  // namespace trelk::line
