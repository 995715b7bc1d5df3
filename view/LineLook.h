#pragma once
// The line state as the panel and the hint line show it.

#include <string_view>

#include "Colour.h"

namespace trelk::view {

enum class LineStatus { PortFailure, LinkDown, Normal };

struct StatusLook {
  Colour Panel;
  Colour Font;
  std::string_view Caption;
  std::string_view Hint;
};

// The port is not open: a port failure, whatever else holds; an open port
// whose unit has been silent for the limit: the link is down.
constexpr LineStatus StatusOf(bool portOpen, bool linkDown) {
  if (!portOpen) return LineStatus::PortFailure;
  return linkDown ? LineStatus::LinkDown : LineStatus::Normal;
}

const StatusLook& LookOf(LineStatus status);

}  // namespace trelk::view
