#pragma once
// A long run at full load: the unit sends at the line's full rate, the
// operator's clicks toggle outputs 20 times a second. Checks that memory and
// descriptors stay flat and that no line is lost or garbled either way.

namespace trelk::bench {

// Prints its findings; true when everything held.
bool RunSoak(double minutes);

}  // namespace trelk::bench
