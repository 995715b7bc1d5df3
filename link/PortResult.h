#pragma once
// One result for every call of the port (Port.h, CCRsCom) and its open:
// the value asked for, or the reason it did not come, with the system's
// error number inside. Errors are results here, never exceptions.

#include <cstdint>
#include <utility>
#include <variant>

namespace trelk {

// How a call of an open port fell short of what was asked.
enum class IoEnd : uint8_t {
  TimedOut,  // its time-out passed first: not all came, or the line did not take it all
  Woken,     // the wake object ended a wait
  Failed,    // hung up or failed: the device has gone, only a new open brings it back
  Closed,    // the port is not open
  Invalid,   // the call asked for nothing that can be done (a negative count, no buffer)
};

// Why a call of the port fell short: how, and errno's value on every
// backend (EIO: hung up or gone; ETIMEDOUT: the time-out; EPIPE: a network
// port's connection closed; EBADF: not open; 0: a hang-up without an error).
struct IoFault {
  IoEnd End = IoEnd::Failed;
  int Errno = 0;
};

// The reason of a failed call, to be turned into its Result.
template <class Reason>
struct Faulted {
  Reason Why;
};

template <class Reason>
Faulted<Reason> Fail(Reason why) {
  return {std::move(why)};
}

inline Faulted<IoFault> FailIo(IoEnd end, int err) { return {IoFault{end, err}}; }

// The value, or the reason there is none.
template <class T, class Reason = IoFault>
class [[nodiscard]] Result {
 public:
  Result(T value) : Held(std::in_place_index<0>, std::move(value)) {}
  Result(Faulted<Reason> failed) : Held(std::in_place_index<1>, std::move(failed.Why)) {}

  bool Ok() const { return Held.index() == 0; }
  explicit operator bool() const { return Ok(); }
  // Only when Ok.
  T& Value() { return std::get<0>(Held); }
  const T& Value() const { return std::get<0>(Held); }
  // Only when not Ok.
  const Reason& Error() const { return std::get<1>(Held); }
  Reason& Error() { return std::get<1>(Held); }

 private:
  std::variant<T, Reason> Held;
};

// Done, or the reason not.
template <class Reason>
class [[nodiscard]] Result<void, Reason> {
 public:
  Result() = default;
  Result(Faulted<Reason> failed) : Why(std::move(failed.Why)), Failed(true) {}

  bool Ok() const { return !Failed; }
  explicit operator bool() const { return Ok(); }
  // Only when not Ok.
  const Reason& Error() const { return Why; }

 private:
  Reason Why{};
  bool Failed = false;
};

// Whether `result` failed with `end`.
template <class T>
bool EndedBy(const Result<T>& result, IoEnd end) {
  return !result.Ok() && result.Error().End == end;
}

}  // namespace trelk
