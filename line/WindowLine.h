#pragma once
// The window on the line of benches: when the administrator's broker file
// (BrokerConf.h) is there, the window's unit is published as trelk-io serve
// publishes its units, read only: no command is ever taken, and the bench
// says so (allow_set false). Without the file nothing is started.

#include <functional>
#include <memory>
#include <string>

#include "LinePublisher.h"

namespace trelk::line {

// nullptr when there is no broker file, or when it or what it names is
// refused (each problem told through `note`, one line each, "broker.conf:
// ..."). The publisher follows the link's port as the operator picks it.
std::unique_ptr<LinePublisher> JoinLine(TCom& link, int model,
                                        const std::function<void(const std::string&)>& note);

}  // namespace trelk::line
