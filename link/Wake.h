#pragma once
// What the link thread sleeps on besides the port: a port change or a stop
// signals it. The native object differs by platform; the serial port's wait
// for input takes it as it is.

namespace trelk {

#ifdef _WIN32
using WakeHandle = void*;  // an event object (HANDLE)
#else
using WakeHandle = int;    // an eventfd, readable once signalled
#endif

}  // namespace trelk
