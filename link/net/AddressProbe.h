#pragma once
// Whether the servers of the ports file's addresses answer, found on a
// thread of its own so that the window's thread never waits on a network:
// the window asks for a fresh look (Refresh) and shows what is known.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "OpenFailure.h"
#include "Wake.h"

namespace trelk::net {

class AddressProbe {
 public:
  struct Answer {
    bool Known = false;  // false until the first probe of that port ended
    FailureCause Cause = FailureCause::None;  // None: it answers
  };

  AddressProbe();
  ~AddressProbe();  // ends a probe under way at once (the window's close)
  AddressProbe(const AddressProbe&) = delete;
  AddressProbe& operator=(const AddressProbe&) = delete;

  // Never blocks: asks the probe thread to try every mapped COM n again.
  void Refresh();
  // The last answer for COM n.
  Answer Last(int32_t portNo) const;

 private:
  void Run();

  mutable std::mutex Lock;
  std::condition_variable Wanted;
  bool Pending = false;  // guarded by Lock
  bool Stop = false;     // guarded by Lock
  std::map<int32_t, Answer> Answers;  // guarded by Lock
  // Signalled at the end: a connect under way to a server that never takes
  // it ends at once, not after its bound.
  LinkWake Ending;
  std::thread Worker;
};

}  // namespace trelk::net
