// The pure mappings behind the serial port: line settings to termios, the
// read-back check, and errno to retry-or-fail. A pty forces eight data bits
// and drops parity, so only these tables can show those settings.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "RsCom.h"
#include "SerialSettings.h"

using trelk::BaudToSpeed;
using trelk::ClassifyIoError;
using trelk::IoErrorAction;
using trelk::LineSettings;
using trelk::MakeTermios;
using trelk::TermiosTook;

namespace {

// With PARENB on, CMSPAR makes the parity bit constant, and PARODD then picks mark (set) or space
// (clear). Both bits together are therefore the mark scheme.
constexpr tcflag_t kStick = PARODD | CMSPAR;

// A port as far from raw as it can be, so every setting has work to do.
termios CookedPort(bool stickOddScheme) {
  // Zeroed first, so the control characters not set below have known values when the tests compare
  // them one by one.
  termios t{};
  t.c_iflag = IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXANY |
              IXOFF | IMAXBEL | BRKINT;
  t.c_oflag = OPOST | ONLCR | OCRNL;
  // Parity, the second stop bit and RTS/CTS start out on, so a request without them passes only if
  // MakeTermios clears the bits. CREAD and CLOCAL are left off for the opposite reason: they have
  // to be added.
  t.c_cflag = CS7 | PARENB | CSTOPB | CRTSCTS | HUPCL | (stickOddScheme ? kStick : 0);
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN;
  t.c_cc[VINTR] = 0x03;
  t.c_cc[VEOF] = 0x04;
  t.c_cc[VSTART] = 0x01;  // not the usual DC1/DC3: must survive as they are
  t.c_cc[VSTOP] = 0x02;
  // Both are non-zero so that the later checks for 0 show a change and not a value that was there
  // already.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 5;
  // No row below asks for 38400, so a speed carried over from the old port would fail the speed
  // checks.
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  return t;
}

// A rate must match exactly and is not rounded to a neighbour: 9600 maps to B9600 while 9601 is
// refused, and 4000001 is refused just above the accepted 4000000. Zero is refused too, although
// termios has a B0, because that value means hang up.
TEST(BaudToSpeed, StandardRatesOnly) {
  struct Row {
    uint32_t baud;
    bool ok;
    speed_t speed;
  };
  const Row rows[] = {
      {50, true, B50},           {134, true, B134},       {9600, true, B9600},
      {115200, true, B115200},   {500000, true, B500000}, {4000000, true, B4000000},
      {0, false, 0},             {9601, false, 0},        {12345, false, 0},
      {4000001, false, 0},       {0xffffffff, false, 0},
  };
  for (const Row& row : rows) {
    speed_t speed = 0;
    EXPECT_EQ(BaudToSpeed(row.baud, speed), row.ok) << row.baud;
    // The speed is compared for accepted rates alone; what a refused call leaves in the output is
    // not pinned here.
    if (row.ok) {
      EXPECT_EQ(speed, row.speed) << row.baud;
    }
  }
}

// The character size is a field of several bits and is compared as a value, while the rest are
// single flags. One xonxoff value stands for both IXON and IXOFF, which have to change together.
struct Expect {
  tcflag_t size;
  bool parenb, parodd, cmspar, cstopb, crtscts, xonxoff;
};

struct SettingsRow {
  const char* name;
  // Filled by position: baud, data bits, parity, stop bits, flow. As the rows show, parity runs 0
  // none, 1 odd, 2 even, 3 mark, 4 space; stop bits 0 one, 1 one and a half, 2 two; flow 0 none, 1
  // RTS/CTS, 2 XON/XOFF.
  LineSettings settings;
  bool stickBase;  // the port had PARODD and CMSPAR before
  speed_t speed;
  Expect want;
};

TEST(MakeTermios, RawLineWithTheRequestedFraming) {
  // The starting port matters for parity. With parity 0 just PARENB is cleared, so a port that had
  // PARODD and CMSPAR keeps them. Even over the same port must clear both, and space must clear
  // PARODD but keep CMSPAR. Termios has a single CSTOPB flag, so one and a half stop bits (with 5
  // data bits) and two stop bits (with 6) both expect it set.
  const SettingsRow rows[] = {
      {"link, scheme kept", {9600, 8, 0, 0, 0}, true, B9600, {CS8, false, true, true, false, false, false}},
      {"link, plain port", {9600, 8, 0, 0, 0}, false, B9600, {CS8, false, false, false, false, false, false}},
      {"odd", {19200, 7, 1, 0, 0}, false, B19200, {CS7, true, true, false, false, false, false}},
      {"even over stick", {19200, 7, 2, 0, 0}, true, B19200, {CS7, true, false, false, false, false, false}},
      {"mark", {4800, 8, 3, 0, 0}, false, B4800, {CS8, true, true, true, false, false, false}},
      {"space over stick", {4800, 8, 4, 0, 0}, true, B4800, {CS8, true, false, true, false, false, false}},
      {"one and a half, 5 bits", {50, 5, 0, 1, 0}, false, B50, {CS5, false, false, false, true, false, false}},
      {"two stop bits", {115200, 6, 0, 2, 0}, false, B115200, {CS6, false, false, false, true, false, false}},
      {"rts/cts", {9600, 8, 0, 0, 1}, false, B9600, {CS8, false, false, false, false, true, false}},
      {"xon/xoff", {4000000, 8, 2, 0, 2}, false, B4000000, {CS8, true, false, false, false, false, true}},
  };
  for (const SettingsRow& row : rows) {
    SCOPED_TRACE(row.name);
    const termios before = CookedPort(row.stickBase);
    // Starts at zero, so a non-zero setting found in it afterwards was put there by MakeTermios,
    // either from the request or copied from the old port.
    termios t{};
    // A fatal check: if the conversion fails, the test ends here, since comparing an unfilled
    // structure would only add noise.
    ASSERT_TRUE(MakeTermios(before, row.settings, t));

    EXPECT_EQ(cfgetospeed(&t), row.speed);
    EXPECT_EQ(cfgetispeed(&t), row.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, row.want.size);
    EXPECT_EQ((t.c_cflag & PARENB) != 0, row.want.parenb);
    EXPECT_EQ((t.c_cflag & PARODD) != 0, row.want.parodd);
    EXPECT_EQ((t.c_cflag & CMSPAR) != 0, row.want.cmspar);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, row.want.cstopb);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, row.want.crtscts);
    // The old port has both flags on, so each row but the XON/XOFF one needs them cleared. IXANY
    // has to go even in that row, as the raw check below shows.
    EXPECT_EQ((t.c_iflag & IXON) != 0, row.want.xonxoff);
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, row.want.xonxoff);

    // Raw, unaltered bytes whatever the framing; parity is never checked,
    // so a byte that fails it is neither replaced, dropped nor marked.
    EXPECT_EQ(t.c_iflag & (IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC |
                           IXANY | IMAXBEL | BRKINT),
              0u);
    EXPECT_EQ(t.c_oflag & (OPOST | ONLCR | OCRNL), 0u);
    EXPECT_EQ(t.c_lflag & (ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN), 0u);
    // CREAD turns the receiver on and CLOCAL ignores the modem control lines. Without CLOCAL, a
    // missing carrier could block an open or hang up the line.
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), CREAD | CLOCAL);
    // With VMIN and VTIME both 0, a raw read returns at once with whatever has arrived, possibly
    // nothing, so waiting has to happen outside the read.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);

    // What is not ours stays as the port had it.
    EXPECT_EQ(t.c_cflag & HUPCL, before.c_cflag & HUPCL);
    for (int i = 0; i < NCCS; ++i) {
      // These two slots are set on purpose and checked above; every other slot must equal the old
      // port's, including the unusual start and stop characters.
      if (i != VMIN && i != VTIME) {
        EXPECT_EQ(t.c_cc[i], before.c_cc[i]) << "c_cc " << i;
      }
    }
    EXPECT_EQ(t.c_line, before.c_line);
  }
}

