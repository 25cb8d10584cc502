#include "emulator/pty_front_end.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "link/posix_termios2.h"

namespace kavlo::emu {
namespace {

constexpr uint32_t kHandshakeRate = 9600;
constexpr uint64_t kWakeDelayNs = 20'000'000;   // the DTR pulse of the host's line reset
constexpr uint64_t kIdleSliceNs = 20'000'000;   // longest sleep, so `stop` is seen soon
constexpr uint64_t kHungUpSleepNs = 2'000'000;  // poll reports a hang-up at once: sleep instead

void SleepNs(uint64_t ns) {
  timespec span{static_cast<time_t>(ns / 1'000'000'000u), static_cast<long>(ns % 1'000'000'000u)};
  while (nanosleep(&span, &span) != 0 && errno == EINTR) {
  }
}

}  // namespace

PtyFrontEnd::PtyFrontEnd() : engine_(*this) {}

PtyFrontEnd::~PtyFrontEnd() {
  if (master_ >= 0) ::close(master_);
}

bool PtyFrontEnd::Open(std::string& error) {
  const int fd = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (fd < 0) {
    error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  char name[256] = {};
  int packet = 1;
  if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0 ||
      ::ioctl(fd, TIOCPKT, &packet) != 0 ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0 ||
      ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    error = std::string("cannot set up the pseudo-terminal: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  // Raw mode from the start, so nothing the camera sends is echoed or translated even before
  // the host sets its own mode.
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave >= 0) {
    termios tio{};
    if (::tcgetattr(slave, &tio) == 0) {
      ::cfmakeraw(&tio);
      (void)::tcsetattr(slave, TCSANOW, &tio);
    }
    ::close(slave);
  }
  master_ = fd;
  slavePath_ = name;
  return true;
}

uint64_t PtyFrontEnd::NowNs() const {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t PtyFrontEnd::ByteNs() const {
  if (!pacing_ || cameraRate_ == 0) return 0;
  return 10'000'000'000u / cameraRate_;
}

void PtyFrontEnd::Emit(WireEvent event, uint32_t value, std::span<const uint8_t> bytes) {
  if (!sink_) return;
  WireEntry entry;
  entry.ns = NowNs() - startNs_;
  entry.ms = static_cast<uint32_t>(entry.ns / 1'000'000u);
  entry.port = 0;
  entry.event = event;
  entry.value = value;
  entry.bytes.assign(bytes.begin(), bytes.end());
  sink_(entry);
}

void PtyFrontEnd::SendToHost(std::span<const uint8_t> bytes) {
  Emit(WireEvent::kCameraBytes, 0, bytes);
  const uint64_t now = NowNs();
  for (uint8_t b : bytes) {
    lastToHostNs_ = std::max(lastToHostNs_, now) + ByteNs();
    toHost_.push_back({lastToHostNs_, b});
  }
}

void PtyFrontEnd::SetCameraRate(uint32_t rate) {
  cameraRate_ = rate;
  if (!inWake_) linkUp_ = true;  // the rate the speed answer granted
  Emit(WireEvent::kCameraRate, rate);
}

void PtyFrontEnd::Wake() {
  wakeAtNs_ = 0;
  toHost_.clear();  // a restarting camera stops whatever it was sending
  toCamera_.clear();
  linkUp_ = false;
  Emit(WireEvent::kDtrHigh);
  inWake_ = true;
  engine_.OnWake();
  inWake_ = false;
}

void PtyFrontEnd::OnPurge() {
  Emit(WireEvent::kPurge);
  hostPresent_ = true;
  uint32_t hostRate = 0;
  const bool backToHandshake = posix_tty::ReadRate(master_, &hostRate) == 0 &&
                               hostRate == kHandshakeRate && cameraRate_ != kHandshakeRate;
  if (!linkUp_ || backToHandshake) {
    if (linkUp_) {
      engine_.OnSleep();
      linkUp_ = false;
    }
    wakeAtNs_ = NowNs() + kWakeDelayNs;
  }
}

void PtyFrontEnd::OnHangUp() {
  if (!hostPresent_) return;
  hostPresent_ = false;
  Emit(WireEvent::kClose);
  engine_.OnSleep();
  linkUp_ = false;
  wakeAtNs_ = 0;
  toHost_.clear();
  toCamera_.clear();
}

void PtyFrontEnd::ReadMaster() {
  uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EIO) OnHangUp();  // the host closed the slave side
      return;
    }
    if (n == 0) return;
    if (buffer[0] != TIOCPKT_DATA) {  // a status packet: one byte of flags
      if (buffer[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE)) OnPurge();
      continue;
    }
    if (n == 1) continue;
    hostPresent_ = true;
    const std::span<const uint8_t> data(buffer + 1, static_cast<size_t>(n - 1));
    Emit(WireEvent::kHostBytes, 0, data);
    const uint64_t now = NowNs();
    for (uint8_t b : data) {
      lastToCameraNs_ = std::max(lastToCameraNs_, now) + ByteNs();
      toCamera_.push_back({lastToCameraNs_, b});
    }
  }
}

void PtyFrontEnd::DeliverDueInput(uint64_t now) {
  if (wakeAtNs_ != 0 && wakeAtNs_ <= now) Wake();
  std::vector<uint8_t> due;
  while (!toCamera_.empty() && toCamera_.front().dueNs <= now) {
    due.push_back(toCamera_.front().byte);
    toCamera_.pop_front();
  }
  if (!due.empty()) engine_.OnBytes(due);
}

void PtyFrontEnd::WriteDueOutput(uint64_t now) {
  uint8_t chunk[4096];
  size_t count = 0;
  while (count < sizeof chunk && count < toHost_.size() && toHost_[count].dueNs <= now)
    chunk[count] = toHost_[count].byte, ++count;
  if (count == 0) return;
  const ssize_t n = ::write(master_, chunk, count);
  if (n > 0) toHost_.erase(toHost_.begin(), toHost_.begin() + n);
}

uint64_t PtyFrontEnd::NextDueNs(bool outputBlocked) const {
  uint64_t next = UINT64_MAX;
  if (wakeAtNs_ != 0) next = wakeAtNs_;
  if (!toCamera_.empty()) next = std::min(next, toCamera_.front().dueNs);
  if (!toHost_.empty() && !outputBlocked) next = std::min(next, toHost_.front().dueNs);
  return next;
}

void PtyFrontEnd::Run(const std::atomic<bool>& stop) {
  startNs_ = NowNs();
  while (!stop.load()) {
    uint64_t now = NowNs();
    DeliverDueInput(now);
    // A purge that arrived meanwhile must be seen before more bytes go out, or bytes of an
    // abandoned answer would land behind the host's purge.
    ReadMaster();
    WriteDueOutput(NowNs());

    now = NowNs();
    pollfd pfd{master_, POLLIN, 0};
    // Output that is due but did not fit waits for room; everything else for its time.
    const bool blocked = !toHost_.empty() && toHost_.front().dueNs <= now;
    if (blocked) pfd.events |= POLLOUT;
    const uint64_t next = NextDueNs(blocked);
    const uint64_t waitNs = next <= now ? 0 : std::min(next - now, kIdleSliceNs);
    const timespec timeout{0, static_cast<long>(waitNs)};
    const int ready = ::ppoll(&pfd, 1, &timeout, nullptr);
    if (ready <= 0) continue;
    if (pfd.revents & POLLIN) ReadMaster();
    if (pfd.revents & POLLHUP) {  // nobody has the slave open: poll would return at once
      OnHangUp();
      SleepNs(kHungUpSleepNs);
    }
  }
}

}  // namespace kavlo::emu
