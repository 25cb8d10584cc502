// The emulated camera on the master side of a pseudo-terminal, for benchmarks of the real link.
//
// The host opens the slave through PosixSerialPort (the slave path is bound to a COM number);
// a pump thread reads the master, feeds the camera's protocol engine and writes what the engine
// sends straight back, without pacing: a pty has no line rate.
//
// A pty has no DTR line, so the pump wakes the camera from the host's line reset instead: the
// master runs in packet mode, which reports every purge of the slave's queues, and the engine
// is woken shortly after the last purge, once the host's DTR pulse is over and it reads the
// beacon.
//
// While recording, the pump keeps two series of turnaround times (microseconds, CLOCK_MONOTONIC,
// taken on the master side):
//  - ackAfterControlWord: from the write of each camera control word to the read that completes
//    the host's 2-byte answer;
//  - dataAfterAck: from the write of the camera's ACK of a host control word to the read that
//    brings the first byte of the host's block data.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "emulator/protocol_engine.h"
#include "link/port_names.h"

namespace kavlo::bench {

inline uint64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// A pseudo-terminal whose slave is bound to COM `portNumber`; nobody on the master side.
class Pty {
 public:
  explicit Pty(int portNumber) : portNumber_(portNumber) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    char name[128] = {};
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
      Close();
      return;
    }
    termios raw{};
    if (tcgetattr(master_, &raw) == 0) {
      cfmakeraw(&raw);
      tcsetattr(master_, TCSANOW, &raw);
    }
    slavePath_ = name;
    if (!BindPortPath(portNumber_, slavePath_)) Close();
  }
  ~Pty() {
    ClearPortPath(portNumber_);
    Close();
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool Ok() const { return master_ >= 0; }
  int Master() const { return master_; }
  const std::string& SlavePath() const { return slavePath_; }

 private:
  void Close() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  int portNumber_;
  int master_ = -1;
  std::string slavePath_;
};

class PtyCamera : private emu::CameraLine {
 public:
  // The camera on the master of `pty`, which must outlive it. `configure` sets the engine up
  // (command handlers, block sizes) before the pump starts; the pump owns the engine after.
  explicit PtyCamera(Pty& pty, const std::function<void(emu::CameraEngine&)>& configure = {})
      : master_(pty.Master()), engine_(*this) {
    if (configure) configure(engine_);
    int on = 1;
    packetMode_ = ioctl(master_, TIOCPKT, &on) == 0;
    pump_ = std::thread([this] { Pump(); });
  }
  ~PtyCamera() { Stop(); }
  PtyCamera(const PtyCamera&) = delete;
  PtyCamera& operator=(const PtyCamera&) = delete;

  // False when the master cannot report purges: the camera then never wakes.
  bool PacketMode() const { return packetMode_; }
  // Samples are kept only between StartRecording and StopRecording (the pump reads the flag).
  void StartRecording() { recording_.store(true); }
  void StopRecording() { recording_.store(false); }

  // Ends the pump; afterwards the camera is silent and the series may be read.
  void Stop() {
    stop_.store(true);
    if (pump_.joinable()) pump_.join();
  }

  const std::vector<double>& AckAfterControlWordUs() const { return ackAfterControlWord_; }
  const std::vector<double>& DataAfterAckUs() const { return dataAfterAck_; }
  // Master-side writes that could not be completed (the figures are void when non-zero).
  uint64_t WriteFailures() const { return writeFailures_; }

 private:
  static constexpr uint64_t kWakeDelayNs = 40'000'000;  // after the last purge: DTR pulse is 20 ms
  static constexpr int kIdlePollMs = 20;

  // What the engine sends, written to the master in one piece. A 2-byte send is one of the
  // engine's words; its value says which (block data here are never 2 bytes long).
  void SendToHost(std::span<const uint8_t> bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ++writeFailures_;
        return;
      }
      done += static_cast<size_t>(n);
    }
    const uint64_t now = MonotonicNs();
    if (!recording_.load(std::memory_order_relaxed) || bytes.size() != 2) return;
    const uint16_t word = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    if ((word & 0xE000) == 0x2000) {
      controlWordSentAt_ = now;
      answerBytesSeen_ = 0;
    } else if (word == 0x0001) {
      ackSentAt_ = now;
    }
  }
  // No pacing: the pty carries bytes as fast as both sides move them.
  void SetCameraRate(uint32_t) override {}

  // Files the turnaround samples the bytes of one read complete.
  void Observe(size_t count, uint64_t readAt) {
    if (controlWordSentAt_) {
      answerBytesSeen_ += count;
      if (answerBytesSeen_ >= 2) {
        ackAfterControlWord_.push_back(static_cast<double>(readAt - *controlWordSentAt_) / 1e3);
        controlWordSentAt_.reset();
      }
    }
    if (ackSentAt_ && count > 0) {
      dataAfterAck_.push_back(static_cast<double>(readAt - *ackSentAt_) / 1e3);
      ackSentAt_.reset();
    }
  }

  void Pump() {
    std::vector<uint8_t> buffer(8192);
    std::optional<uint64_t> wakeAt;
    while (!stop_.load()) {
      int timeoutMs = kIdlePollMs;
      if (wakeAt) {
        const uint64_t now = MonotonicNs();
        timeoutMs = now >= *wakeAt ? 0 : static_cast<int>((*wakeAt - now) / 1'000'000 + 1);
        if (timeoutMs > kIdlePollMs) timeoutMs = kIdlePollMs;
      }
      pollfd pfd{master_, POLLIN, 0};
      const int ready = poll(&pfd, 1, timeoutMs);
      if (wakeAt && MonotonicNs() >= *wakeAt) {
        wakeAt.reset();
        engine_.OnWake();
      }
      if (ready <= 0) continue;
      if (!(pfd.revents & POLLIN)) {
        // The slave is not open (POLLHUP): nothing to read until the host opens it.
        usleep(1000);
        continue;
      }
      const ssize_t n = read(master_, buffer.data(), buffer.size());
      const uint64_t readAt = MonotonicNs();
      if (n <= 0) {
        if (n < 0 && errno != EINTR && errno != EAGAIN) usleep(1000);
        continue;
      }
      if (packetMode_ && buffer[0] != TIOCPKT_DATA) {
        // A status packet: a purge of the slave's queues marks the host's line reset.
        if (buffer[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE)) wakeAt = readAt + kWakeDelayNs;
        continue;
      }
      const size_t skip = packetMode_ ? 1 : 0;
      const std::span<const uint8_t> bytes(buffer.data() + skip, static_cast<size_t>(n) - skip);
      if (recording_.load(std::memory_order_relaxed)) Observe(bytes.size(), readAt);
      engine_.OnBytes(bytes);
    }
  }

  int master_;
  bool packetMode_ = false;
  emu::CameraEngine engine_;
  std::thread pump_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> recording_{false};

  // Pump thread only, read after Stop().
  std::optional<uint64_t> controlWordSentAt_;
  size_t answerBytesSeen_ = 0;
  std::optional<uint64_t> ackSentAt_;
  std::vector<double> ackAfterControlWord_;
  std::vector<double> dataAfterAck_;
  uint64_t writeFailures_ = 0;
};

}  // namespace kavlo::bench
