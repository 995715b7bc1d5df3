// The Telnet decoder, the escaping and the com port session, byte by byte,
// and the port addresses, as tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cerrno>

#include "net/ComPortSession.h"
#include "net/NetPort.h"
#include "net/Socket.h"
#include "net/PortAddress.h"
#include "net/Telnet.h"

namespace trelk::net {
namespace {

using Bytes = std::vector<uint8_t>;

// What the decoder makes of a stream: data bytes as they are, every other
// event as a bracketed word, so a table row reads as one string.
std::string Decode(const Bytes& in, bool binary = true) {
  // A new decoder for each call, so a sequence left unfinished by one row cannot leak into the
  // next.
  TelnetDecoder d;
  d.SetBinary(binary);
  std::string out;
  TelnetEvent e;
  for (uint8_t b : in) {
    // Step returns false while a sequence is incomplete: in IAC WILL 3 the first two bytes give
    // nothing and the third completes the option event.
    if (!d.Step(b, e)) continue;
    switch (e.What) {
      case TelnetEvent::Data: out += static_cast<char>(e.Byte); break;
      // Verbs and options are printed as decimal numbers, so IAC WILL 3 reads "[251 3]" in the
      // table.
      case TelnetEvent::Option:
        out += '[';
        out += std::to_string(e.Verb);
        out += ' ';
        out += std::to_string(e.Opt);
        out += ']';
        break;
      case TelnetEvent::Sub: {
        out += "[sb ";
        out += std::to_string(e.Opt);
        // Payload starts after the option number and has its doubled IACs already reduced to one,
        // so 0 0 IAC IAC 0x80 prints as 0 0 255 128.
        for (int i = 0; i < e.Length; ++i) {
          out += ' ';
          out += std::to_string(e.Payload[i]);
        }
        if (e.Truncated) out += " cut";
        out += ']';
        break;
      }
      case TelnetEvent::Command:
        out += "[cmd ";
        out += std::to_string(e.Verb);
        out += ']';
        break;
      // Not expected by any row; if Step reports an event without filling in its kind, this word
      // makes the comparison fail.
      case TelnetEvent::None: out += "[none?]"; break;
    }
  }
  return out;
}

struct DecodeCase {
  const char* name;
  Bytes in;
  std::string want;
  // On unless a row turns it off. The rows that do are about the byte after a CR, where a NUL is
  // dropped outside binary mode and kept in it.
  bool binary = true;
};

TEST(TelnetDecoder, Table) {
  // Some expected strings are split, as in "a\xff" "b", because a hex escape would otherwise
  // swallow the following b. The one holding a NUL gives its length, or it would end there. A
  // subnegotiation broken off by another command is dropped whole: after 44 1 2 and then IAC WILL
  // 0, only "[251 0]" and the data byte remain.
  const std::vector<DecodeCase> cases = {
      {"plain line", {'0', '1', '\r', '\n'}, "01\r\n"},
      {"IAC IAC is one data byte 255", {'a', kIac, kIac, 'b'}, "a\xff" "b"},
      {"options", {kIac, kWill, 3, kIac, kDo, 44, 'x'}, "[251 3][253 44]x"},
      {"ser2net's opening",
       {kIac, kWill, 3, kIac, kDont, 1, kIac, kSb, 44, 107, 0, kIac, kSe},
       "[251 3][254 1][sb 44 107 0]"},
      {"baud rate ack", {kIac, kSb, 44, 101, 0, 0, 0x25, 0x80, kIac, kSe}, "[sb 44 101 0 0 37 128]"},
      {"IAC IAC inside a subnegotiation",
       {kIac, kSb, 44, 101, 0, 0, kIac, kIac, 0x80, kIac, kSe},
       "[sb 44 101 0 0 255 128]"},
      {"NOP and GA are commands", {kIac, 241, 'a', kIac, 249}, "[cmd 241]a[cmd 249]"},
      {"a stray SE is a command", {kIac, kSe, 'z'}, "[cmd 240]z"},
      {"command inside a subnegotiation ends it",
       {kIac, kSb, 44, 1, 2, kIac, kWill, 0, 'q'},
       "[251 0]q"},
      {"empty subnegotiation", {kIac, kSb, 44, kIac, kSe}, "[sb 44]"},
      {"split at every byte still whole", {kIac}, ""},
      {"CR NUL outside binary is CR", {'a', '\r', 0, 'b'}, "a\rb", false},
      {"CR LF outside binary kept", {'\r', '\n'}, "\r\n", false},
      {"CR NUL in binary keeps the NUL", {'\r', 0}, std::string("\r\0", 2), true},
      {"CR IAC IAC outside binary", {'\r', kIac, kIac}, "\r\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.in, c.binary), c.want) << c.name;
}

TEST(TelnetDecoder, OverlongSubnegotiationIsCutNotOverrun) {
  Bytes in = {kIac, kSb, 44};
  // The values stay within 0 to 249, so none equals IAC (255) and the payload needs no doubling
  // and cannot end early.
  for (int i = 0; i < 1000; ++i) in.push_back(static_cast<uint8_t>(i % 250));
  in.push_back(kIac);
  in.push_back(kSe);
  // A data byte behind the end mark, to show that the decoder finds its way back to plain data
  // after cutting.
  in.push_back('k');
  TelnetDecoder d;
  TelnetEvent e;
  int subs = 0;
  std::string data;
  for (uint8_t b : in) {
    if (!d.Step(b, e)) continue;
    if (e.What == TelnetEvent::Sub) {
      ++subs;
      EXPECT_TRUE(e.Truncated);
      // The length stops at the limit; the extra bytes are read and dropped until IAC SE, and a
      // single event is reported for the lot.
      EXPECT_EQ(e.Length, kMaxSubnegotiation);
    }
    if (e.What == TelnetEvent::Data) data += static_cast<char>(e.Byte);
  }
  EXPECT_EQ(subs, 1);
  EXPECT_EQ(data, "k");
}

TEST(TelnetEncode, EscapesIacAndRefusesWhatDoesNotFit) {
  // Five bytes, three of them IAC. Each IAC is doubled, so the escaped form takes 5 + 3 = 8 bytes.
  const Bytes data = {'1', kIac, '0', kIac, kIac};
  uint8_t out[16];
  const size_t n = EscapeData(data.data(), data.size(), out, sizeof out);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{'1', kIac, kIac, '0', kIac, kIac, kIac, kIac}));
  // Escaped data decodes back to itself.
  EXPECT_EQ(Decode(Bytes(out, out + n)), std::string("1\xff" "0\xff\xff"));
  // Room for 7 where 8 are needed gives 0 and not a shortened count, so a caller can tell a
  // refusal from a partial write.
  EXPECT_EQ(EscapeData(data.data(), data.size(), out, 7), 0u);

  uint8_t msg[kMaxComPortMessage];
  // Most significant byte first: 0x0000FF80 is 65408, picked because one of its bytes is an IAC
  // that must be doubled inside the message.
  const uint8_t baud[4] = {0, 0, kIac, 0x80};
  const size_t m = EncodeComPort(kSetBaudRate, baud, 4, msg, sizeof msg);
  EXPECT_EQ(Bytes(msg, msg + m),
            (Bytes{kIac, kSb, 44, 1, 0, 0, kIac, kIac, 0x80, kIac, kSe}));
  // The full message above is 11 bytes: four of header, five of value after doubling and two of
  // ending. Five is too small, so nothing is encoded.
  EXPECT_EQ(EncodeComPort(kSetBaudRate, baud, 4, msg, 5), 0u);
}

TEST(ComPortValues, FromLineSettings) {
  ComPortValues v;
  ASSERT_TRUE(MakeComPortValues(kUnitLine, v));
  EXPECT_EQ(v.BaudRate, 9600u);
  EXPECT_EQ(v.DataSize, 8);
  EXPECT_EQ(v.Parity, kParityValueNone);
  EXPECT_EQ(v.StopSize, kStopValueOne);
  EXPECT_EQ(v.Control, kControlNoFlow);

  struct Row {
    LineSettings in;
    bool ok;
    uint8_t parity, stop, control;
  };
  // The zeros in the refused rows are fillers and are not compared. Flow 7 is unknown and becomes
  // no flow control, the same choice MakeTermios makes for a local port.
  const Row rows[] = {
      {{19200, 7, kParityEven, kStopTwo, kFlowRtsCts}, true, kParityValueEven, kStopValueTwo,
       kControlHardware},
      {{9600, 5, kParityOdd, kStopOneAndHalf, kFlowXonXoff}, true, kParityValueOdd,
       kStopValueOneAndHalf, kControlXonXoff},
      {{9600, 8, kParityMark, kStopOne, 7}, true, kParityValueMark, kStopValueOne, kControlNoFlow},
      {{9600, 8, kParitySpace, kStopOne, 0}, true, kParityValueSpace, kStopValueOne,
       kControlNoFlow},
      {{0, 8, 0, 0, 0}, false, 0, 0, 0},
      {{9600, 4, 0, 0, 0}, false, 0, 0, 0},
      {{9600, 9, 0, 0, 0}, false, 0, 0, 0},
  };
  for (const auto& r : rows) {
    ComPortValues got;
    ASSERT_EQ(MakeComPortValues(r.in, got), r.ok);
    // A refused setting leaves no values worth comparing.
    if (!r.ok) continue;
    EXPECT_EQ(got.Parity, r.parity);
    EXPECT_EQ(got.StopSize, r.stop);
    EXPECT_EQ(got.Control, r.control);
  }
}

// A session driven by what a server sends; what the client answers is kept.
struct Drive {
  // Must stay declared before session: members are built in declaration order, and session is
  // constructed from this one.
  ComPortValues wanted;
  ComPortSession session;
  TelnetDecoder decoder;
  // What Start wrote, kept apart from the answers that Feed returns later.
  Bytes sent;

