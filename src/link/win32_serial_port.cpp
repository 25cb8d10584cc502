// Win32SerialPort: the serial port over the Win32 communications API.
#include "link/win32_serial_port.h"

#include <algorithm>

#include "kavlo/clock.h"
#include "link/port_read_timing.h"

namespace kavlo {
namespace {

// True once the wrapping clock reads `untilMs` or later.
bool Reached(uint32_t now, uint32_t untilMs) {
  return !DeadlinePassed(untilMs, now);
}

// Errors with which a driver refuses a modem-line function it does not have (a pseudo-terminal,
// a USB adapter without DTR): the pulse is then simply not there.
bool NoModemLines(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_INVALID_PARAMETER || error == ERROR_CALL_NOT_IMPLEMENTED;
}

BYTE ToDcbParity(Parity parity) {
  switch (parity) {
    case Parity::kOdd:
      return ODDPARITY;
    case Parity::kEven:
      return EVENPARITY;
    case Parity::kNone:
      break;
  }
  return NOPARITY;
}

BYTE ToDcbStopBits(StopBits stopBits) {
  switch (stopBits) {
    case StopBits::kOnePointFive:
      return ONE5STOPBITS;
    case StopBits::kTwo:
      return TWOSTOPBITS;
    case StopBits::kOne:
      break;
  }
  return ONESTOPBIT;
}

// Binary mode and no flow control of any kind: the camera's messages carry every byte value, so
// XON/XOFF, a parity check or an error character would lose or change data. Rate, format and
// the DTR mode stay as they are; RTS stays as it was unless it was a handshake line.
void MakeBinary(DCB* dcb) {
  dcb->fBinary = TRUE;
  dcb->fParity = FALSE;
  dcb->fOutxCtsFlow = FALSE;
  dcb->fOutxDsrFlow = FALSE;
  dcb->fDsrSensitivity = FALSE;
  dcb->fTXContinueOnXoff = TRUE;
  dcb->fOutX = FALSE;
  dcb->fInX = FALSE;
  dcb->fErrorChar = FALSE;
  dcb->fNull = FALSE;
  if (dcb->fRtsControl == RTS_CONTROL_HANDSHAKE || dcb->fRtsControl == RTS_CONTROL_TOGGLE) {
    dcb->fRtsControl = RTS_CONTROL_ENABLE;
  }
  dcb->fAbortOnError = FALSE;
}

// The system's text for a Win32 error code, without its closing line break.
std::string SystemMessage(DWORD error) {
  char text[256] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, text, sizeof text, nullptr);
  std::string message(text, std::min<DWORD>(length, sizeof text));
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  if (message.empty()) message = "error " + std::to_string(error);
  return message;
}

bool SameTimeouts(const PortTimeouts& a, const PortTimeouts& b) {
  return a.readIntervalTimeout == b.readIntervalTimeout &&
         a.readTotalTimeoutMultiplier == b.readTotalTimeoutMultiplier &&
         a.readTotalTimeoutConstant == b.readTotalTimeoutConstant &&
         a.writeTotalTimeoutMultiplier == b.writeTotalTimeoutMultiplier &&
         a.writeTotalTimeoutConstant == b.writeTotalTimeoutConstant;
}

bool ApplyTimeouts(HANDLE handle, const PortTimeouts& timeouts) {
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = timeouts.readIntervalTimeout;
  t.ReadTotalTimeoutMultiplier = timeouts.readTotalTimeoutMultiplier;
  t.ReadTotalTimeoutConstant = timeouts.readTotalTimeoutConstant;
  t.WriteTotalTimeoutMultiplier = timeouts.writeTotalTimeoutMultiplier;
  t.WriteTotalTimeoutConstant = timeouts.writeTotalTimeoutConstant;
  return SetCommTimeouts(handle, &t) != FALSE;
}

// Whether an error of a call on an open handle says that the device is no longer there. An
// unplugged USB adapter's handle answers every function with one of these.
bool DeviceGoneError(DWORD error) {
  return error == ERROR_DEVICE_REMOVED || error == ERROR_DEVICE_NOT_CONNECTED ||
         error == ERROR_BAD_COMMAND || error == ERROR_ACCESS_DENIED || error == ERROR_GEN_FAILURE ||
         error == ERROR_DEV_NOT_EXIST;
}

// What an error of CreateFile says about the device. A serial driver refuses a second open of
// its port with ERROR_ACCESS_DENIED, so that error means in use.
PortOpenStatus StatusOfOpenError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
      return PortOpenStatus::kAbsent;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return PortOpenStatus::kInUse;
    default:
      return PortOpenStatus::kOther;
  }
}

}  // namespace

Win32SerialPort::~Win32SerialPort() {
  Close();
}

bool Win32SerialPort::Fail(std::string text) {
  lastError_ = std::move(text);
  return false;
}