// The old port has RTS/CTS and XON/XOFF on, so acting as none means clearing them, not leaving
// flow control alone. The result for flow 0 is the reference, and the codes 3, -1 and the largest
// int32_t must give the same four flag words.
TEST(MakeTermios, UnknownFlowActsAsNone) {
  const termios before = CookedPort(false);
  termios none{};
  ASSERT_TRUE(MakeTermios(before, {9600, 8, 0, 0, 0}, none));
  for (int32_t flow : {3, -1, 0x7fffffff}) {
    termios t{};
    ASSERT_TRUE(MakeTermios(before, {9600, 8, 0, 0, flow}, t)) << flow;
    EXPECT_EQ(t.c_iflag, none.c_iflag) << flow;
    EXPECT_EQ(t.c_cflag, none.c_cflag) << flow;
    EXPECT_EQ(t.c_oflag, none.c_oflag) << flow;
    EXPECT_EQ(t.c_lflag, none.c_lflag) << flow;
  }
}

// Unlike an unknown flow code, an unknown baud, size, parity or stop code makes the call fail. One
// and a half stop bits depend on the size: code 1 is accepted with 5 data bits in the table above,
// but refused here with 6 and 8.
TEST(MakeTermios, RefusesWhatTermiosCannotExpress) {
  const std::pair<const char*, LineSettings> rows[] = {
      {"baud 0", {0, 8, 0, 0, 0}},
      {"baud 12345", {12345, 8, 0, 0, 0}},
      {"baud above 4M", {4000001, 8, 0, 0, 0}},
      {"4 data bits", {9600, 4, 0, 0, 0}},
      {"9 data bits", {9600, 9, 0, 0, 0}},
      {"parity 5", {9600, 8, 5, 0, 0}},
      {"parity 255", {9600, 8, 255, 0, 0}},
      {"stop bits 3", {9600, 8, 0, 3, 0}},
      {"1.5 stop bits with 6 data bits", {9600, 6, 0, 1, 0}},
      {"1.5 stop bits with 8 data bits", {9600, 8, 0, 1, 0}},
  };
  const termios before = CookedPort(false);
  for (const auto& [name, settings] : rows) {
    termios t{};
    EXPECT_FALSE(MakeTermios(before, settings, t)) << name;
  }
}

