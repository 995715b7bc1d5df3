#pragma once
// CCRsCom: one serial port, opened by COM number, with synchronous reads and
// writes bounded by time-outs. The only module that touches termios.

#include <cstdint>

namespace trelk {

// Result codes of CCRsCom::Open.
enum OpenResult : int32_t {
  kOpenOk = 0,
  kOpenAlreadyOpen = -1,
  kOpenNoDevice = -2,       // missing, held by someone else, access refused
  kOpenSettingsRefused = -3 // opened, but the line settings did not take
};

// Directory in which COM<n> aliases and ttyS<n-1> devices are looked up.
// Process-wide; "/dev" unless changed (tests use a directory of their own).
void SetSerialDeviceDir(const char* dir);
const char* SerialDeviceDir();

class CCRsCom {
 public:
  CCRsCom();
  virtual ~CCRsCom();
  CCRsCom(const CCRsCom&) = delete;
  CCRsCom& operator=(const CCRsCom&) = delete;

  int32_t Open(int32_t portNo, uint32_t baudRate, uint8_t dataBits, uint8_t parity,
               uint8_t stopBits, int32_t flow, uint32_t readIntervalMs,
               uint32_t multiplierMs, uint32_t constantMs);
  // The same steps on a device named by its path (trelk-io --device), with
  // the same exclusivity as an open by COM number.
  int32_t OpenPath(const char* path, uint32_t baudRate, uint8_t dataBits, uint8_t parity,
                   uint8_t stopBits, int32_t flow, uint32_t readIntervalMs,
                   uint32_t multiplierMs, uint32_t constantMs);
  bool Close();
  bool Write(const void* bytes, int32_t count);
  // buffer must hold count + 1 bytes: a NUL is stored behind what was read.
  bool Read(void* buffer, int32_t count);
  void SetRts(bool on);
  void SetDtr(bool on);
  // Blocks without a time-out until the port has input or has hung up
  // (true), or until wakeFd becomes readable (false). Lets an owner with
  // nothing else to do sleep instead of polling with short reads.
  bool WaitForInput(int wakeFd);
  // Waits, at most timeoutMs, until the driver has put everything written
  // on the line: for a writer that closes right after its last line.
  bool WaitSent(uint32_t timeoutMs);
  // Drops what arrived before now, for a reader that wants the next line
  // and not one the driver kept from before.
  void DiscardInput();
  bool IsOpen() const { return Handle >= 0; }

 private:
  int Handle = -1;  // file descriptor; -1 while closed
  uint32_t ReadIntervalMs = 0;
  uint32_t MultiplierMs = 0;
  uint32_t ConstantMs = 0;
};

}  // namespace trelk
