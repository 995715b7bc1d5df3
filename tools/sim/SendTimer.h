#pragma once
// When the simulated unit sends on its own: every period from its start, at
// once in a flood, never while silent. A unit that fell behind (a stalled
// thread, a full pty) takes up the beat from now instead of sending the
// missed lines in a burst. Pure: times come in, so it is a table test.

#include <cstdint>

#include "Traffic.h"

namespace trelk::sim {

class SendTimer {
 public:
  // The unit starts (or comes up again) at `nowUs`: its first line is due.
  void Start(int64_t nowUs) {
    DueUs = nowUs;
    LastUs = nowUs;
  }
  // Starting at once, whatever the last send was (a unit plugged in talks).
  void DueNow(int64_t nowUs) { DueUs = nowUs; }
  // A new period counts from the last timed send.
  void PeriodChanged(int64_t periodUs) { DueUs = LastUs + periodUs; }
  // True when the unit sends its timed bytes now; the beat moves on.
  bool Fire(int64_t nowUs, Mode mode, int64_t periodUs);
  // How long the unit may sleep before its next timed send, at most
  // `boundUs`; `sending` is true while earlier bytes still wait to go out.
  int64_t WaitUs(int64_t nowUs, Mode mode, bool sending, int64_t boundUs) const;

 private:
  int64_t DueUs = 0;
  int64_t LastUs = 0;
};

}  // namespace trelk::sim
