/*
 * Negotiates Telnet options and serial settings with a com port server, without doing any I/O
 * itself. Start puts the offers in the outbox; Handle then takes decoded events and routes option
 * verbs to OnOption and com port messages to OnComPort. The server's agreement to the com port
 * option triggers SendSettings, and the acknowledgements that follow move the outcome from Pending
 * to Ready or SettingChanged. Start must come before the first event, since it marks which
 * requests await an answer.
 */
#include "ComPortSession.h"

#include <cstring>

namespace trelk::net {

namespace {

// One bit per setting whose acknowledgement the open waits for.
constexpr uint8_t Bit(uint8_t setting) { return static_cast<uint8_t>(1u << setting); }
constexpr uint8_t kAllAcks =
    Bit(kSetBaudRate) | Bit(kSetDataSize) | Bit(kSetParity) | Bit(kSetStopSize) | Bit(kSetControl);

bool IsFlowValue(uint8_t v) {
  return v == kControlNoFlow || v == kControlXonXoff || v == kControlHardware;
}
bool IsModemLineValue(uint8_t v) {
  return v == kControlDtrOn || v == kControlDtrOff || v == kControlRtsOn || v == kControlRtsOff;
}

void Option(uint8_t verb, uint8_t option, Outbox& out) {
  uint8_t bytes[3];
  out.Append(bytes, EncodeOption(verb, option, bytes, sizeof bytes));
}

void ComPort(uint8_t command, const uint8_t* value, size_t size, Outbox& out) {
  uint8_t bytes[kMaxComPortMessage];
  out.Append(bytes, EncodeComPort(command, value, size, bytes, sizeof bytes));
}

}  // namespace

void Outbox::Append(const uint8_t* bytes, size_t count) {
  // Size never exceeds kCapacity, so the subtraction cannot wrap. A message that does not fit is
  // dropped whole, leaving no half command in the outbox.
  if (count > kCapacity - Size) {
    Overflow = true;
    return;
  }
  std::memcpy(Bytes + Size, bytes, count);
  Size += count;
}

bool MakeComPortValues(const LineSettings& s, ComPortValues& out) {
  // Tested before out is written, so a refusal leaves it as it was.
  if (s.BaudRate == 0 || s.DataBits < 5 || s.DataBits > 8) return false;
  out.BaudRate = s.BaudRate;
  out.DataSize = s.DataBits;
  switch (s.Parity) {
    case kParityOdd: out.Parity = kParityValueOdd; break;
    case kParityEven: out.Parity = kParityValueEven; break;
    case kParityMark: out.Parity = kParityValueMark; break;
    case kParitySpace: out.Parity = kParityValueSpace; break;
    default: out.Parity = kParityValueNone; break;  // checking off
  }
  switch (s.StopBits) {
    case kStopOneAndHalf: out.StopSize = kStopValueOneAndHalf; break;
    case kStopTwo: out.StopSize = kStopValueTwo; break;
    default: out.StopSize = kStopValueOne; break;
  }
  switch (s.Flow) {
    case kFlowRtsCts: out.Control = kControlHardware; break;
    case kFlowXonXoff: out.Control = kControlXonXoff; break;
    default: out.Control = kControlNoFlow; break;
  }
  return true;
}

int ComPortSession::SlotOf(uint8_t option) {
  switch (option) {
    case kOptBinary: return kSlotBinary;
    case kOptSuppressGoAhead: return kSlotGoAhead;
    case kOptComPort: return kSlotComPort;
    default: return -1;
  }
}

void ComPortSession::Start(Outbox& out) {
  Option(kWill, kOptBinary, out);
  Option(kDo, kOptBinary, out);
  Option(kWill, kOptSuppressGoAhead, out);
  Option(kDo, kOptSuppressGoAhead, out);
  Option(kWill, kOptComPort, out);
  // WantYes records a request already sent, so the server's agreement needs no reply. Him stays No
  // for the com port option, which is offered from the client's side only.
  Us[kSlotBinary] = Us[kSlotGoAhead] = Us[kSlotComPort] = WantYes;
  Him[kSlotBinary] = Him[kSlotGoAhead] = WantYes;
}

void ComPortSession::Handle(const TelnetEvent& event, Outbox& out) {
  if (event.What == TelnetEvent::Option) OnOption(event.Verb, event.Opt, out);
  if (event.What == TelnetEvent::Sub && event.Opt == kOptComPort) OnComPort(event);
}

// Each side of an option moves No -> Yes once asked or agreed, and is
// answered only when its state changes, so two peers never loop.
void ComPortSession::OnOption(uint8_t verb, uint8_t option, Outbox& out) {
  const int slot = SlotOf(option);
  const bool ours = verb == kDo || verb == kDont;  // about what the client does
  // The server's side of the com port option means nothing to a client.
  if (slot < 0 || (!ours && slot == kSlotComPort)) {
    // An option this client does not speak is refused; WONT and DONT get no reply, as they already
    // describe how things stand.
    if (verb == kDo) Option(kWont, option, out);
    if (verb == kWill) Option(kDont, option, out);
    return;
  }
  Side& side = ours ? Us[slot] : Him[slot];
  const bool enable = verb == kDo || verb == kWill;
  if (enable) {
    // After Start, a DO for BINARY finds WantYes and just moves it to Yes; a DO that finds the
    // side at No is answered with WILL first.
    if (side == No) Option(ours ? kWill : kDo, option, out);
    side = Yes;
  } else {
    if (side == Yes) Option(ours ? kWont : kDont, option, out);
    side = No;
  }
  if (slot == kSlotComPort && ours) {
    // SettingsSent holds this to one time, even if the server repeats its DO. The refusal below
    // counts only while Pending: a DONT after Ready leaves the outcome alone.
    if (Us[slot] == Yes && !SettingsSent) SendSettings(out);
    if (Us[slot] == No && State == Outcome::Pending) State = Outcome::OptionRefused;
  }
}

void ComPortSession::SendSettings(Outbox& out) {
  SettingsSent = true;
  // Most significant byte first, as RFC 2217 wants: 9600 is 0x2580 and goes out as 0, 0, 0x25,
  // 0x80.
  const uint8_t baud[4] = {static_cast<uint8_t>(Wanted.BaudRate >> 24),
                           static_cast<uint8_t>(Wanted.BaudRate >> 16),
                           static_cast<uint8_t>(Wanted.BaudRate >> 8),
                           static_cast<uint8_t>(Wanted.BaudRate)};
  ComPort(kSetBaudRate, baud, sizeof baud, out);
  ComPort(kSetDataSize, &Wanted.DataSize, 1, out);
  ComPort(kSetParity, &Wanted.Parity, 1, out);
  ComPort(kSetStopSize, &Wanted.StopSize, 1, out);
  ComPort(kSetControl, &Wanted.Control, 1, out);
}

void ComPortSession::OnComPort(const TelnetEvent& event) {
  if (event.Length < 1 || event.Truncated) return;
  const uint8_t command = event.Payload[0];
  if (command <= kServerOffset) return;  // a client's command: not for us
  const uint8_t setting = static_cast<uint8_t>(command - kServerOffset);
  const uint8_t* value = event.Payload + 1;
  const size_t size = event.Length - 1u;
  switch (setting) {
    case kSetBaudRate:
      // An answer of the wrong size is ignored rather than taken as a refusal: the setting stays
      // unacknowledged and the outcome Pending.
      if (size != 4) return;
      Acknowledged(setting, ((uint32_t{value[0]} << 24) | (uint32_t{value[1]} << 16) |
                             (uint32_t{value[2]} << 8) | value[3]) == Wanted.BaudRate);
      return;
    case kSetDataSize:
      if (size == 1) Acknowledged(setting, value[0] == Wanted.DataSize);
      return;
    case kSetParity:
      if (size == 1) Acknowledged(setting, value[0] == Wanted.Parity);
      return;
    case kSetStopSize:
      if (size == 1) Acknowledged(setting, value[0] == Wanted.StopSize);
      return;
    case kSetControl:
      if (size != 1) return;
      // The same command answers for flow control and for DTR and RTS. The two are told apart here
      // because a modem line value compared with Wanted.Control would differ and end a pending
      // open as SettingChanged.
      if (IsModemLineValue(value[0])) ++ModemAcks;
      if (IsFlowValue(value[0])) Acknowledged(setting, value[0] == Wanted.Control);
      return;
    case kPurgeData:
      ++Purges;
      return;
    default:
      return;  // line and modem state notifications, flow: nothing to check
  }
}

void ComPortSession::Acknowledged(uint8_t setting, bool same) {
  // Only answers to what was asked count, and only until the outcome is known.
  if (!SettingsSent || State != Outcome::Pending) return;
  if (!same) {
    State = Outcome::SettingChanged;
    Changed = setting;
    return;
  }
  // Setting a bit twice changes nothing, so repeated acknowledgements do not count double and
  // their order does not matter; Ready needs all five bits.
  AckMask = static_cast<uint8_t>(AckMask | Bit(setting));
  if (AckMask == kAllAcks) State = Outcome::Ready;
}

}  // namespace trelk::net
