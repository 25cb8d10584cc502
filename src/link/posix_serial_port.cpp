// PosixSerialPort: the serial port over a termios device.
#include "link/posix_serial_port.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <system_error>
#include <vector>

#include "kavlo/clock.h"
#include "link/port_names.h"
#include "link/port_read_timing.h"
#include "link/posix_termios2.h"

namespace kavlo {
namespace {

constexpr uint32_t kMaxWait = 0xFFFFFFFFu;  // MAXDWORD in the timeouts record
constexpr uint32_t kPollSliceMs = 25;

// Milliseconds on CLOCK_MONOTONIC, without wrap, for the port's own timeouts.
uint64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// The time base of WaitForInput and WaitForRoom: the clock the link reads its deadlines from.
uint32_t ClockNowMs() {
  return RealClock().NowMs();
}

// True once the wrapping clock reads `untilMs` or later.
bool Reached(uint32_t now, uint32_t untilMs) {
  return !DeadlinePassed(untilMs, now);
}

void SleepMs(uint32_t ms) {
  timespec span{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&span, &span) != 0 && errno == EINTR) {
  }
}

void SleepUs(uint64_t us) {
  timespec span{static_cast<time_t>(us / 1000000u), static_cast<long>(us % 1000000u) * 1000L};
  while (nanosleep(&span, &span) != 0 && errno == EINTR) {
  }
}

int PollTimeout(uint64_t ms) {
  return static_cast<int>(std::min<uint64_t>(ms, INT_MAX));
}

struct RateCode {
  uint32_t rate;
  speed_t code;
};

// The rates with a B-constant; every other rate goes through termios2.
constexpr RateCode kRateCodes[] = {
    {50, B50},       {75, B75},         {110, B110},      {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},      {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},    {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}};

std::optional<speed_t> CodeForRate(uint32_t rate) {
  for (const RateCode& entry : kRateCodes) {
    if (entry.rate == rate) return entry.code;
  }
  return std::nullopt;
}

std::optional<uint32_t> RateForCode(speed_t code) {
  for (const RateCode& entry : kRateCodes) {
    if (entry.code == code) return entry.rate;
  }
  return std::nullopt;
}

// Raw mode: no line editing, no translation, no signals, no software or hardware flow control.
void MakeRaw(termios* tio) {
  tio->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                         IXON | IXOFF | IXANY | INPCK);
  tio->c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  tio->c_cflag |= CS8 | CLOCAL | CREAD;
  // Reads return at once with what is there; the timeouts are ours, in poll().
  tio->c_cc[VMIN] = 0;
  tio->c_cc[VTIME] = 0;
}

std::string PortName(int portNumber, const std::string& path) {
  return "COM" + std::to_string(portNumber) + " (" + path + ")";
}

// Whether poll() woke for a condition that no read will clear (hang-up, error, bad descriptor).
bool LineBroken(const pollfd& pfd) {
  return (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

// Whether an errno from a call on an open descriptor says that the device is no longer there: a
// hung-up tty (a pty whose master closed, a USB adapter unplugged) answers EIO, a removed device
// ENXIO or ENODEV.
bool DeviceGoneError(int error) {
  return error == EIO || error == ENXIO || error == ENODEV;
}

// The name of the group that owns `path` (its number when it has no name), or empty when the
// file's status cannot be read.
std::string OwningGroup(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  std::vector<char> buffer(1024);
  for (;;) {
    group entry{};
    group* found = nullptr;
    const int error = getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < 65536) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr) return std::to_string(st.st_gid);
    return found->gr_name;
  }
}

// What an errno from open() says about the device.
PortOpenStatus StatusOfOpenError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
    case EIO:  // a serial port without hardware behind it
      return PortOpenStatus::kAbsent;
    case EACCES:
    case EPERM:
      return PortOpenStatus::kPermissionDenied;
    case EBUSY:  // another program opened it exclusively
      return PortOpenStatus::kInUse;
    case EISDIR:
      return PortOpenStatus::kNotSerialDevice;
    default:
      return PortOpenStatus::kOther;
  }
}

