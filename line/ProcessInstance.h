#pragma once
// What this process alone is among those running now, here and on other
// hosts: its process ID and 64 random bits drawn once per process. A window
// on the line puts it in its client ID, so that two copies of the window
// (which all start on COM1, and may follow any port) never share one.

#include <string>

namespace trelk::line {

const std::string& ProcessInstance();

}  // namespace trelk::line