  Drive() : wanted(Unit()), session(wanted) {
    Outbox out;
    session.Start(out);
    sent.assign(out.Bytes, out.Bytes + out.Size);
  }
  static ComPortValues Unit() {
    // The result is not checked here; the FromLineSettings test asserts that kUnitLine can be
    // converted.
    ComPortValues v;
    MakeComPortValues(kUnitLine, v);
    return v;
  }
  // Plays server bytes through the decoder into the session and returns the client's answers in
  // order. Decoder and session keep their state between calls, so a test can feed a conversation
  // in pieces.
  Bytes Feed(const Bytes& in) {
    Bytes answer;
    TelnetEvent e;
    for (uint8_t b : in) {
      if (!decoder.Step(b, e)) continue;
      // A fresh outbox for each event, so its size covers that event's answer alone and the
      // overflow check applies to one answer at a time.
      Outbox out;
      session.Handle(e, out);
      EXPECT_FALSE(out.Overflow);
      answer.insert(answer.end(), out.Bytes, out.Bytes + out.Size);
    }
    return answer;
  }
};

// Builds the server's reply to a setting. The server uses the client's command number plus
// kServerOffset, so the reply to baud rate, command 1, carries 101.
Bytes Ack(uint8_t setting, Bytes value) {
  Bytes b = {kIac, kSb, kOptComPort, static_cast<uint8_t>(setting + kServerOffset)};
  for (uint8_t v : value) {
    b.push_back(v);
    // A value byte equal to IAC is doubled, or the decoder would take it for the start of a
    // command. The modem state 0xff used below depends on this.
    if (v == kIac) b.push_back(kIac);
  }
  b.push_back(kIac);
  b.push_back(kSe);
  return b;
}
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// Replies that match kUnitLine: 0x2580 is 9600 baud, then 8 data bits and the value 1 for no
// parity, one stop bit and no flow control.
const Bytes kGoodAcks = Join({Ack(kSetBaudRate, {0, 0, 0x25, 0x80}), Ack(kSetDataSize, {8}),
                             Ack(kSetParity, {1}), Ack(kSetStopSize, {1}),
                             Ack(kSetControl, {1})});
const Bytes kDoComPort = {kIac, kDo, kOptComPort};

TEST(ComPortSession, StartOffersAndAsks) {
  Drive d;
  // The client offers and requests options 0 and 3, but only offers 44. No setting is sent yet,
  // since the server has not agreed to the com port option.
  EXPECT_EQ(d.sent, (Bytes{kIac, kWill, 0, kIac, kDo, 0, kIac, kWill, 3, kIac, kDo, 3, kIac,
                           kWill, 44}));
}

TEST(ComPortSession, SettingsGoOutOnceTheServerAgreesAndAllAcksMakeItReady) {
  Drive d;
  const Bytes settings = d.Feed(kDoComPort);
  // One message per setting, in the order baud rate, data size, parity, stop size, control. The DO
  // alone triggers them; no further call is needed.
  EXPECT_EQ(settings, Join({{kIac, kSb, 44, 1, 0, 0, 0x25, 0x80, kIac, kSe},
                            {kIac, kSb, 44, 2, 8, kIac, kSe},
                            {kIac, kSb, 44, 3, 1, kIac, kSe},
                            {kIac, kSb, 44, 4, 1, kIac, kSe},
                            {kIac, kSb, 44, 5, 1, kIac, kSe}}));
  // A repeated DO changes nothing and sends nothing.
  EXPECT_TRUE(d.Feed(kDoComPort).empty());
  // Notifications in between are ignored safely.
  EXPECT_TRUE(d.Feed(Ack(kNotifyModemState, {0xff})).empty());
  EXPECT_TRUE(d.Feed(Ack(kNotifyLineState, {0x60})).empty());
  // The settings have gone out, but without their replies the port is not ready; the notifications
  // did not count as any.
  EXPECT_EQ(d.session.Result(), ComPortSession::Outcome::Pending);
  EXPECT_TRUE(d.Feed(kGoodAcks).empty());
  EXPECT_EQ(d.session.Result(), ComPortSession::Outcome::Ready);
  // The reply for flow control uses the same command as RTS and DTR, yet it is not counted as a
  // modem line reply.
  EXPECT_EQ(d.session.ModemLineAcks(), 0);
}

TEST(ComPortSession, AcksBeforeTheSettingsWentOutDoNotCount) {
  Drive d;
  // These replies would be right in content, but they answer nothing yet, so the session must not
  // take them as confirmation.
  d.Feed(kGoodAcks);
  EXPECT_EQ(d.session.Result(), ComPortSession::Outcome::Pending);
}

TEST(ComPortSession, ModemLineAcksAreNotRequired) {
  Drive d;
  d.Feed(kDoComPort);
  // RTS and DTR replies share kSetControl with flow control and are told apart by value. They are
  // counted, but neither confirm the flow setting nor count as a wrong one.
  d.Feed(Ack(kSetControl, {kControlRtsOn}));
  d.Feed(Ack(kSetControl, {kControlDtrOn}));
  EXPECT_EQ(d.session.Result(), ComPortSession::Outcome::Pending);
  EXPECT_EQ(d.session.ModemLineAcks(), 2);
  d.Feed(kGoodAcks);
  EXPECT_EQ(d.session.Result(), ComPortSession::Outcome::Ready);
}

TEST(ComPortSession, AnotherValueIsRefusedNamingTheSetting) {
  struct Row {
    Bytes ack;
    uint8_t setting;
  };
  // Every reply is well formed but carries a value other than the requested one; 0x4b00, for
  // instance, is 19200 where 9600 was asked.
  const Row rows[] = {
      {Ack(kSetBaudRate, {0, 0, 0x4b, 0x00}), kSetBaudRate},
      {Ack(kSetDataSize, {7}), kSetDataSize},
      {Ack(kSetParity, {3}), kSetParity},
      {Ack(kSetStopSize, {2}), kSetStopSize},
      {Ack(kSetControl, {kControlHardware}), kSetControl},
  };
  for (const auto& r : rows) {
    Drive d;
    d.Feed(kDoComPort);
    d.Feed(r.ack);
    d.Feed(kGoodAcks);  // a later right answer does not undo it
    // The cast makes the message print a number; a uint8_t would be written as a character.
    EXPECT_EQ(d.session.Result(), ComPortSession::Outcome::SettingChanged) << int(r.setting);
    EXPECT_EQ(d.session.ChangedSetting(), r.setting);
  }
}

TEST(ComPortSession, MalformedAcksAreIgnored) {
  Drive d;
  d.Feed(kDoComPort);
  d.Feed(Ack(kSetBaudRate, {0, 0x25, 0x80}));   // three bytes
  d.Feed(Ack(kSetDataSize, {}));                // none
  d.Feed(Ack(kSetParity, {1, 1}));              // two
  d.Feed({kIac, kSb, 44, kIac, kSe});           // no command
  // A correct reply among the bad ones. It confirms one setting of five, so the session stays
  // pending.
  d.Feed(Ack(kSetStopSize, {1}) );
  // A reply of the wrong length must not be taken for a changed setting either, which would have
  // ended in SettingChanged.
  EXPECT_EQ(d.session.Result(), ComPortSession::Outcome::Pending);
}

TEST(ComPortSession, OptionAnswersNeverLoop) {
  struct Row {
    const char* name;
    Bytes in;
    Bytes answer;
  };
  // Start has already asked for options 0 and 3, so a matching WILL or DO is itself an answer and
  // gets none back. A reply is due only when the state changes: after WILL 3, the first WONT 3
  // gets a DONT and the second gets silence. Answering both could keep two ends replying to each
  // other forever.
  const Row rows[] = {
      {"server echo refused", {kIac, kWill, kOptEcho}, {kIac, kDont, kOptEcho}},
      {"DONT of what we never do: no answer", {kIac, kDont, kOptEcho}, {}},
      {"unknown DO refused", {kIac, kDo, 24}, {kIac, kWont, 24}},
      {"WONT of an unknown: no answer", {kIac, kWont, 24}, {}},
      {"asked binary agreed: no answer", {kIac, kWill, 0, kIac, kDo, 0}, {}},
      {"agreed then withdrawn: answered once",
       {kIac, kWill, 3, kIac, kWont, 3, kIac, kWont, 3},
       {kIac, kDont, 3}},
      {"withdrawn then offered again: agreed",
       {kIac, kWont, 0, kIac, kWill, 0},
       {kIac, kDo, 0}},
      {"server's own com port side refused", {kIac, kWill, 44}, {kIac, kDont, 44}},
  };
  for (const auto& r : rows) {
    // A new session per row, because the answers depend on which options were agreed before.
    Drive d;
    EXPECT_EQ(d.Feed(r.in), r.answer) << r.name;
  }
}

TEST(ComPortSession, RefusedComPortOptionFails) {
  Drive d;
  // Start offered 44 with WILL, so DONT is the server's refusal, and without the option no setting
  // can be sent.
  d.Feed({kIac, kDont, kOptComPort});
  EXPECT_EQ(d.session.Result(), ComPortSession::Outcome::OptionRefused);
  Drive w;
  w.Feed({kIac, kWont, kOptComPort});  // the server's side: not what we asked
  EXPECT_EQ(w.session.Result(), ComPortSession::Outcome::Pending);
}

TEST(ComPortSession, BinaryFromTheServerIsKnown) {
  Drive d;
  // Having asked for binary in Start is not enough; this turns true when the server says WILL
  // itself.
  EXPECT_FALSE(d.session.ServerBinary());
  d.Feed({kIac, kWill, kOptBinary});
  EXPECT_TRUE(d.session.ServerBinary());
}

// kind, host and port are compared only when ok is true; in refused rows they are fillers.
struct AddressCase {
  const char* text;
  bool ok;
  Scheme kind;
  const char* host;
  uint16_t port;
};

TEST(PortAddress, Table) {
  // The port is required and runs from 1 to 65535. An IPv6 host needs brackets, because in
  // ::1:2217 the port could not be told from the address, and they are stripped from the stored
  // host. A zone such as %eth0, a user name and a space are refused.
  const AddressCase cases[] = {
      {"rfc2217://127.0.0.1:3001", true, Scheme::Rfc2217, "127.0.0.1", 3001},
      {"tcp://bench-7.line.example:4000", true, Scheme::RawTcp, "bench-7.line.example", 4000},
      {"rfc2217://[::1]:2217", true, Scheme::Rfc2217, "::1", 2217},
      {"tcp://[fe80::1%eth0]:1", false, Scheme::RawTcp, "", 0},
      {"rfc2217://[2001:db8::7]:65535", true, Scheme::Rfc2217, "2001:db8::7", 65535},
      {"rfc2217://::1:2217", false, Scheme::Rfc2217, "", 0},
      {"rfc2217://[::1:2217", false, Scheme::Rfc2217, "", 0},
      {"rfc2217://[]:2217", false, Scheme::Rfc2217, "", 0},
      {"rfc2217://host", false, Scheme::Rfc2217, "", 0},
      {"rfc2217://host:", false, Scheme::Rfc2217, "", 0},
      {"rfc2217://:3001", false, Scheme::Rfc2217, "", 0},
      {"rfc2217://host:0", false, Scheme::Rfc2217, "", 0},
      {"rfc2217://host:65536", false, Scheme::Rfc2217, "", 0},
      {"rfc2217://host:123456", false, Scheme::Rfc2217, "", 0},
      {"rfc2217://host:30x1", false, Scheme::Rfc2217, "", 0},
      {"rfc2217://host:-1", false, Scheme::Rfc2217, "", 0},
      {"rfc2217://ho st:1", false, Scheme::Rfc2217, "", 0},
      {"rfc2217://user@host:1", false, Scheme::Rfc2217, "", 0},
      {"telnet://host:23", false, Scheme::Rfc2217, "", 0},
      {"/dev/ttyUSB0", false, Scheme::Rfc2217, "", 0},
      {"", false, Scheme::Rfc2217, "", 0},
  };
  for (const auto& c : cases) {
    PortAddress a;
    // Reset for each row, so a reason found after a refusal was set by that call.
    const char* reason = nullptr;
    ASSERT_EQ(ParseAddress(c.text, a, &reason), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_NE(reason, nullptr) << c.text;
      continue;
    }
    EXPECT_EQ(a.Kind, c.kind) << c.text;
    // Compares the text; EXPECT_EQ would compare two pointers.
    EXPECT_STREQ(a.Host, c.host) << c.text;
    EXPECT_EQ(a.Port, c.port) << c.text;
  }
  // A host of 254 characters is one more than a DNS name may have, and it is refused, not
  // shortened. The call below also shows that the reason pointer may be null.
  const std::string longName = "rfc2217://" + std::string(254, 'a') + ":1";
  PortAddress a;
  EXPECT_FALSE(ParseAddress(longName.c_str(), a, nullptr));
  // This looks at the form of the start and not at the whole address: it accepts a text with no
  // port, which ParseAddress would still refuse.
  EXPECT_TRUE(LooksLikeAddress("tcp://x"));
  EXPECT_FALSE(LooksLikeAddress("/dev/COM1"));
  EXPECT_FALSE(LooksLikeAddress(nullptr));
}

TEST(NetReasons, ConnectErrorsAndEarlyClosesAsTables) {
  // Code 0 means no fault. Errors that concern this machine and not the route or the far end, such
  // as EMFILE for too many open files, fall under Other.
  const std::pair<int, ConnectFault> errors[] = {
      {0, ConnectFault::None},
      {ECONNREFUSED, ConnectFault::Refused},
      {ENETUNREACH, ConnectFault::Unreachable},
      {EHOSTUNREACH, ConnectFault::Unreachable},
      {ENETDOWN, ConnectFault::Unreachable},
      {EHOSTDOWN, ConnectFault::Unreachable},
      {EADDRNOTAVAIL, ConnectFault::Unreachable},
      {ETIMEDOUT, ConnectFault::TimedOut},
      {EACCES, ConnectFault::Other},
      {EMFILE, ConnectFault::Other},
  };
  for (const auto& [code, fault] : errors) EXPECT_EQ(ClassifyConnectError(code), fault) << code;

  // The text is what the server sent before closing the connection. Words about a missing file or
  // device give NoDevice; the others here, including an empty or null text, give InUse.
  const std::pair<const char*, FailureCause> closes[] = {
      {"Port already in use", FailureCause::InUse},
      {"Device open failure: Value or file not found", FailureCause::NoDevice},
      {"open /dev/ttyUSB0: No such file or directory", FailureCause::NoDevice},
      {"", FailureCause::InUse},
      {nullptr, FailureCause::InUse},
      {"Connection limit reached", FailureCause::InUse},
  };
  for (const auto& [text, cause] : closes) {
    EXPECT_EQ(ClassifyEarlyClose(text), cause) << (text ? text : "(null)");
  }
}

}  // namespace
}  // namespace trelk::net
