#pragma once
// TCom: the link to the I/O unit. Owns the serial port, opens it on its own
// thread, sends the wanted outputs, gathers the unit's input lines and answers
// the window's queries. The window polls; the link never calls the window.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Clock.h"
#include "DeviceWatch.h"
#include "EventRecorder.h"
#include "EventRing.h"
#include "HolderWatch.h"
#include "LineReader.h"
#include "LineSettings.h"
#include "OpenFailure.h"
#include "PortNaming.h"
#include "RsCom.h"
#include "ThreadBase.h"
#include "UnitLine.h"
#include "Wake.h"

namespace trelk {

constexpr int kPassSleepMs = 1;
// Without a whole inotify watch (and on Windows), a missing device is looked
// for this often.
constexpr int kDeviceRetryMs = 250;
// A network server that is down is tried again after kDeviceRetryMs, then
// less often, up to this: still back well within a second of the server
// answering, at half the connects while it stays down.
constexpr int kNetRetryMaxMs = 500;
// udev may make the alias a moment before it gives the node its group and
// mode: a refused permission just after a device appeared is tried again,
// every kDeviceRetryMs, for this long before the link waits for a pick.
constexpr int kUdevSettleMs = 2000;
// With RetryRefusals (trelk-io serve, which has no operator to pick the port
// again), a refusal that would wait for a pick is tried again after this,
// doubling up to kRefusedRetryMaxMs: a group added or a setting mended is
// taken within a few seconds, at one open attempt per few seconds meanwhile.
constexpr int kRefusedRetryFirstMs = 500;
constexpr int kRefusedRetryMaxMs = 4000;

// Link states. While the unit's device is gone after an open (unplugged),
// the state stays kStateOpen: the silence limit shows the link down, and the
// link reopens the port by itself once the device is back.
constexpr int32_t kStateReopen = 0;
constexpr int32_t kStateOpen = 1;
constexpr int32_t kStateFailed = 99;

// The notes of the port a link keeps for the record's readers: a reader
// behind by more changes of the port or of its open's reason than this
// finds the oldest gone. An older note with a reason holds a copy of its
// record (OpenFailure, some 13 KB with its paths); the latest one, and a
// port that fails the same way all along, hold none.
constexpr int kLinkNotes = 4;

class TCom final : public TThread {
 public:
  TCom(bool createSuspended, int32_t portNo, const MonotonicClock& clock = SteadyClock());
  // The unit named by its path or network address (trelk-io --device)
  // instead of a COM number: the same open, reasons and reopening.
  TCom(bool createSuspended, const std::string& device,
       const MonotonicClock& clock = SteadyClock());
  // Stops the thread (bounded by one read time-out), closes the port.
  ~TCom() override;
  // Stops the thread and closes the port once the lines written have gone
  // (at most one line's time), for an owner whose last line leaves the
  // outputs off (the Python module). The destructor then has nothing to close.
  void StopAfterSent();

  // Window operations, called on the window's thread.
  bool IsPortOpen() const;
  bool IsLinkDown() const;
  bool GetDi(int n) const;
  bool GetDo(int n) const;
  void SetDo(int n, bool on);
  // All eight outputs in one line, recorded as sent by `source` (a command
  // from the line of benches). False when the port is not open or the line
  // did not go.
  bool SetOutputs(const BitLine& bits, OutputSource source);
  // What became of a line handed to CarryOutputs or Finish.
  enum class OutputResult {
    Sent,      // written, and it left within the wait
    NotOpen,   // the port is not open (or the link was finished): nothing written
    TimedOut,  // the line took it not, or not all, within its time-out
    Failed,    // the write failed (the device went, the connection closed)
  };
  // For a writer that must never queue lines faster than the line carries
  // them (serve's commands, one thread per unit): the line, recorded as sent
  // by `source`, then a wait until it has left, at most leftWithinMs. Only
  // while the port is open and the link not finished.
  OutputResult CarryOutputs(const BitLine& bits, OutputSource source, uint32_t leftWithinMs);
  // Ends the link for good: no output line is written after it but `last`
  // (when given), the link thread stops, then `last` goes as the port's
  // last line and the port closes once it has left, waiting at most
  // leftWithinMs (a close drops what has not left). Sent when `last` is
  // null. The stop path of a program that must leave the outputs off.
  OutputResult Finish(const BitLine* last, uint32_t leftWithinMs);
  void ChangePort(int32_t portNo);
  // From now on a refused open (permission, settings, a server's refusal,
  // a bad ports file...) is tried again by itself with a back-off instead of
  // waiting for ChangePort. The window never calls it: its operator picks.
  void RetryRefusals();
  // Why the last open failed (Step None after a successful one): meaningful
  // while the state is kStateFailed, and while the link waits for its
  // unplugged unit to come back.
  OpenFailure LastFailure() const;
  // What the link said of the port when an event with this note came: its
  // COM n and the reason of the open before it (a Step None record when
  // it succeeded). False once the note is too old to be held: the link
  // keeps the last kLinkNotes that differed.
  bool NoteOf(uint8_t note, int32_t& port, OpenFailure* failure = nullptr) const;
  // What the unit and the link did: input edges, output lines, line states.
  // Readers copy from it on their own thread; the link only adds.
  const EventRing& Events() const { return Ring; }

