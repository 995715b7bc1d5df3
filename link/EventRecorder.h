#pragma once
// Turns what the link sees into the record's events: a valid line into the
// edges it brings (or, first after an open or a silence, into a normal line
// carrying the inputs), a silence or a lost port into one line-state event,
// every output line into an output event. It only writes to the ring: what
// is sent or shown does not depend on it. A steady unit adds nothing.

#include <atomic>
#include <cstdint>

#include "Event.h"
#include "EventRing.h"

namespace trelk {

class EventRecorder {
 public:
  explicit EventRecorder(EventRing& ring) : Ring(ring) {}

  // The port opened: the inputs are unknown again until the next valid line.
  // Link thread only, as are Line, Silent and Lost.
  void Opened();
  // A valid line from the unit.
  void Line(const BitLine& inputs, EventTime at);
  // No valid line for the silence limit while the port is open.
  void Silent(EventTime at);
  // The port failed (Failed) or its device went while open (Down); the same
  // state and cause again adds nothing.
  void Lost(LineState state, FailureCause cause, EventTime at);
  // An output line went to the unit. Any thread.
  void Sent(const BitLine& outputs, OutputSource source, EventTime at);
  // Every event from now on carries this note (Event::Note). Any thread.
  void SetNote(uint8_t note) { Note.store(note); }

 private:
  void AddLine(LineState state, FailureCause cause, const BitLine& bits, EventTime at);

  EventRing& Ring;
  std::atomic<uint8_t> Note{0};
  // Link thread only.
  bool Stated = false;  // a line state was recorded since the start
  LineState State = LineState::Normal;
  FailureCause Cause = FailureCause::None;
  bool InputsKnown = false;
  BitLine Inputs{};
};

}  // namespace trelk