bool Win32SerialPort::FailWin32(const std::string& what, DWORD error) {
  if (IsOpen() && DeviceGoneError(error) && !fault_.deviceGone) {
    fault_.deviceGone = true;
    fault_.systemError = static_cast<int>(error);
    fault_.message = SystemMessage(error);
  }
  if (fault_.deviceGone) return Fail(name_ + ": the device went away (" + fault_.message + ")");
  return Fail(name_ + ": " + what + " (error " + std::to_string(error) + ")");
}

bool Win32SerialPort::FailIfGone() {
  return fault_.deviceGone ? FailWin32({}, static_cast<DWORD>(fault_.systemError)) : true;
}

PortOpenResult Win32SerialPort::FailOpen(HANDLE handle, PortOpenStatus status,
                                         const std::string& device, DWORD error) {
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  PortOpenResult result =
      PortOpenFailed(status, device, static_cast<int>(error), SystemMessage(error));
  Fail(PortOpenMessage(result, name_));
  return result;
}

PortOpenResult Win32SerialPort::Open(int portNumber) {
  Close();
  const std::string device = Win32PortDeviceName(portNumber);
  if (device.empty()) {
    PortOpenResult result = NoSuchPortNumber(portNumber);
    name_ = result.device;
    Fail(PortOpenMessage(result));
    return result;
  }
  return OpenDevice(device, "COM" + std::to_string(portNumber) + " (" + device + ")");
}

PortOpenResult Win32SerialPort::OpenDevice(const std::string& device,
                                           const std::string& shownName) {
  Close();
  name_ = shownName.empty() ? device : shownName;

  HANDLE handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return FailOpen(INVALID_HANDLE_VALUE, StatusOfOpenError(error), device, error);
  }

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle, &dcb)) {
    return FailOpen(handle, PortOpenStatus::kNotSerialDevice, device, GetLastError());
  }
  MakeBinary(&dcb);
  if (!SetCommState(handle, &dcb)) {
    return FailOpen(handle, PortOpenStatus::kOther, device, GetLastError());
  }
  handle_ = handle;
  fault_ = PortFault{};
  rate_ = dcb.BaudRate != 0 ? dcb.BaudRate : 9600;
  lastError_.clear();
  return PortOpened(device);
}

bool Win32SerialPort::GetSettings(PortSettings* settings) {
  if (!IsOpen()) return FailClosed();
  if (settings == nullptr) return Fail("no settings record given");
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle_, &dcb))
    return FailWin32("cannot read the port settings", GetLastError());
  settings->baudRate = dcb.BaudRate;
  settings->byteSize = dcb.ByteSize;
  settings->parity = dcb.Parity == ODDPARITY    ? Parity::kOdd
                     : dcb.Parity == EVENPARITY ? Parity::kEven
                                                : Parity::kNone;
  settings->stopBits = dcb.StopBits == TWOSTOPBITS    ? StopBits::kTwo
                       : dcb.StopBits == ONE5STOPBITS ? StopBits::kOnePointFive
                                                      : StopBits::kOne;
  settings->dtrControlEnabled = dcb.fDtrControl != DTR_CONTROL_DISABLE;
  return true;
}

bool Win32SerialPort::SetSettings(const PortSettings& settings) {
  if (!IsOpen()) return FailClosed();
  if (settings.baudRate == 0) return Fail(name_ + ": a bit rate of 0 cannot be set");
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle_, &dcb))
    return FailWin32("cannot read the port settings", GetLastError());
  dcb.BaudRate = settings.baudRate;
  dcb.ByteSize = settings.byteSize;
  dcb.Parity = ToDcbParity(settings.parity);
  dcb.StopBits = ToDcbStopBits(settings.stopBits);
  dcb.fDtrControl = settings.dtrControlEnabled ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  if (!SetCommState(handle_, &dcb)) {
    return FailWin32("the driver refuses " + std::to_string(settings.baudRate) +
                         " bit/s or the character format",
                     GetLastError());
  }
  rate_ = settings.baudRate;
  return true;
}

bool Win32SerialPort::SetQueueSizes(uint32_t inputBytes, uint32_t outputBytes) {
  if (!IsOpen()) return FailClosed();
  if (!SetupComm(handle_, inputBytes, outputBytes)) {
    return FailWin32("cannot set the queue sizes", GetLastError());
  }
  return true;
}

bool Win32SerialPort::SetEventMask(uint32_t mask) {
  if (!IsOpen()) return FailClosed();
  const DWORD events = (mask & kEventRxChar) != 0 ? EV_RXCHAR : 0;
  if (!SetCommMask(handle_, events)) return FailWin32("cannot set the event mask", GetLastError());
  return true;
}