// What an errno from tcgetattr() on a device that opened says about it.
PortOpenStatus StatusOfSettingsError(int error) {
  switch (error) {
    case ENOTTY:
    case EINVAL:
      return PortOpenStatus::kNotSerialDevice;
    case EIO:  // a serial port without hardware behind it
      return PortOpenStatus::kAbsent;
    default:
      return PortOpenStatus::kOther;
  }
}

}  // namespace

PosixSerialPort::~PosixSerialPort() {
  Close();
}

bool PosixSerialPort::Fail(std::string text) {
  lastError_ = std::move(text);
  return false;
}

bool PosixSerialPort::FailErrno(const std::string& what, int error) {
  if (DeviceGoneError(error) && fd_ >= 0) return FailGone(error);
  return Fail(name_ + ": " + what + ": " + std::generic_category().message(error));
}

bool PosixSerialPort::FailGone(int error) {
  if (!fault_.deviceGone) {
    fault_.deviceGone = true;
    fault_.systemError = error;
    fault_.message =
        error != 0 ? std::generic_category().message(error) : std::string("the line was hung up");
  }
  return Fail(name_ + ": the device went away (" + fault_.message + ")");
}

bool PosixSerialPort::FailIfGone() {
  return fault_.deviceGone ? FailGone(fault_.systemError) : true;
}

PortOpenResult PosixSerialPort::FailOpen(int fd, bool exclusive, PortOpenStatus status,
                                         const std::string& path, int error) {
  if (fd >= 0) {
    if (exclusive) (void)ioctl(fd, TIOCNXCL);
    ::close(fd);
  }
  PortOpenResult result =
      PortOpenFailed(status, path, error, std::generic_category().message(error));
  if (status == PortOpenStatus::kPermissionDenied) result.group = OwningGroup(path);
  Fail(PortOpenMessage(result, name_));
  return result;
}

PortOpenResult PosixSerialPort::Open(int portNumber) {
  Close();
  const std::string path = PosixPortDevicePath(portNumber);
  if (path.empty()) {
    PortOpenResult result = NoSuchPortNumber(portNumber);
    name_ = result.device;
    Fail(PortOpenMessage(result));
    return result;
  }
  return OpenPath(path, PortName(portNumber, path));
}

PortOpenResult PosixSerialPort::OpenPath(const std::string& path, const std::string& shownName) {
  Close();
  name_ = shownName.empty() ? path : shownName;

  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return FailOpen(-1, false, StatusOfOpenError(error), path, error);
  }

  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    const int error = errno;
    return FailOpen(fd, false, StatusOfSettingsError(error), path, error);
  }
  // The advisory lock keeps out other programs that lock the port, root included (TIOCEXCL
  // does not stop root); TIOCEXCL keeps out those that do not lock.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    return FailOpen(fd, false,
                    error == EWOULDBLOCK ? PortOpenStatus::kInUse : PortOpenStatus::kOther, path,
                    error);
  }
  if (ioctl(fd, TIOCEXCL) != 0) return FailOpen(fd, false, PortOpenStatus::kOther, path, errno);

  MakeRaw(&tio);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    return FailOpen(fd, true, PortOpenStatus::kOther, path, errno);
  }
  posix_tty::TryLowLatency(fd);

  fd_ = fd;
  fault_ = PortFault{};
  timeouts_ = PortTimeouts{};
  dtrControlEnabled_ = true;
  if (!ReadRate(&rate_)) rate_ = 9600;
  lastError_.clear();
  return PortOpened(path);
}

bool PosixSerialPort::ReadRate(uint32_t* rate) {
  termios tio{};
  if (tcgetattr(fd_, &tio) != 0) return FailErrno("cannot read the port settings", errno);
  if (std::optional<uint32_t> standard = RateForCode(cfgetospeed(&tio))) {
    *rate = *standard;
    return true;
  }
  if (const int error = posix_tty::ReadRate(fd_, rate); error != 0) {
    return FailErrno("cannot read the bit rate", error);
  }
  return true;
}

