// libFuzzer target: any byte stream from a network serial server, fed to the
// Telnet decoder and the com port session the way the port feeds them.
//  - no event holds more than its bound; the answers always fit their box;
//  - what the client answers is only ever option replies (IAC DO/DONT/WILL/
//    WONT) or the settings it was built with, never data;
//  - escaping any data and decoding it again gives the data back;
//  - nothing is read or written outside a buffer (AddressSanitizer).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/ComPortSession.h"
#include "net/Telnet.h"

namespace {

using namespace trelk::net;

void Check(bool ok) {
  if (!ok) std::abort();
}

// An answer is a run of three-byte option replies or com port subnegotiations.
void CheckAnswer(const Outbox& out) {
  Check(!out.Overflow && out.Size <= Outbox::kCapacity);
  size_t i = 0;
  while (i < out.Size) {
    Check(out.Bytes[i] == kIac && i + 1 < out.Size);
    const uint8_t verb = out.Bytes[i + 1];
    if (verb == kSb) {
      Check(i + 3 < out.Size && out.Bytes[i + 2] == kOptComPort);
      size_t j = i + 4;
      while (j + 1 < out.Size && !(out.Bytes[j] == kIac && out.Bytes[j + 1] == kSe)) {
        j += out.Bytes[j] == kIac ? 2 : 1;
      }
      Check(j + 1 < out.Size);
      i = j + 2;
    } else {
      Check(verb == kDo || verb == kDont || verb == kWill || verb == kWont);
      Check(i + 2 < out.Size);
      i += 3;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ComPortValues wanted;
  trelk::LineSettings line = trelk::kUnitLine;
  if (size > 0) line.BaudRate = 300u + data[0] * 1200u;
  Check(MakeComPortValues(line, wanted));
  ComPortSession session(wanted);
  Outbox start;
  session.Start(start);
  CheckAnswer(start);

  TelnetDecoder decoder;
  TelnetEvent event;
  for (size_t i = 0; i < size; ++i) {
    decoder.SetBinary(session.ServerBinary());
    if (!decoder.Step(data[i], event)) continue;
    Check(event.What != TelnetEvent::None);
    Check(event.Length <= kMaxSubnegotiation);
    Outbox out;
    session.Handle(event, out);
    CheckAnswer(out);
  }

  // Round trip: the same bytes as data survive escaping and decoding.
  std::vector<uint8_t> wire(EscapedSize(size));
  const size_t n = EscapeData(data, size, wire.data(), wire.size());
  Check(size == 0 || n >= size);
  TelnetDecoder back;
  back.SetBinary(true);
  std::vector<uint8_t> got;
  for (size_t i = 0; i < n; ++i) {
    if (back.Step(wire[i], event)) {
      Check(event.What == TelnetEvent::Data);
      got.push_back(event.Byte);
    }
  }
  Check(got.size() == size);
  for (size_t i = 0; i < size; ++i) Check(got[i] == data[i]);
  return 0;
}
