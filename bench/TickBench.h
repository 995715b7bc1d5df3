#pragma once
// The window's own thread with a broker file naming a broker that is away:
// the window made in this process, as trelk-check makes it, with no broker
// file, one naming a broker that is down, and one naming a blackholed broker
// (a listener that never answers). How long making it takes (the line is
// joined there), how late its refresh ticks come while the connection is
// tried, and how long closing it takes (the line let go there).

#include "Rows.h"

namespace trelk::bench {

Rows TickRows(const Plan& plan);

}  // namespace trelk::bench
