// PosixSerialPort: the serial port over a termios device.
#include "link/posix_serial_port.h"

#include <unistd.h>

namespace kavlo {

PosixSerialPort::~PosixSerialPort() { Close(); }

bool PosixSerialPort::Open(int /*portNumber*/) {
  lastError_ = "serial port not available yet";
  return false;
}
bool PosixSerialPort::GetSettings(PortSettings*) { return false; }
bool PosixSerialPort::SetSettings(const PortSettings&) { return false; }
bool PosixSerialPort::SetQueueSizes(uint32_t, uint32_t) { return false; }
bool PosixSerialPort::SetEventMask(uint32_t) { return false; }
bool PosixSerialPort::Purge() { return false; }
bool PosixSerialPort::SetTimeouts(const PortTimeouts&) { return false; }
bool PosixSerialPort::SetDtr(bool) { return false; }
bool PosixSerialPort::GetQueueState(QueueState*) { return false; }
bool PosixSerialPort::Read(void*, uint32_t, uint32_t* got) {
  if (got) *got = 0;
  return false;
}
bool PosixSerialPort::Write(const void*, uint32_t, uint32_t* written) {
  if (written) *written = 0;
  return false;
}
void PosixSerialPort::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}
void PosixSerialPort::WaitForInput(uint32_t) {}
void PosixSerialPort::WaitForRoom(uint32_t, uint32_t) {}

std::unique_ptr<SerialPort> MakePlatformSerialPort() { return std::make_unique<PosixSerialPort>(); }

}  // namespace kavlo
