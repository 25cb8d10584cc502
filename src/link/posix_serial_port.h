// The serial port on POSIX systems: a termios device opened exclusively, in raw mode 8N1.
//
// COM port numbers become device paths through the port name table (kavlo/ports.h). Reads
// and writes follow the Win32 meaning of PortTimeouts and sleep in poll() while they wait; the
// descriptor itself never blocks.
#pragma once

#include <cstdint>
#include <string>

#include "link/serial_port.h"

namespace kavlo {

// How the port sleeps while it waits for the line.
enum class PortWaits : uint8_t {
  // Wake the moment a byte arrives; while the bytes of a read are arriving, sleep through the
  // line time of those still expected and read them in one go.
  kSized,
  // Look at the line every 25 ms without watching it: the plain reading of the port's waits,
  // kept so that benchmarks can show what the sized waits save.
  kBlindPolling,
};

class PosixSerialPort : public SerialPort {
 public:
  explicit PosixSerialPort(PortWaits waits = PortWaits::kSized) : waits_(waits) {}
  // Closes the port if it is open.
  ~PosixSerialPort() override;
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  // Opens the device of COM `portNumber` exclusively (TIOCEXCL and an advisory flock), in raw
  // mode 8N1 without flow control. An open port is closed first. The result says why it failed:
  // the device is missing (or has no hardware behind it), in use, not allowed (with the group
  // that owns it), not a tty, or another failure with errno; LastError() holds the sentence.
  PortOpenResult Open(int portNumber) override;
  // The same for a device path; `shownName` names the port in LastError() (the path when empty).
  PortOpenResult OpenPath(const std::string& path, const std::string& shownName = {});
  bool IsOpen() const override { return fd_ >= 0; }
  // Rate, character format and the DTR control mode. False on a closed port.
  bool GetSettings(PortSettings* settings) override;
  // Applies rate, character format and DTR control mode. False, with the earlier settings kept
  // as far as the driver allows, when the driver refuses any of them (also a rate it rounds by
  // more than 2%) or the format has no termios form (1.5 stop bits).
  bool SetSettings(const PortSettings& settings) override;
  // Nothing to do: the kernel's queues have fixed sizes. False on a closed port.
  bool SetQueueSizes(uint32_t inputBytes, uint32_t outputBytes) override;
  // Nothing to do: no operation waits for events. False on a closed port.
  bool SetEventMask(uint32_t mask) override;
  // Discards both queues (tcflush TCIOFLUSH). False on a closed port.
  bool Purge() override;
  // Recorded; Read and Write apply them. False on a closed port.
  bool SetTimeouts(const PortTimeouts& timeouts) override;
  // TIOCMBIS/TIOCMBIC. A device without modem lines (a pty) succeeds without effect.
  bool SetDtr(bool raised) override;
  // Bytes waiting in (FIONREAD) and not yet sent out (TIOCOUTQ). False on a closed port.
  bool GetQueueState(QueueState* state) override;
  // Reads up to `count` bytes within the recorded timeouts. A timeout is not a failure: it
  // returns true with *got < count. False on a closed port, a read error or a hung-up line.
  // Until a byte comes it sleeps in poll(); once bytes are arriving it sleeps through the line
  // time of the ones still missing (at the current rate, never past a timeout), so that a block
  // costs a few wake-ups rather than one per arrival. A total timeout too short for the line to
  // carry `count` bytes is lengthened to their line time (ReadTimeoutsForCount); an interval
  // timeout counts from when bytes were read, at most one such sleep after they arrived.
  bool Read(void* buffer, uint32_t count, uint32_t* got) override;
  // Writes `count` bytes within the recorded write timeouts; true with *written < count when
  // they ran out. False on a closed port, a write error or a hung-up line.
  bool Write(const void* data, uint32_t count, uint32_t* written) override;
  // Releases exclusive mode and the lock and closes the descriptor. Harmless when closed.
  void Close() override;
  // Sleeps in poll(POLLIN), at most 25 ms at a time, until a byte waits or RealClock()
  // reads `untilMs` or later. Returns at once on a closed port and once the device is gone.
  void WaitForInput(uint32_t untilMs) override;
  // Sleeps until at most `maxQueued` bytes are left in the output queue or the clock reads
  // `untilMs` or later; each sleep is the drain time of the excess, at most 25 ms.
  void WaitForRoom(uint32_t maxQueued, uint32_t untilMs) override;

  // Set once an errno that means the device is gone (EIO, ENXIO, ENODEV) or a hang-up
  // (POLLHUP, POLLERR, POLLNVAL) was seen on the open descriptor.
  PortFault Fault() const override { return fault_; }

  // The last failure as a sentence a person can act on; empty while nothing has failed.
  const std::string& LastError() const { return lastError_; }
  // The open descriptor, or -1; owned by the port (do not close it).
  int Descriptor() const { return fd_; }

 private:
  PortOpenResult FailOpen(int fd, bool exclusive, PortOpenStatus status, const std::string& path,
                          int error);
  bool Fail(std::string text);
  bool FailErrno(const std::string& what, int error);
  bool FailClosed() { return Fail("the serial port is not open"); }
  // Notes that the device went away (`error` 0: the line was hung up) and fails with it.
  bool FailGone(int error);
  // The failure of a call on a port whose device went away earlier.
  bool FailIfGone();
  bool ReadRate(uint32_t* rate);
  bool ApplyRate(uint32_t rate);
  bool SetModemLine(int line, bool raised);
  uint32_t BytesWaiting();

  int fd_ = -1;
  std::string name_;  // "COM3 (/dev/ttyS2)", for messages
  std::string lastError_;
  PortFault fault_;
  PortTimeouts timeouts_{};
  PortWaits waits_ = PortWaits::kSized;
  uint32_t rate_ = 9600;           // current bit rate, for drain estimates
  bool dtrControlEnabled_ = true;  // the tty raises DTR when it is opened
};

}  // namespace kavlo