TEST(TermiosTook, EveryFieldWeSetMustReadBack) {
  struct Row {
    const char* name;
    LineSettings settings;
    // Plays the driver: it edits the copy that stands for the settings read back from the port.
    std::function<void(termios&)> change;
    bool took;
  };
  // Each optional feature is on here, so the rows below have a bit to take away.
  const LineSettings framed{19200, 7, 1, 2, 1};  // parity on, CS7, CSTOPB, RTS/CTS
  const LineSettings plain{9600, 8, 0, 0, 2};    // parity off, XON/XOFF
  // PARODD counts only while parity is on: clearing it under odd parity is a mismatch, yet
  // flipping PARODD and CMSPAR with parity off is accepted. The start character may differ even
  // though the plain settings use XON/XOFF.
  const Row rows[] = {
      {"unchanged", framed, [](termios&) {}, true},
      {"pty forced CS8", framed, [](termios& t) { t.c_cflag = (t.c_cflag & ~CSIZE) | CS8; }, false},
      {"parity dropped", framed, [](termios& t) { t.c_cflag &= ~PARENB; }, false},
      {"odd became even", framed, [](termios& t) { t.c_cflag &= ~PARODD; }, false},
      {"stick parity added", framed, [](termios& t) { t.c_cflag |= CMSPAR; }, false},
      {"one stop bit", framed, [](termios& t) { t.c_cflag &= ~CSTOPB; }, false},
      {"no rts/cts", framed, [](termios& t) { t.c_cflag &= ~CRTSCTS; }, false},
      {"modem lines not local", framed, [](termios& t) { t.c_cflag &= ~CLOCAL; }, false},
      {"receiver off", framed, [](termios& t) { t.c_cflag &= ~CREAD; }, false},
      {"other speed", framed, [](termios& t) { cfsetospeed(&t, B9600); }, false},
      {"other input speed", framed, [](termios& t) { cfsetispeed(&t, B9600); }, false},
      {"echo", framed, [](termios& t) { t.c_lflag |= ECHO; }, false},
      {"canonical", framed, [](termios& t) { t.c_lflag |= ICANON; }, false},
      {"signals", framed, [](termios& t) { t.c_lflag |= ISIG; }, false},
      {"output processing", framed, [](termios& t) { t.c_oflag |= OPOST; }, false},
      {"CR to NL", framed, [](termios& t) { t.c_iflag |= ICRNL; }, false},
      {"parity check", framed, [](termios& t) { t.c_iflag |= INPCK; }, false},
      {"strip", framed, [](termios& t) { t.c_iflag |= ISTRIP; }, false},
      {"VMIN", framed, [](termios& t) { t.c_cc[VMIN] = 1; }, false},
      {"VTIME", framed, [](termios& t) { t.c_cc[VTIME] = 1; }, false},
      {"xon/xoff lost", plain, [](termios& t) { t.c_iflag &= ~IXOFF; }, false},
      // Not ours: the port may keep or change these freely.
      {"scheme with parity off", plain, [](termios& t) { t.c_cflag ^= PARODD | CMSPAR; }, true},
      {"hang-up on close", framed, [](termios& t) { t.c_cflag ^= HUPCL; }, true},
      {"start character", plain, [](termios& t) { t.c_cc[VSTART] = 0x7f; }, true},
  };
  for (const Row& row : rows) {
    termios wanted{};
    ASSERT_TRUE(MakeTermios(CookedPort(false), row.settings, wanted)) << row.name;
    // Starting from an exact copy leaves the row's change as the sole difference, so the verdict
    // can be put down to that one field.
    termios got = wanted;
    row.change(got);
    EXPECT_EQ(TermiosTook(wanted, got), row.took) << row.name;
  }
}

