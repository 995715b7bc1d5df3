/*
 * A worker thread sleeps until Refresh sets Pending, then probes the mapped ports one after
 * another and stores each result as it comes, so Last may mix answers from two rounds.
 */
#include "net/AddressProbe.h"

#include "net/NetPort.h"
#include "net/PortsFile.h"

namespace trelk::net {

// Worker is declared last, so the lock, flags and map exist before Run uses them.
AddressProbe::AddressProbe() : Worker([this] { Run(); }) {}

AddressProbe::~AddressProbe() {
  {
    std::lock_guard lock(Lock);
    Stop = true;
  }
  // Stop is already set, so a probe this cuts short stores no answer.
  Ending.Signal();
  Wanted.notify_all();
  Worker.join();
}

void AddressProbe::Refresh() {
  {
    std::lock_guard lock(Lock);
    Pending = true;
  }
  Wanted.notify_all();
}

AddressProbe::Answer AddressProbe::Last(int32_t portNo) const {
  std::lock_guard lock(Lock);
  const auto it = Answers.find(portNo);
  return it == Answers.end() ? Answer{} : it->second;
}

void AddressProbe::Run() {
  for (;;) {
    {
      std::unique_lock lock(Lock);
      Wanted.wait(lock, [&] { return Pending || Stop; });
      if (Stop) return;
      // Cleared before the probes: any number of Refresh calls during a round lead to one more
      // round.
      Pending = false;
    }
    // The connects run without the lock: a reader never waits for one.
    for (const PortMapping& m : PortMappings()) {
      const FailureCause cause =
          ProbeAddress(m.Parsed, Ending.Valid() ? Ending.Native() : kNoWakeHandle);
      std::lock_guard lock(Lock);
      if (Stop) return;  // cut short: no answer
      Answers[m.Port] = Answer{true, cause};
    }
  }
}

}  // namespace trelk::net
