// The serial port on Windows: a COM device opened exclusively through the Win32 communications
// API, binary 8N1 without flow control.
//
// COM port numbers become device names through the port name table (kavlo/ports.h): a bound
// path is opened as it stands, otherwise "\\.\COMn", the form under which ports above 9 open too.
// Reads and writes are not overlapped; they end within the port's COMMTIMEOUTS. The waits poll
// the queue state between short sleeps, since waiting for comm events is not dependable on every
// driver (under Wine on a pseudo-terminal WaitCommEvent fails at once).
#pragma once

#include <cstdint>
#include <string>

#include "kavlo/platform.h"
#include "link/port_names.h"
#include "link/serial_port.h"

namespace kavlo {

class Win32SerialPort : public SerialPort {
 public:
  Win32SerialPort() = default;
  // Closes the port if it is open.
  ~Win32SerialPort() override;
  Win32SerialPort(const Win32SerialPort&) = delete;
  Win32SerialPort& operator=(const Win32SerialPort&) = delete;

  // Opens COM `portNumber` exclusively (no sharing, existing device only, not overlapped) and
  // puts it in binary mode without flow control, keeping its rate and format. An open port is
  // closed first. The result says why it failed: absent, in use (a serial driver refuses a
  // second open with "access denied"), not a serial device (GetCommState refuses it), or another
  // failure with GetLastError() and the system's text; LastError() holds the sentence.
  PortOpenResult Open(int portNumber) override;
  // The same for a device name; `shownName` names the port in LastError() (the name when empty).
  PortOpenResult OpenDevice(const std::string& device, const std::string& shownName = {});
  bool IsOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }
  // Rate, character format and DTR control mode from GetCommState. False on a closed port.
  bool GetSettings(PortSettings* settings) override;
  // SetCommState with rate, format and DTR control changed and every other setting as read.
  // False when the driver refuses them or on a closed port.
  bool SetSettings(const PortSettings& settings) override;
  // SetupComm. False on a closed port or when the driver refuses.
  bool SetQueueSizes(uint32_t inputBytes, uint32_t outputBytes) override;
  // SetCommMask (kEventRxChar is EV_RXCHAR). No operation of the port waits for events.
  bool SetEventMask(uint32_t mask) override;
  // PurgeComm of both directions, pending transfers aborted and queues cleared.
  bool Purge() override;
  // SetCommTimeouts with the same five fields.
  bool SetTimeouts(const PortTimeouts& timeouts) override;
  // EscapeCommFunction SETDTR/CLRDTR. A device without modem lines (its driver answers "not
  // supported" or "invalid function") succeeds without effect.
  bool SetDtr(bool raised) override;
  // ClearCommError: bytes in the input and output queues; clears the error condition.
  bool GetQueueState(QueueState* state) override;
  // ReadFile of up to `count` bytes, which sleeps in the driver until they are there or the
  // timeouts end it; a total timeout too short for the line to carry `count` bytes is lengthened
  // to their line time for this read (ReadTimeoutsForCount). A timeout is not a failure: true
  // with *got < count.
  bool Read(void* buffer, uint32_t count, uint32_t* got) override;
  // WriteFile of `count` bytes. A timeout is not a failure: true with *written < count.
  bool Write(const void* data, uint32_t count, uint32_t* written) override;
  // Closes the handle. Harmless when closed.
  void Close() override;
  // Polls ClearCommError between sleeps of at most kPollSliceMs until a byte waits or
  // RealClock() reads `untilMs` or later. Returns at once on a closed port.
  void WaitForInput(uint32_t untilMs) override;
  // The same until at most `maxQueued` bytes remain in the output queue.
  void WaitForRoom(uint32_t maxQueued, uint32_t untilMs) override;

  // Set once a call failed with an error that means the device is gone (removed, not
  // connected, or the handle of an unplugged USB adapter refusing every function).
  PortFault Fault() const override { return fault_; }

  // The last failure as a sentence; empty while nothing has failed.
  const std::string& LastError() const { return lastError_; }
  // The open handle or INVALID_HANDLE_VALUE; owned by the port (do not close it).
  HANDLE Handle() const { return handle_; }

  // Longest sleep between two looks at the queues while waiting.
  static constexpr uint32_t kPollSliceMs = 5;

 private:
  PortOpenResult FailOpen(HANDLE handle, PortOpenStatus status, const std::string& device,
                          DWORD error);
  bool Fail(std::string text);
  bool FailWin32(const std::string& what, DWORD error);
  bool FailClosed() { return Fail("the serial port is not open"); }
  // The failure of a call on a port whose device went away earlier.
  bool FailIfGone();
  bool QueryQueues(COMSTAT* status);

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::string name_;  // "COM3 (\\.\COM3)", for messages
  std::string lastError_;
  PortFault fault_;
  uint32_t rate_ = 9600;     // current bit rate, for drain estimates and read timeouts
  PortTimeouts timeouts_{};  // as last given to SetTimeouts
  PortTimeouts applied_{};   // as the driver holds them now
};

}  // namespace kavlo