// EINTR means a signal cut the call short, and EAGAIN that nothing could be moved just then;
// repeating the call can succeed. On Linux EWOULDBLOCK is the same number as EAGAIN, so those two
// rows test one value.
TEST(ClassifyIoError, RetryOnlyWhatPassesByItself) {
  const std::pair<int, IoErrorAction> rows[] = {
      {EINTR, IoErrorAction::Retry}, {EAGAIN, IoErrorAction::Retry},
      {EWOULDBLOCK, IoErrorAction::Retry}, {EIO, IoErrorAction::Fail},
      {ENXIO, IoErrorAction::Fail},  {ENODEV, IoErrorAction::Fail},
      {EBADF, IoErrorAction::Fail},  {EPIPE, IoErrorAction::Fail},
      {EINVAL, IoErrorAction::Fail},
  };
  for (const auto& [err, action] : rows) EXPECT_EQ(ClassifyIoError(err), action) << err;
}

// The subsystem links of sysfs as this machine has them: only a class other
// than tty says "no terminal"; no link (a pseudo-terminal's slave) says
// nothing.
TEST(ClassIsNoTerminal, OnlyAnotherClassThanTty) {
  // The last part of the link names the class, however many "../" steps precede it. An empty link
  // or one ending in a slash gives no class name and so does not rule a terminal out.
  const std::pair<const char*, bool> rows[] = {
      {"../../../../class/mem", true},              // /dev/null, /dev/zero
      {"../../../../class/misc", true},             // /dev/fuse
      {"../../../../../../../class/tty", false},    // ttyS0, ttyUSB0
      {"../../../../class/tty", false},             // /dev/ptmx, /dev/console
      {"tty", false},
      {"", false},
      {"../../class/", false},
  };
  for (const auto& [link, no] : rows) EXPECT_EQ(trelk::ClassIsNoTerminal(link), no) << link;
}

}  // namespace

