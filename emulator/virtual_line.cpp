/*
 * Simulates both directions of a serial wire by computing when each byte starts and ends. Write
 * turns host bytes into clock events that hand them to the camera, while SendToHost puts camera
 * bytes in a queue stamped with arrival times, which Read compares with the clock. Each direction
 * remembers when its transmitter is next free, so bytes follow one another without overlap.
 * Whether a byte is heard is settled when it is sent, and a later rate change does not alter it.
 */
#include "emulator/virtual_line.h"

#include <algorithm>
#include <vector>

namespace kavlo::emu {

VirtualLine::VirtualLine(int number, VirtualClock& clock, WireLog& log)
    : number_(number), clock_(clock), log_(log) {}

VirtualLine::~VirtualLine() {
  // Pending events hold a pointer to this line and must not outlive it. Cancelling one that has
  // already run finds nothing to erase.
  for (const Departure& d : output_)
    if (d.delivered) clock_.Cancel(d.event);
}

CameraEngine& VirtualLine::AttachCamera() {
  camera_ = std::make_unique<CameraEngine>(*this);
  // The line takes over the new camera's rate, so a rate left by an earlier camera does not
  // linger.
  cameraRate_ = camera_->Rate();
  return *camera_;
}

void VirtualLine::DetachCamera() {
  camera_.reset();
}

void VirtualLine::AddLog(WireEvent event, uint32_t value) {
  WireEntry entry;
  entry.ns = clock_.NowNs();
  entry.ms = clock_.NowMs();
  entry.port = number_;
  entry.event = event;
  entry.value = value;
  log_.Add(std::move(entry));
}

void VirtualLine::AddBytesLog(WireEvent event, std::span<const uint8_t> bytes, uint64_t lineNs,
                              uint64_t arrivalNs, bool lost) {
  WireEntry entry;
  entry.ns = clock_.NowNs();
  entry.ms = clock_.NowMs();
  entry.port = number_;
  entry.event = event;
  entry.bytes.assign(bytes.begin(), bytes.end());
  entry.lineNs = lineNs;
  entry.arrivalNs = arrivalNs;
  entry.lost = lost;
  log_.Add(std::move(entry));
}

bool VirtualLine::Open() {
  if (!present || open_) {
    AddLog(WireEvent::kOpenFailed);
    return false;
  }
  open_ = true;
  dtr_ = false;
  AddLog(WireEvent::kOpen);
  return true;
}

void VirtualLine::Close() {
  if (!open_) return;
  if (dtr_) {
    dtr_ = false;
    if (camera_) camera_->OnSleep();
  }
  // Bytes not yet started are cancelled, but one already on the wire still reaches the camera.
  DropUnsent();
  input_.clear();
  open_ = false;
  AddLog(WireEvent::kClose);
}

// Cancels the host bytes that have not started on the line yet.
void VirtualLine::DropUnsent() {
  const uint64_t now = clock_.NowNs();
  // Start times rise along the queue, so dropping from the back can stop at the first byte that
  // has begun.
  while (!output_.empty() && output_.back().startNs >= now) {
    if (output_.back().delivered) clock_.Cancel(output_.back().event);
    output_.pop_back();
  }
  hostLineFreeNs_ = output_.empty() ? now : std::max(now, output_.back().doneNs);
}

// Only camera bytes that have already arrived are discarded; those still on the wire can be read
// later.
void VirtualLine::Purge() {
  const uint64_t now = clock_.NowNs();
  while (!input_.empty() && input_.front().ns <= now) input_.pop_front();
  DropUnsent();
  AddLog(WireEvent::kPurge);
}

void VirtualLine::SetDtr(bool raised) {
  AddLog(raised ? WireEvent::kDtrHigh : WireEvent::kDtrLow);
  // The request is logged even without a change, but the camera is told of real changes only.
  if (raised == dtr_) return;
  dtr_ = raised;
  if (!camera_) return;
  if (raised) {
    camera_->OnWake();
  } else {
    camera_->OnSleep();
  }
}

void VirtualLine::SetHostRate(uint32_t rate) {
  hostRate_ = rate;
  AddLog(WireEvent::kHostRate, rate);
}

void VirtualLine::SetCameraRate(uint32_t rate) {
  if (rate == 0 || rate == cameraRate_) return;
  cameraRate_ = rate;
  AddLog(WireEvent::kCameraRate, rate);
}

uint32_t VirtualLine::Write(const uint8_t* data, uint32_t count) {
  if (!open_) return 0;
  const uint32_t queued = BytesOut();
  // The capacity may have been lowered below what is queued, and the plain subtraction would then
  // wrap.
  const uint32_t room = outputCapacity_ > queued ? outputCapacity_ - queued : 0;
  const uint32_t n = std::min(count, room);
  if (n == 0) return 0;
  const bool heard = camera_ != nullptr && cameraRate_ == hostRate_;
  const uint64_t byteNs = ByteNs(hostRate_);
  const uint64_t lineNs = std::max(clock_.NowNs(), hostLineFreeNs_);
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t start = std::max(clock_.NowNs(), hostLineFreeNs_);
    const uint64_t done = start + byteNs;
    hostLineFreeNs_ = done;
    VirtualClock::EventId event{};
    if (heard) {
      const uint8_t b = data[i];
      // The byte is copied because the caller's buffer may be gone by then, and the camera is
      // looked up again because it may have been detached.
      event = clock_.Schedule(done, [this, b] {
        if (camera_) camera_->OnBytes(std::span<const uint8_t>(&b, 1));
      });
    }
    output_.push_back({start, done, event, heard});
  }
  AddBytesLog(WireEvent::kHostBytes, {data, n}, lineNs, hostLineFreeNs_,
              camera_ != nullptr && !heard);
  return n;
}