bool PosixSerialPort::GetSettings(PortSettings* settings) {
  if (fd_ < 0) return FailClosed();
  if (settings == nullptr) return Fail("no settings record given");
  termios tio{};
  if (tcgetattr(fd_, &tio) != 0) return FailErrno("cannot read the port settings", errno);
  uint32_t rate = 0;
  if (!ReadRate(&rate)) return false;
  settings->baudRate = rate;
  switch (tio.c_cflag & CSIZE) {
    case CS5:
      settings->byteSize = 5;
      break;
    case CS6:
      settings->byteSize = 6;
      break;
    case CS7:
      settings->byteSize = 7;
      break;
    default:
      settings->byteSize = 8;
      break;
  }
  if ((tio.c_cflag & PARENB) == 0) {
    settings->parity = Parity::kNone;
  } else {
    settings->parity = (tio.c_cflag & PARODD) != 0 ? Parity::kOdd : Parity::kEven;
  }
  settings->stopBits = (tio.c_cflag & CSTOPB) != 0 ? StopBits::kTwo : StopBits::kOne;
  settings->dtrControlEnabled = dtrControlEnabled_;
  return true;
}

// Sets the bit rate: a B-constant where one exists, else termios2. Checks what the driver
// holds afterwards, since some drivers round or ignore a rate without an error.
bool PosixSerialPort::ApplyRate(uint32_t rate) {
  if (std::optional<speed_t> code = CodeForRate(rate)) {
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) return FailErrno("cannot read the port settings", errno);
    if (cfsetispeed(&tio, *code) != 0 || cfsetospeed(&tio, *code) != 0 ||
        tcsetattr(fd_, TCSANOW, &tio) != 0) {
      return FailErrno("the driver refuses " + std::to_string(rate) + " bit/s", errno);
    }
  } else if (const int error = posix_tty::SetAnyRate(fd_, rate); error != 0) {
    return FailErrno("the driver refuses " + std::to_string(rate) + " bit/s", error);
  }
  uint32_t held = 0;
  if (!ReadRate(&held)) return false;
  const uint64_t difference = held > rate ? held - rate : rate - held;
  if (difference * 50 > rate) {
    return Fail(name_ + ": the driver refuses " + std::to_string(rate) + " bit/s (it holds " +
                std::to_string(held) + ")");
  }
  rate_ = held;
  return true;
}

bool PosixSerialPort::SetSettings(const PortSettings& settings) {
  if (fd_ < 0) return FailClosed();
  tcflag_t size = 0;
  switch (settings.byteSize) {
    case 5:
      size = CS5;
      break;
    case 6:
      size = CS6;
      break;
    case 7:
      size = CS7;
      break;
    case 8:
      size = CS8;
      break;
    default:
      return Fail(name_ + ": " + std::to_string(settings.byteSize) + " data bits cannot be set");
  }
  if (settings.stopBits == StopBits::kOnePointFive) {
    return Fail(name_ + ": 1.5 stop bits cannot be set on this system");
  }
  if (settings.baudRate == 0) return Fail(name_ + ": a bit rate of 0 cannot be set");

  termios before{};
  if (tcgetattr(fd_, &before) != 0) return FailErrno("cannot read the port settings", errno);
  const uint32_t rateBefore = rate_;
  termios tio = before;
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
  tio.c_cflag |= size;
  if (settings.parity != Parity::kNone) tio.c_cflag |= PARENB;
  if (settings.parity == Parity::kOdd) tio.c_cflag |= PARODD;
  if (settings.stopBits == StopBits::kTwo) tio.c_cflag |= CSTOPB;
  // Some drivers adjust a format silently (a pty holds only 8N): check what it kept.
  constexpr tcflag_t kFormatBits = CSIZE | PARENB | PARODD | CSTOPB;
  termios held{};
  if (tcsetattr(fd_, TCSANOW, &tio) != 0 || tcgetattr(fd_, &held) != 0) {
    const int error = errno;
    (void)tcsetattr(fd_, TCSANOW, &before);
    return FailErrno("the driver refuses the character format", error);
  }
  if ((held.c_cflag & kFormatBits) != (tio.c_cflag & kFormatBits)) {
    (void)tcsetattr(fd_, TCSANOW, &before);
    return Fail(name_ + ": the driver refuses the character format");
  }
  if (settings.baudRate != rateBefore && !ApplyRate(settings.baudRate)) {
    const std::string error = lastError_;
    (void)tcsetattr(fd_, TCSANOW, &before);
    if (!CodeForRate(rateBefore)) (void)posix_tty::SetAnyRate(fd_, rateBefore);
    (void)ReadRate(&rate_);
    return Fail(error);
  }
  // As with the Win32 driver, DTR follows the control mode only when the mode changes; with
  // control disabled it is left to SetDtr.
  if (settings.dtrControlEnabled != dtrControlEnabled_) {
    if (!SetDtr(settings.dtrControlEnabled)) return false;
    dtrControlEnabled_ = settings.dtrControlEnabled;
  }
  return true;
}