namespace {

using trelk::FailureCause;
using trelk::OpenFault;
using trelk::OpenStep;

// Path errors such as ENOTDIR and ELOOP count as no device, as does EIO. Codes without a meaning
// of their own, 0 among them, end up as Other.
TEST(CauseOfErrno, EachErrnoHasTheBenchMeaning) {
  const std::pair<int, FailureCause> rows[] = {
      {ENOENT, FailureCause::NoDevice},      {ENODEV, FailureCause::NoDevice},
      {ENXIO, FailureCause::NoDevice},       {ENOTDIR, FailureCause::NoDevice},
      {ELOOP, FailureCause::NoDevice},       {EIO, FailureCause::NoDevice},
      {EACCES, FailureCause::Permission},    {EPERM, FailureCause::Permission},
      {EROFS, FailureCause::Permission},     {EBUSY, FailureCause::InUse},
      {ENOTTY, FailureCause::NotATerminal},  {EISDIR, FailureCause::NotATerminal},
      {ENOMEM, FailureCause::Other},         {EMFILE, FailureCause::Other},
      {0, FailureCause::Other},
  };
  for (const auto& [err, cause] : rows) EXPECT_EQ(trelk::CauseOfErrno(err), cause) << err;
}

// The fault fixes the result and the step; the cause comes from the errno, from the resolver's
// finding or from the fault itself. Failures to resolve, open or get exclusive use share
// kOpenNoDevice, so step and cause are what tell them apart.
TEST(JudgeOpenFault, ResultStepAndCauseOfEachFailurePath) {
  struct Row {
    OpenFault fault;
    int err;
    // Counts for Unresolved, where it is passed on as the cause; None there falls back to
    // NoDevice. The other rows leave it at None.
    FailureCause resolved;
    int32_t result;
    OpenStep step;
    FailureCause cause;
  };
  // The same errno can mean different things by step. EINVAL while reading the settings says not a
  // terminal, but while applying them says settings refused. EIO while reading is settings
  // refused, although CauseOfErrno alone calls it no device. A lock that fails with EWOULDBLOCK is
  // in use, with ENOLCK it is Other.
  const Row rows[] = {
      {OpenFault::Unresolved, 0, FailureCause::AliasGone, trelk::kOpenNoDevice,
       OpenStep::Resolve, FailureCause::AliasGone},
      {OpenFault::Unresolved, 0, FailureCause::NoUart, trelk::kOpenNoDevice, OpenStep::Resolve,
       FailureCause::NoUart},
      {OpenFault::Unresolved, 0, FailureCause::None, trelk::kOpenNoDevice, OpenStep::Resolve,
       FailureCause::NoDevice},
      {OpenFault::OpenCall, EACCES, FailureCause::None, trelk::kOpenNoDevice,
       OpenStep::OpenDevice, FailureCause::Permission},
      {OpenFault::OpenCall, EBUSY, FailureCause::None, trelk::kOpenNoDevice,
       OpenStep::OpenDevice, FailureCause::InUse},
      {OpenFault::OpenCall, ENOENT, FailureCause::None, trelk::kOpenNoDevice,
       OpenStep::OpenDevice, FailureCause::NoDevice},
      {OpenFault::Locked, EWOULDBLOCK, FailureCause::None, trelk::kOpenNoDevice,
       OpenStep::Exclusive, FailureCause::InUse},
      {OpenFault::Locked, ENOLCK, FailureCause::None, trelk::kOpenNoDevice,
       OpenStep::Exclusive, FailureCause::Other},
      {OpenFault::LockFile, 0, FailureCause::None, trelk::kOpenNoDevice, OpenStep::Exclusive,
       FailureCause::InUse},
      {OpenFault::ExclusiveFlag, 0, FailureCause::None, trelk::kOpenNoDevice,
       OpenStep::Exclusive, FailureCause::InUse},
      {OpenFault::OtherDescriptor, 0, FailureCause::None, trelk::kOpenNoDevice,
       OpenStep::Exclusive, FailureCause::InUse},
      {OpenFault::ReadSettings, ENOTTY, FailureCause::None, trelk::kOpenSettingsRefused,
       OpenStep::Settings, FailureCause::NotATerminal},
      {OpenFault::ReadSettings, EINVAL, FailureCause::None, trelk::kOpenSettingsRefused,
       OpenStep::Settings, FailureCause::NotATerminal},
      {OpenFault::ReadSettings, EIO, FailureCause::None, trelk::kOpenSettingsRefused,
       OpenStep::Settings, FailureCause::SettingsRefused},
      {OpenFault::Unexpressible, 0, FailureCause::None, trelk::kOpenSettingsRefused,
       OpenStep::Settings, FailureCause::SettingsRefused},
      {OpenFault::ApplySettings, EINVAL, FailureCause::None, trelk::kOpenSettingsRefused,
       OpenStep::Settings, FailureCause::SettingsRefused},
      {OpenFault::ApplySettings, ENOTTY, FailureCause::None, trelk::kOpenSettingsRefused,
       OpenStep::Settings, FailureCause::NotATerminal},
      {OpenFault::SettingsNotTaken, 0, FailureCause::None, trelk::kOpenSettingsRefused,
       OpenStep::Settings, FailureCause::SettingsRefused},
  };
  for (const Row& row : rows) {
    const trelk::OpenVerdict v = trelk::JudgeOpenFault(row.fault, row.err, row.resolved);
    // The zero-based row number, used to label failures. It relies on the loop binding by
    // reference; a copied row would not point into the array.
    const int index = static_cast<int>(&row - rows);
    EXPECT_EQ(trelk::OpenCode(v.End), row.result) << index;
    EXPECT_EQ(v.Step, row.step) << index;
    EXPECT_EQ(v.Cause, row.cause) << index;
  }
}

}  // namespace