bool Win32SerialPort::Purge() {
  if (!IsOpen()) return FailClosed();
  if (!PurgeComm(handle_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) {
    return FailWin32("cannot purge the port", GetLastError());
  }
  return true;
}

bool Win32SerialPort::SetTimeouts(const PortTimeouts& timeouts) {
  if (!IsOpen()) return FailClosed();
  if (!ApplyTimeouts(handle_, timeouts))
    return FailWin32("cannot set the timeouts", GetLastError());
  timeouts_ = applied_ = timeouts;
  return true;
}

bool Win32SerialPort::SetDtr(bool raised) {
  if (!IsOpen()) return FailClosed();
  if (EscapeCommFunction(handle_, raised ? SETDTR : CLRDTR)) return true;
  const DWORD error = GetLastError();
  if (NoModemLines(error)) return true;
  return FailWin32(raised ? "cannot raise DTR" : "cannot drop DTR", error);
}

bool Win32SerialPort::QueryQueues(COMSTAT* status) {
  DWORD errors = 0;
  if (!ClearCommError(handle_, &errors, status)) {
    return FailWin32("cannot read the queue state", GetLastError());
  }
  return true;
}

bool Win32SerialPort::GetQueueState(QueueState* state) {
  if (!IsOpen()) return FailClosed();
  if (!FailIfGone()) return false;
  if (state == nullptr) return Fail("no queue state record given");
  COMSTAT status{};
  if (!QueryQueues(&status)) return false;
  state->bytesIn = status.cbInQue;
  state->bytesOut = status.cbOutQue;
  return true;
}

bool Win32SerialPort::Read(void* buffer, uint32_t count, uint32_t* got) {
  if (got != nullptr) *got = 0;
  if (!IsOpen()) return FailClosed();
  if (!FailIfGone()) return false;
  if (count == 0) return true;
  if (buffer == nullptr) return Fail("no read buffer given");
  // The driver wakes this thread once the count is complete; the total timeout only has to be
  // long enough for the line to deliver it (the link's 1 ms a byte is not, for a whole block at
  // 9600 bit/s). Nothing is set again while the timeouts stay what the driver holds.
  const PortTimeouts wanted = ReadTimeoutsForCount(timeouts_, count, rate_);
  if (!SameTimeouts(wanted, applied_)) {
    if (!ApplyTimeouts(handle_, wanted))
      return FailWin32("cannot set the timeouts", GetLastError());
    applied_ = wanted;
  }
  DWORD received = 0;
  const BOOL ok = ReadFile(handle_, buffer, count, &received, nullptr);
  // Some drivers (Wine's among them) end a timed-out read with ERROR_TIMEOUT instead of success
  // with fewer bytes; both mean the same.
  if (!ok && GetLastError() != ERROR_TIMEOUT) return FailWin32("read failed", GetLastError());
  if (got != nullptr) *got = std::min<uint32_t>(received, count);
  return true;
}

bool Win32SerialPort::Write(const void* data, uint32_t count, uint32_t* written) {
  if (written != nullptr) *written = 0;
  if (!IsOpen()) return FailClosed();
  if (!FailIfGone()) return false;
  if (count == 0) return true;
  if (data == nullptr) return Fail("no data given to write");
  DWORD sent = 0;
  const BOOL ok = WriteFile(handle_, data, count, &sent, nullptr);
  if (!ok && GetLastError() != ERROR_TIMEOUT) return FailWin32("write failed", GetLastError());
  if (written != nullptr) *written = std::min<uint32_t>(sent, count);
  return true;
}

void Win32SerialPort::Close() {
  if (!IsOpen()) return;
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  timeouts_ = applied_ = PortTimeouts{};  // a port opened next gets its own from SetTimeouts
}

void Win32SerialPort::WaitForInput(uint32_t untilMs) {
  if (!IsOpen()) return;
  Clock& clock = RealClock();
  for (;;) {
    COMSTAT status{};
    if (!QueryQueues(&status) || status.cbInQue > 0) return;
    const uint32_t now = clock.NowMs();
    if (Reached(now, untilMs)) return;
    Sleep(std::min(untilMs - now, kPollSliceMs));
  }
}

void Win32SerialPort::WaitForRoom(uint32_t maxQueued, uint32_t untilMs) {
  if (!IsOpen()) return;
  Clock& clock = RealClock();
  for (;;) {
    COMSTAT status{};
    if (!QueryQueues(&status) || status.cbOutQue <= maxQueued) return;
    const uint32_t now = clock.NowMs();
    if (Reached(now, untilMs)) return;
    // The excess drains at 10 bit times per byte; look again when it should be gone.
    const uint64_t excess = status.cbOutQue - maxQueued;
    const uint64_t drainMs = excess * 10000u / std::max<uint32_t>(rate_, 1) + 1;
    Sleep(static_cast<DWORD>(std::min<uint64_t>({drainMs, untilMs - now, kPollSliceMs})));
  }
}

std::unique_ptr<SerialPort> MakePlatformSerialPort() {
  return std::make_unique<Win32SerialPort>();
}

std::string PortDevicePath(int portNumber) {
  return Win32PortDeviceName(portNumber);
}

PortOpenResult ProbePortPath(const std::string& device) {
  Win32SerialPort port;
  PortOpenResult result = port.OpenDevice(device);
  port.Close();
  return result;
}

}  // namespace kavlo