bool PosixSerialPort::SetQueueSizes(uint32_t, uint32_t) {
  if (fd_ < 0) return FailClosed();
  return true;
}

bool PosixSerialPort::SetEventMask(uint32_t) {
  if (fd_ < 0) return FailClosed();
  return true;
}

bool PosixSerialPort::Purge() {
  if (fd_ < 0) return FailClosed();
  if (tcflush(fd_, TCIOFLUSH) != 0) return FailErrno("cannot purge the port", errno);
  return true;
}

bool PosixSerialPort::SetTimeouts(const PortTimeouts& timeouts) {
  if (fd_ < 0) return FailClosed();
  timeouts_ = timeouts;
  return true;
}

bool PosixSerialPort::SetModemLine(int line, bool raised) {
  if (ioctl(fd_, raised ? TIOCMBIS : TIOCMBIC, &line) == 0) return true;
  const int error = errno;
  if (error == ENOTTY || error == EINVAL) return true;  // no modem lines (a pty): nothing to do
  return FailErrno(raised ? "cannot raise DTR" : "cannot drop DTR", error);
}

bool PosixSerialPort::SetDtr(bool raised) {
  if (fd_ < 0) return FailClosed();
  return SetModemLine(TIOCM_DTR, raised);
}

bool PosixSerialPort::GetQueueState(QueueState* state) {
  if (fd_ < 0) return FailClosed();
  if (!FailIfGone()) return false;
  if (state == nullptr) return Fail("no queue state record given");
  int in = 0;
  int out = 0;
  if (ioctl(fd_, FIONREAD, &in) != 0) return FailErrno("cannot read the input queue", errno);
  if (ioctl(fd_, TIOCOUTQ, &out) != 0) return FailErrno("cannot read the output queue", errno);
  state->bytesIn = static_cast<uint32_t>(std::max(in, 0));
  state->bytesOut = static_cast<uint32_t>(std::max(out, 0));
  return true;
}

uint32_t PosixSerialPort::BytesWaiting() {
  int in = 0;
  if (ioctl(fd_, FIONREAD, &in) != 0) {
    if (DeviceGoneError(errno)) FailGone(errno);
    return 0;
  }
  return static_cast<uint32_t>(std::max(in, 0));
}