uint32_t VirtualLine::Read(uint8_t* buffer, uint32_t count) {
  const uint64_t now = clock_.NowNs();
  uint32_t n = 0;
  while (n < count && !input_.empty() && input_.front().ns <= now) {
    buffer[n++] = input_.front().byte;
    input_.pop_front();
  }
  return n;
}

uint32_t VirtualLine::BytesIn() const {
  const uint64_t now = clock_.NowNs();
  // Arrival times rise along the queue, so a binary search finds the first byte still under way.
  auto end = std::partition_point(input_.begin(), input_.end(),
                                  [now](const Arrival& a) { return a.ns <= now; });
  return static_cast<uint32_t>(end - input_.begin());
}

uint32_t VirtualLine::BytesOut() {
  const uint64_t now = clock_.NowNs();
  while (!output_.empty() && output_.front().doneNs <= now) output_.pop_front();
  return static_cast<uint32_t>(output_.size());
}

uint64_t VirtualLine::NextArrivalNs() const {
  const uint64_t now = clock_.NowNs();
  auto it = std::partition_point(input_.begin(), input_.end(),
                                 [now](const Arrival& a) { return a.ns <= now; });
  return it == input_.end() ? kNever : it->ns;
}

uint64_t VirtualLine::DrainedNs(uint32_t maxQueued) {
  const uint32_t queued = BytesOut();
  if (queued <= maxQueued) return kNever;
  // With 10 queued and at most 4 allowed, this is index 5: once the sixth byte is out, 4 remain.
  return output_[queued - maxQueued - 1].doneNs;
}

void VirtualLine::SendToHost(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  const bool heard = open_ && cameraRate_ == hostRate_;
  const uint64_t byteNs = ByteNs(cameraRate_);
  const uint64_t lineNs = std::max(clock_.NowNs(), cameraLineFreeNs_);
  for (uint8_t b : bytes) {
    const uint64_t start = std::max(clock_.NowNs(), cameraLineFreeNs_);
    // The transmitter is busy even for bytes nobody hears, so lost bytes still delay the ones
    // after them.
    cameraLineFreeNs_ = start + byteNs;
    if (heard) input_.push_back({cameraLineFreeNs_, b});
  }
  AddBytesLog(WireEvent::kCameraBytes, bytes, lineNs, cameraLineFreeNs_, !heard);
}

}  // namespace kavlo::emu