  // For tests and diagnostics.
  int32_t CurrentState() const { return State.load(); }
  int32_t CurrentPort() const { return PortNo.load(); }

 protected:
  void LinkLoop() override;

 private:
  TCom(bool createSuspended, int32_t portNo, const std::string& device,
       const MonotonicClock& clock);
  void OpenStep();
  // The port the link is to open now and the request that asked for it.
  struct PortRequest {
    uint64_t Request;
    int32_t Port;
  };
  PortRequest PendingRequest();
  // Resolves `port` (once: the attempt opens what it saw, kept in Tried)
  // and opens it.
  bool TryOpen(uint64_t request, int32_t port);
  void ReadStep();
  void WaitForChange();
  void WaitForDevice();
  void WaitForHolder();
  void WaitToRetry();
  void ClosePort();
  bool SendOutputs(OutputSource source = OutputSource::Click);
  // Sends the stored outputs now when the port is open, else leaves them to
  // the end of the open under way. True when this call sent them.
  bool SendNowOrAtOpen(OutputSource source);
  // The output line, in one write; recorded as sent when it went.
  Result<void> WriteOutputLine(OutputSource source);
  static bool InRange(int n) { return n >= 0 && n < kBitCount; }

  std::unique_ptr<CCRsCom> RsCom;
  const std::string Device;  // "" : COM PortNo
  std::atomic<int32_t> PortNo;
  std::array<std::atomic<char>, kBitCount> DiBits;
  std::array<std::atomic<char>, kBitCount> DoBits;
  std::atomic<int32_t> State;
  std::atomic<int64_t> LastRxTime;  // ms on Clock
  // Writes from the window's thread against a close on the link thread: the
  // window writes only while PortUsable, counted in WritersInFlight; the
  // link clears PortUsable and waits for the count to drop before it closes.
  // A write on a failed port returns at once, so that wait is short, and no
  // lock is held across it.
  std::atomic<bool> PortUsable{false};
  std::atomic<int> WritersInFlight{0};
  // Outputs set while the state was not open, not sent yet: the open's end
  // sends them, unless the setter saw the state turn open and took the flag.
  std::atomic<bool> OutputsUnsent{false};
  std::atomic<bool> RetryRefused{false};
  std::atomic<bool> Finished{false};  // Finish began: no writer but its own

  EventRing Ring;
  EventRecorder Recorder{Ring};

  // Link thread only.
  // The unit's lines and the silence on Clock, as LastRxTime: the record's
  // down event.
  LineReader Reader;
  bool AwaitingDevice = false;  // reopen by itself once the device appears
  int64_t SettleUntil = 0;      // kUdevSettleMs window, ms on the steady clock; 0 none
  int NetRetryMs = kDeviceRetryMs;  // the next wait for a network server that is down
  int RefusedRetryMs = kRefusedRetryFirstMs;  // the next wait before a refused port is retried
  DeviceWatch Watch;
  bool AwaitingHolder = false;  // refused as in use: open by itself once free
  HolderWatch Holder;
  PortResolution Tried;  // what the last open attempt resolved its port to

  const MonotonicClock& Clock;
  // Hands a port change over to the link thread without losing one that
  // arrives while an open is being finished. Never held across port I/O.
  std::mutex StateLock;
  uint64_t PortRequests = 0;  // guarded by StateLock
  // Signalled when a port change or a stop wants the link thread out of a
  // wait: for the unit's next byte, a device, or a port change after a
  // failed open.
  LinkWake Wake;
  // Signalled by a stop or a pick alone: ends a network open's waits (its
  // connect, its negotiation), which no other wake-up (RetryRefusals) may
  // cut short, since that open would then begin again.
  LinkWake OpenStop;
  // The reason of the last open, copied out for the window. A short lock:
  // the record is a few kilobytes, the copy a memcpy.
  mutable std::mutex FailureLock;
  OpenFailure Failure;  // guarded by FailureLock
  // The record's notes (Event::Note), the latest numbered NoteNow; each
  // kept in slot number % kLinkNotes. The latest one's reason is Failure
  // itself; an older one that has a reason keeps a copy, made when a newer
  // note came: a port that fails the same way all along costs no copy.
  // Guarded by FailureLock.
  struct Note {
    uint8_t Number = 0;
    int32_t Port = 0;
    bool Says = false;  // a reason to tell (else a record that says nothing)
    std::unique_ptr<OpenFailure> Kept;  // while not the latest, when Says
  };
  std::array<Note, kLinkNotes> Notes;
  uint8_t NoteNow = 0;
  // The open's end, FailureLock held, before Failure takes `failure`: a
  // new note when the port or what its reason says changed.
  void TakeNote(int32_t port, const OpenFailure& failure);
};

}  // namespace trelk
