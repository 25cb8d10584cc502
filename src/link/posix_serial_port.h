// The serial port on POSIX systems: a termios device opened exclusively, in raw mode 8N1.
#pragma once

#include <string>

#include "link/serial_port.h"

namespace kavlo {

class PosixSerialPort : public SerialPort {
 public:
  PosixSerialPort() = default;
  ~PosixSerialPort() override;
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  bool Open(int portNumber) override;
  bool IsOpen() const override { return fd_ >= 0; }
  bool GetSettings(PortSettings* settings) override;
  bool SetSettings(const PortSettings& settings) override;
  bool SetQueueSizes(uint32_t inputBytes, uint32_t outputBytes) override;
  bool SetEventMask(uint32_t mask) override;
  bool Purge() override;
  bool SetTimeouts(const PortTimeouts& timeouts) override;
  bool SetDtr(bool raised) override;
  bool GetQueueState(QueueState* state) override;
  bool Read(void* buffer, uint32_t count, uint32_t* got) override;
  bool Write(const void* data, uint32_t count, uint32_t* written) override;
  void Close() override;
  void WaitForInput(uint32_t untilMs) override;
  void WaitForRoom(uint32_t maxQueued, uint32_t untilMs) override;

  // The last failure as a sentence a person can act on; empty when nothing failed yet.
  const std::string& LastError() const { return lastError_; }

 private:
  int fd_ = -1;
  std::string lastError_;
};

}  // namespace kavlo