bool PosixSerialPort::Read(void* buffer, uint32_t count, uint32_t* got) {
  uint32_t received = 0;
  if (got != nullptr) *got = 0;
  if (fd_ < 0) return FailClosed();
  if (!FailIfGone()) return false;
  if (count == 0) return true;
  if (buffer == nullptr) return Fail("no read buffer given");
  auto* bytes = static_cast<unsigned char*>(buffer);

  // A total timeout too short for the line to carry `count` bytes is lengthened to their line
  // time, as on Windows.
  const PortTimeouts t = ReadTimeoutsForCount(timeouts_, count, rate_);
  // The two special forms of the timeouts record: return what is there at once; or wait up
  // to the constant for the first byte and return with what has arrived then.
  const bool returnAtOnce = t.readIntervalTimeout == kMaxWait &&
                            t.readTotalTimeoutMultiplier == 0 && t.readTotalTimeoutConstant == 0;
  const bool firstByteOnly =
      t.readIntervalTimeout == kMaxWait && t.readTotalTimeoutMultiplier == kMaxWait &&
      t.readTotalTimeoutConstant != 0 && t.readTotalTimeoutConstant != kMaxWait;
  const bool useInterval = !returnAtOnce && !firstByteOnly && t.readIntervalTimeout != 0;
  const uint64_t start = MonotonicMs();
  std::optional<uint64_t> totalDeadline;
  if (firstByteOnly) {
    totalDeadline = start + t.readTotalTimeoutConstant;
  } else if (t.readTotalTimeoutMultiplier != 0 || t.readTotalTimeoutConstant != 0) {
    totalDeadline = start + static_cast<uint64_t>(t.readTotalTimeoutMultiplier) * count +
                    t.readTotalTimeoutConstant;
  }
  uint64_t lastByteAt = 0;
  bool hungUp = false;    // poll() saw a hang-up or error: once the data left is read, stop
  bool arriving = false;  // the last look found bytes: the line is delivering

  for (;;) {
    const ssize_t n = ::read(fd_, bytes + received, count - received);
    if (n > 0) {
      received += static_cast<uint32_t>(n);
      if (got != nullptr) *got = received;
      lastByteAt = MonotonicMs();
      if (received == count) return true;
      arriving = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return FailErrno("read failed", errno);
    }
    // Nothing waiting (a raw tty answers 0 or EAGAIN).
    if (hungUp) return FailGone(0);
    if (returnAtOnce || (firstByteOnly && received > 0)) return true;
    const uint64_t now = MonotonicMs();
    int timeout = -1;
    if (totalDeadline) {
      if (now >= *totalDeadline) return true;
      timeout = PollTimeout(*totalDeadline - now);
    }
    if (useInterval && received > 0) {
      const uint64_t intervalDeadline = lastByteAt + t.readIntervalTimeout;
      if (now >= intervalDeadline) return true;
      const int left = PollTimeout(intervalDeadline - now);
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    if (waits_ == PortWaits::kBlindPolling) {
      SleepMs(timeout < 0 ? kPollSliceMs : std::min<uint32_t>(timeout, kPollSliceMs));
      timeout = 0;  // then only a look at the line's state
    } else if (arriving && count - received >= kFewestBytesSleptThrough) {
      // The rest cannot be there before the line has carried it: sleep that long without
      // watching the line, which would wake us for every few bytes, then read it in one go.
      // Never past a timeout; a pause in the stream ends the sleeping until bytes come again.
      arriving = false;
      const uint32_t missing = std::min(count - received, kMostBytesSleptThrough);
      uint64_t sleepUs = LineTimeUs(missing, rate_);
      if (timeout >= 0) sleepUs = std::min<uint64_t>(sleepUs, uint64_t(timeout) * 1000u);
      if (sleepUs > 0) {
        SleepUs(sleepUs);
        continue;
      }
    }
    arriving = false;
    pollfd pfd{fd_, POLLIN, 0};
    const int ready = poll(&pfd, 1, timeout);
    if (ready < 0 && errno != EINTR) return FailErrno("waiting for input failed", errno);
    // A hung-up pty reports POLLIN as well, with nothing to read.
    hungUp = ready > 0 && LineBroken(pfd);
  }
}

bool PosixSerialPort::Write(const void* data, uint32_t count, uint32_t* written) {
  uint32_t sent = 0;
  if (written != nullptr) *written = 0;
  if (fd_ < 0) return FailClosed();
  if (!FailIfGone()) return false;
  if (count == 0) return true;
  if (data == nullptr) return Fail("no data given to write");
  const auto* bytes = static_cast<const unsigned char*>(data);

  const PortTimeouts& t = timeouts_;
  std::optional<uint64_t> deadline;
  if (t.writeTotalTimeoutMultiplier != 0 || t.writeTotalTimeoutConstant != 0) {
    deadline = MonotonicMs() + static_cast<uint64_t>(t.writeTotalTimeoutMultiplier) * count +
               t.writeTotalTimeoutConstant;
  }

  for (;;) {
    const ssize_t n = ::write(fd_, bytes + sent, count - sent);
    if (n > 0) {
      sent += static_cast<uint32_t>(n);
      if (written != nullptr) *written = sent;
      if (sent == count) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return FailErrno("write failed", errno);
    }
    int timeout = -1;
    if (deadline) {
      const uint64_t now = MonotonicMs();
      if (now >= *deadline) return true;
      timeout = PollTimeout(*deadline - now);
    }
    if (waits_ == PortWaits::kBlindPolling) {
      SleepMs(timeout < 0 ? kPollSliceMs : std::min<uint32_t>(timeout, kPollSliceMs));
      timeout = 0;
    }
    pollfd pfd{fd_, POLLOUT, 0};
    const int ready = poll(&pfd, 1, timeout);
    if (ready < 0 && errno != EINTR) return FailErrno("waiting for output room failed", errno);
    if (ready > 0 && (pfd.revents & POLLOUT) == 0 && LineBroken(pfd)) return FailGone(0);
  }
}

void PosixSerialPort::Close() {
  if (fd_ < 0) return;
  // Exclusive mode belongs to the tty, not to this descriptor: a pty whose master stays open
  // would otherwise keep refusing every later open.
  (void)ioctl(fd_, TIOCNXCL);
  (void)flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

void PosixSerialPort::WaitForInput(uint32_t untilMs) {
  if (fd_ < 0) return;
  for (;;) {
    if (BytesWaiting() > 0 || fault_.deviceGone) return;
    const uint32_t now = ClockNowMs();
    if (Reached(now, untilMs)) return;
    const uint32_t slice = std::min(untilMs - now, kPollSliceMs);
    if (waits_ == PortWaits::kBlindPolling) {
      SleepMs(slice);
      continue;
    }
    pollfd pfd{fd_, POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(slice));
    // A hung-up line stays ready for ever: the device has gone, and the caller learns it from
    // the next call on the port.
    if (ready > 0 && LineBroken(pfd) && BytesWaiting() == 0) {
      FailGone(0);
      return;
    }
    // Woken without a byte to read otherwise: sleep the slice out rather than spin.
    if ((ready > 0 && BytesWaiting() == 0) || (ready < 0 && errno != EINTR)) SleepMs(slice);
  }
}

void PosixSerialPort::WaitForRoom(uint32_t maxQueued, uint32_t untilMs) {
  if (fd_ < 0) return;
  for (;;) {
    int queued = 0;
    if (fault_.deviceGone) return;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0) {
      if (DeviceGoneError(errno)) FailGone(errno);
      return;
    }
    if (static_cast<uint32_t>(queued) <= maxQueued) return;
    const uint32_t now = ClockNowMs();
    if (Reached(now, untilMs)) return;
    // The excess drains at 10 bit times per byte; wake when it should be gone.
    const uint64_t excess = static_cast<uint32_t>(queued) - maxQueued;
    const uint64_t drainMs = excess * 10000u / std::max<uint32_t>(rate_, 1) + 1;
    const uint32_t slice =
        waits_ == PortWaits::kBlindPolling
            ? std::min(untilMs - now, kPollSliceMs)
            : static_cast<uint32_t>(std::min<uint64_t>({drainMs, untilMs - now, kPollSliceMs}));
    SleepMs(slice);
  }
}

std::unique_ptr<SerialPort> MakePlatformSerialPort() {
  return std::make_unique<PosixSerialPort>();
}

std::string PortDevicePath(int portNumber) {
  return PosixPortDevicePath(portNumber);
}

PortOpenResult ProbePortPath(const std::string& device) {
  PosixSerialPort port;
  PortOpenResult result = port.OpenPath(device);
  port.Close();
  return result;
}

}  // namespace kavlo
