// A serial port whose far end plays back the fuzzer's bytes as the camera's side of the line, and
// a clock that only moves when the link waits. For the fuzz targets of the link.
//
// The bytes arrive in pieces of `piece` bytes, each when the host waits for input with nothing
// left to read. A purge or a close puts back what had arrived and was not read: whatever the host
// would see after a purge on a real line is some later part of the camera's bytes, and the
// fuzzer can send that part itself, so nothing is lost by keeping the bytes, and the input is not
// wasted on bytes the host throws away. Once the bytes run out, every wait for input lasts to its
// deadline. What the host writes
// is accepted and counted, never read back. The port refuses to read or write while closed, and
// the operations named in `failures` fail, to walk the link's failure exits.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "kavlo/clock.h"
#include "link/serial_port.h"

namespace kavlo::fuzz {

// A clock that starts where it is told and advances only by Wait and by the port's waits.
class StepClock : public Clock {
 public:
  explicit StepClock(uint32_t startMs) : now_(startMs) {}
  uint32_t NowMs() override { return now_; }
  void Wait(uint32_t ms) override { now_ += ms; }
  void Set(uint32_t ms) { now_ = ms; }

 private:
  uint32_t now_;
};

// Port operations that can be made to fail.
enum ReplayFailure : uint8_t {
  kFailOpen = 1 << 0,
  kFailGetSettings = 1 << 1,
  kFailFirstSetSettings = 1 << 2,  // the 9600 bit/s settings of the handshake
  kFailLaterSetSettings = 1 << 3,  // the switch to the negotiated rate, and after
  kFailWrite = 1 << 4,             // every write after the first 13 bytes
};

class ReplayPort : public SerialPort {
 public:
  // Plays `camera` back (the span must outlive the port) in pieces of `piece` bytes (at least 1).
  ReplayPort(std::span<const uint8_t> camera, size_t piece, uint8_t failures, StepClock& clock)
      : camera_(camera), piece_(std::max<size_t>(1, piece)), failures_(failures), clock_(clock) {}

  PortOpenResult Open(int) override {
    PortOpenResult result;
    result.device = "replay";
    if (failures_ & kFailOpen) {
      result.status = PortOpenStatus::kAbsent;
      return result;
    }
    open_ = true;
    ++opens_;
    result.status = PortOpenStatus::kOpened;
    return result;
  }
  bool IsOpen() const override { return open_; }
  bool GetSettings(PortSettings* settings) override {
    if (!open_ || (failures_ & kFailGetSettings)) return false;
    *settings = settings_;
    return true;
  }
  bool SetSettings(const PortSettings& settings) override {
    if (!open_) return false;
    const bool first = settingsWritten_++ == 0;
    if (failures_ & (first ? kFailFirstSetSettings : kFailLaterSetSettings)) return false;
    settings_ = settings;
    return true;
  }
  bool SetQueueSizes(uint32_t, uint32_t) override { return open_; }
  bool SetEventMask(uint32_t) override { return open_; }
  bool Purge() override {
    PutBack();
    return open_;
  }
  bool SetTimeouts(const PortTimeouts&) override { return open_; }
  bool SetDtr(bool) override { return open_; }
  bool GetQueueState(QueueState* state) override {
    if (!open_) return false;
    state->bytesIn = static_cast<uint32_t>(queued_);
    state->bytesOut = 0;
    return true;
  }
  bool Read(void* buffer, uint32_t count, uint32_t* got) override {
    *got = 0;
    if (!open_) return false;
    const size_t n = std::min<size_t>(count, queued_);
    std::memcpy(buffer, camera_.data() + next_ - queued_, n);
    queued_ -= n;
    *got = static_cast<uint32_t>(n);
    return true;
  }
  bool Write(const void*, uint32_t count, uint32_t* written) override {
    *written = 0;
    if (!open_) return false;
    if ((failures_ & kFailWrite) && hostBytes_ >= 13) return false;
    hostBytes_ += count;
    *written = count;
    return true;
  }
  void Close() override {
    open_ = false;
    PutBack();
    settingsWritten_ = 0;
  }
  void WaitForInput(uint32_t untilMs) override {
    if (queued_ > 0) return;
    if (next_ < camera_.size()) {
      const size_t n = std::min(piece_, camera_.size() - next_);
      next_ += n;
      queued_ = n;
      return;
    }
    // Nothing more will come: the wait lasts to its deadline.
    if (DeadlinePassed(untilMs, clock_.NowMs())) clock_.Set(untilMs);
  }
  void WaitForRoom(uint32_t, uint32_t) override {}

  int Opens() const { return opens_; }
  size_t Unplayed() const { return camera_.size() - next_ + queued_; }

 private:
  void PutBack() {
    next_ -= queued_;
    queued_ = 0;
  }

  std::span<const uint8_t> camera_;
  size_t piece_;
  uint8_t failures_;
  StepClock& clock_;
  PortSettings settings_;
  bool open_ = false;
  int opens_ = 0;
  int settingsWritten_ = 0;
  size_t next_ = 0;    // bytes of `camera_` that have arrived
  size_t queued_ = 0;  // of those, not yet read
  uint64_t hostBytes_ = 0;
};

}  // namespace kavlo::fuzz
