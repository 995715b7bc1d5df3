#pragma once
// A long run at full load: the unit sends at the line's full rate, the
// operator's clicks toggle outputs 20 times a second. Checks that memory and
// descriptors stay flat (memory may grow only by the pages the event record
// fills meanwhile, bounded by its capacity, and not at all once it is full)
// and that no line is lost or garbled either way.

namespace trelk::bench {

// Prints its findings; true when everything held.
bool RunSoak(double minutes);

}  // namespace trelk::bench
