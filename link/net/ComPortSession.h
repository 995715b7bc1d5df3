#pragma once
// The client's side of a Telnet com port session (RFC 2217), pure: what to
// send when connected, how to answer the server's option requests, and
// whether every setting the server acknowledged is the one asked for. The
// port feeds it the decoder's events and sends what it puts in the outbox.

#include <cstddef>
#include <cstdint>

#include "LineSettings.h"
#include "Telnet.h"

namespace trelk::net {

// Bytes for the server, gathered while one event (or the start) is handled.
// Fixed room: the start and the settings take under 100 bytes, an answer 3.
struct Outbox {
  static constexpr size_t kCapacity = 192;
  uint8_t Bytes[kCapacity] = {};
  size_t Size = 0;
  bool Overflow = false;  // never with this client's messages; checked anyway
  void Append(const uint8_t* bytes, size_t count);
  void Clear() { Size = 0; Overflow = false; }
};

// The com port values of a line's settings: false when the line cannot be
// said in RFC 2217 (no baud rate, data bits outside 5..8).
struct ComPortValues {
  uint32_t BaudRate = 0;
  uint8_t DataSize = 0;
  uint8_t Parity = 0;
  uint8_t StopSize = 0;
  uint8_t Control = 0;  // the flow control
};
bool MakeComPortValues(const LineSettings& settings, ComPortValues& out);

class ComPortSession {
 public:
  enum class Outcome : uint8_t {
    Pending,         // acknowledgements still awaited
    Ready,           // every setting acknowledged as asked
    OptionRefused,   // the server will not speak the com port option
    SettingChanged,  // the server acknowledged another value than asked
  };

  explicit ComPortSession(const ComPortValues& wanted) : Wanted(wanted) {}

  // What the client sends right after the connect: its offers and requests
  // for BINARY, SUPPRESS-GO-AHEAD and the com port option.
  void Start(Outbox& out);
  // Takes one decoded event; answers go to out. Data events are not its.
  void Handle(const TelnetEvent& event, Outbox& out);

  Outcome Result() const { return State; }
  // Which setting a SettingChanged outcome is about (kSetBaudRate...).
  uint8_t ChangedSetting() const { return Changed; }
  // True once the server sends in binary mode (no CR NUL to undo).
  bool ServerBinary() const { return Him[kSlotBinary] == Yes; }
  // Modem line acknowledgements seen (ser2net in front of a pty sends none).
  int ModemLineAcks() const { return ModemAcks; }
  // PURGE-DATA acknowledgements seen.
  int PurgeAcks() const { return Purges; }

 private:
  enum Side : uint8_t { No, Yes, WantYes };
  // The options this client speaks, by slot.
  static constexpr int kSlotBinary = 0;
  static constexpr int kSlotGoAhead = 1;
  static constexpr int kSlotComPort = 2;
  static constexpr int kSlots = 3;
  static int SlotOf(uint8_t option);

  void OnOption(uint8_t verb, uint8_t option, Outbox& out);
  void OnComPort(const TelnetEvent& event);
  void SendSettings(Outbox& out);
  void Acknowledged(uint8_t setting, bool same);

  ComPortValues Wanted;
  Side Us[kSlots] = {No, No, No};
  Side Him[kSlots] = {No, No, No};  // the com port option is the client's only
  bool SettingsSent = false;
  uint8_t AckMask = 0;  // bit per setting acknowledged as asked
  uint8_t Changed = 0;
  int ModemAcks = 0;
  int Purges = 0;
  Outcome State = Outcome::Pending;
};

}  // namespace trelk::net
