#include "SerialSettings.h"

#include <cerrno>

namespace trelk {

namespace {

struct BaudEntry {
  uint32_t Baud;
  speed_t Speed;
};

constexpr BaudEntry kBaudTable[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

constexpr uint8_t kMinDataBits = 5;
constexpr uint8_t kMaxDataBits = 8;
constexpr tcflag_t kDataBitsFlag[] = {CS5, CS6, CS7, CS8};

// Input flags under our control. All off except IGNBRK and, with XON/XOFF,
// IXON and IXOFF. INPCK stays off even with parity on: with it the kernel
// replaces a byte that fails the check by NUL, drops it (IGNPAR) or marks it
// (PARMRK); the unit's bytes must arrive as they were received, so PARENB
// alone chooses the scheme. IGNBRK drops a break instead of delivering it as
// a NUL byte that nobody sent.
constexpr tcflag_t kInputFlags = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                 IGNCR | ICRNL | IUCLC | IXON | IXANY | IXOFF | IMAXBEL;
constexpr tcflag_t kOutputFlags = OPOST | ONLCR | OCRNL;
constexpr tcflag_t kLocalFlags = ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN;
// PARODD and CMSPAR are ours only while parity is on; with parity off the
// port keeps its scheme.
constexpr tcflag_t kControlFlags = CSIZE | PARENB | CSTOPB | CRTSCTS | CREAD | CLOCAL;
constexpr tcflag_t kParityScheme = PARODD | CMSPAR;

bool DataBitsFlag(uint8_t dataBits, tcflag_t& flag) {
  if (dataBits < kMinDataBits || dataBits > kMaxDataBits) return false;
  flag = kDataBitsFlag[dataBits - kMinDataBits];
  return true;
}

// Sets PARENB and the scheme bits. Parity off leaves the scheme as it was.
bool ApplyParity(uint8_t parity, tcflag_t& cflag) {
  switch (parity) {
    case kParityNone:
      cflag &= ~PARENB;
      return true;
    case kParityOdd:
      cflag = (cflag & ~CMSPAR) | PARENB | PARODD;
      return true;
    case kParityEven:
      cflag = (cflag & ~(CMSPAR | PARODD)) | PARENB;
      return true;
    case kParityMark:  // stick parity: PARODD selects a parity bit of 1
      cflag |= PARENB | CMSPAR | PARODD;
      return true;
    case kParitySpace:
      cflag = (cflag & ~PARODD) | PARENB | CMSPAR;
      return true;
    default:
      return false;
  }
}

// One and a half stop bits exist on the line only with five data bits, where
// the UART turns CSTOPB into 1.5; with more data bits CSTOPB means two.
bool ApplyStopBits(uint8_t stopBits, uint8_t dataBits, tcflag_t& cflag) {
  switch (stopBits) {
    case kStopOne:
      cflag &= ~CSTOPB;
      return true;
    case kStopOneAndHalf:
      if (dataBits != kMinDataBits) return false;
      cflag |= CSTOPB;
      return true;
    case kStopTwo:
      cflag |= CSTOPB;
      return true;
    default:
      return false;
  }
}

}  // namespace

bool BaudToSpeed(uint32_t baud, speed_t& speed) {
  for (const BaudEntry& entry : kBaudTable) {
    if (entry.Baud == baud) {
      speed = entry.Speed;
      return true;
    }
  }
  return false;
}

bool MakeTermios(const termios& current, const LineSettings& settings, termios& out) {
  termios t = current;

  speed_t speed;
  tcflag_t dataBits;
  if (!BaudToSpeed(settings.BaudRate, speed)) return false;
  if (!DataBitsFlag(settings.DataBits, dataBits)) return false;
  if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) return false;

  t.c_iflag &= ~kInputFlags;
  t.c_iflag |= IGNBRK;
  t.c_oflag &= ~kOutputFlags;
  t.c_lflag &= ~kLocalFlags;

  t.c_cflag = (t.c_cflag & ~(CSIZE | CRTSCTS)) | dataBits | CREAD | CLOCAL;
  if (!ApplyParity(settings.Parity, t.c_cflag)) return false;
  if (!ApplyStopBits(settings.StopBits, settings.DataBits, t.c_cflag)) return false;

