// The platform operations of a serial port, as the link needs them.
//
// Each platform fills this in once (PosixSerialPort, Win32SerialPort); the emulator's VirtualPort
// fills it in over a simulated line in virtual time. The link calls nothing else of the platform.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kavlo/ports.h"

namespace kavlo {

enum class Parity : uint8_t { kNone = 0, kOdd = 1, kEven = 2 };
enum class StopBits : uint8_t { kOne = 0, kOnePointFive = 1, kTwo = 2 };

// The part of the port's settings record the link changes; the rest stays as read.
struct PortSettings {
  uint32_t baudRate = 9600;
  uint8_t byteSize = 8;
  Parity parity = Parity::kNone;
  StopBits stopBits = StopBits::kOne;
  bool dtrControlEnabled = false;  // false: DTR is driven only by SetDtr
};

// Read and write timeouts in milliseconds, with the meaning of the Win32 COMMTIMEOUTS record.
struct PortTimeouts {
  uint32_t readIntervalTimeout = 0;
  uint32_t readTotalTimeoutMultiplier = 0;
  uint32_t readTotalTimeoutConstant = 0;
  uint32_t writeTotalTimeoutMultiplier = 0;
  uint32_t writeTotalTimeoutConstant = 0;
};

struct QueueState {
  uint32_t bytesIn = 0;   // waiting in the input queue
  uint32_t bytesOut = 0;  // not yet sent from the output queue
};

// Event mask bit: a character was received.
constexpr uint32_t kEventRxChar = 0x0001;

// Why an open port stopped working, when its device went away under it: a USB adapter
// unplugged, the device removed, the line hung up.
struct PortFault {
  bool deviceGone = false;
  int systemError = 0;  // errno or GetLastError() of the call that found it; 0 for a hang-up
  std::string message;  // the system's text for it, or what was seen ("the line was hung up")
};

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Opens COM port `portNumber` exclusively. The result converts to false when it did not open
  // and says why: absent, in use, permission denied, not a serial device, or another failure
  // with the system's error. The port is closed then.
  virtual PortOpenResult Open(int portNumber) = 0;
  virtual bool IsOpen() const = 0;
  virtual bool GetSettings(PortSettings* settings) = 0;
  virtual bool SetSettings(const PortSettings& settings) = 0;
  virtual bool SetQueueSizes(uint32_t inputBytes, uint32_t outputBytes) = 0;
  virtual bool SetEventMask(uint32_t mask) = 0;
  // Abandons pending transfers and empties both queues.
  virtual bool Purge() = 0;
  virtual bool SetTimeouts(const PortTimeouts& timeouts) = 0;
  // Raises (true) or drops (false) DTR. A device without modem lines succeeds without effect.
  virtual bool SetDtr(bool raised) = 0;
  // Queue state; also clears the port's error condition.
  virtual bool GetQueueState(QueueState* state) = 0;
  // Reads up to `count` bytes within the port timeouts; *got receives how many arrived.
  virtual bool Read(void* buffer, uint32_t count, uint32_t* got) = 0;
  // Writes `count` bytes within the port timeouts; *written receives how many went.
  virtual bool Write(const void* data, uint32_t count, uint32_t* written) = 0;
  virtual void Close() = 0;

  // Sleeps until a byte is waiting in the input queue or the clock reads `untilMs` or later
  // (wrapping), whichever is first. Returns at once if a byte is already waiting.
  virtual void WaitForInput(uint32_t untilMs) = 0;
  // Sleeps until the output queue has drained to at most `maxQueued` bytes or the clock reads
  // `untilMs` or later, whichever is first.
  virtual void WaitForRoom(uint32_t maxQueued, uint32_t untilMs) = 0;

  // Whether the device went away while the port was open. From then on every operation fails
  // at once and the waits return at once; only Close (and a new Open) helps. Open clears it. A
  // port that cannot tell always answers no fault.
  virtual PortFault Fault() const { return {}; }
};

// Makes the port object a new link talks through. Real ports by default; tests give virtual ones.
using PortFactory = std::function<std::unique_ptr<SerialPort>()>;

// A new, closed port of this platform's serial interface (PosixSerialPort or Win32SerialPort).
std::unique_ptr<SerialPort> MakePlatformSerialPort();

}  // namespace kavlo