  if (settings.Flow == kFlowRtsCts) {
    t.c_cflag |= CRTSCTS;
  } else if (settings.Flow == kFlowXonXoff) {
    t.c_iflag |= IXON | IXOFF;  // VSTART and VSTOP stay the port's own
  }

  // Never block inside read(); the time-outs are measured by CCRsCom.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;

  out = t;
  return true;
}

bool TermiosTook(const termios& wanted, const termios& got) {
  tcflag_t controlMask = kControlFlags;
  if (wanted.c_cflag & PARENB) controlMask |= kParityScheme;

  return cfgetispeed(&wanted) == cfgetispeed(&got) &&
         cfgetospeed(&wanted) == cfgetospeed(&got) &&
         (wanted.c_iflag & kInputFlags) == (got.c_iflag & kInputFlags) &&
         (wanted.c_oflag & kOutputFlags) == (got.c_oflag & kOutputFlags) &&
         (wanted.c_lflag & kLocalFlags) == (got.c_lflag & kLocalFlags) &&
         (wanted.c_cflag & controlMask) == (got.c_cflag & controlMask) &&
         wanted.c_cc[VMIN] == got.c_cc[VMIN] && wanted.c_cc[VTIME] == got.c_cc[VTIME];
}

bool ClassIsNoTerminal(std::string_view subsystemLink) {
  const size_t slash = subsystemLink.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? subsystemLink : subsystemLink.substr(slash + 1);
  return !name.empty() && name != "tty";
}

IoErrorAction ClassifyIoError(int err) {
  switch (err) {
    case EINTR:   // a signal came first
    case EAGAIN:  // nothing to read or no room to write yet: poll again
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return IoErrorAction::Retry;
    default:  // EIO, ENXIO, ENODEV, EBADF, EPIPE...: the device is gone
      return IoErrorAction::Fail;
  }
}

FailureCause CauseOfErrno(int err) {
  switch (err) {
    case ENOENT:   // no node: unplugged, or no such port
    case ENODEV:   // node without a driver behind it
    case ENXIO:    // driver without hardware behind it
    case ENOTDIR:  // a path component is no directory
    case ELOOP:    // an alias that points at itself
    case EIO:      // a node whose device has gone (hung up, half removed)
      return FailureCause::NoDevice;
    case EACCES:  // group or mode keeps this user out (dialout)
    case EPERM:
    case EROFS:
      return FailureCause::Permission;
    case EBUSY:  // the kernel's exclusive flag, for everyone but root
      return FailureCause::InUse;
    case ENOTTY:  // a file, a pipe, anything without terminal settings
    case EISDIR:
      return FailureCause::NotATerminal;
    default:
      return FailureCause::Other;
  }
}

OpenVerdict JudgeOpenFault(OpenFault fault, int err, FailureCause resolved) {
  switch (fault) {
    case OpenFault::Unresolved:
      return {OpenEnd::DeviceRefused, OpenStep::Resolve,
              resolved == FailureCause::None ? FailureCause::NoDevice : resolved};
    case OpenFault::OpenCall:
      return {OpenEnd::DeviceRefused, OpenStep::OpenDevice, CauseOfErrno(err)};
    case OpenFault::Locked:
      // EWOULDBLOCK: another holder of the lock. Anything else: the lock
      // cannot be had at all, so exclusiveness cannot be promised either.
      return {OpenEnd::DeviceRefused, OpenStep::Exclusive,
              err == EWOULDBLOCK ? FailureCause::InUse : CauseOfErrno(err)};
    case OpenFault::LockFile:
    case OpenFault::ExclusiveFlag:
    case OpenFault::OtherDescriptor:
      return {OpenEnd::DeviceRefused, OpenStep::Exclusive, FailureCause::InUse};
    case OpenFault::ReadSettings:
    case OpenFault::ApplySettings: {
      // tcgetattr() says EINVAL too on some descriptors that are no terminal.
      const bool noTerminal =
          err == ENOTTY || (fault == OpenFault::ReadSettings && err == EINVAL);
      return {OpenEnd::SettingsRefused, OpenStep::Settings,
              noTerminal ? FailureCause::NotATerminal : FailureCause::SettingsRefused};
    }
    case OpenFault::Unexpressible:
    case OpenFault::SettingsNotTaken:
      break;
  }
  return {OpenEnd::SettingsRefused, OpenStep::Settings, FailureCause::SettingsRefused};
}

}  // namespace trelk
