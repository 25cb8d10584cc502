/*
 * Carries serial port calls over to one line of the emulated world. Open borrows the line and
 * keeps it in line_; until Close clears that pointer the other operations work on it, and without
 * it they return false or do nothing. Settings, timeouts and the event mask are held here, while
 * the byte queues, DTR and the host rate belong to the line. Read and the two waits give the
 * virtual clock a time limit, a condition and the time of the line's next change.
 */
#include "emulator/virtual_port.h"

#include <algorithm>

#include "emulator/emulated_world.h"

namespace kavlo::emu {

namespace {

PortOpenResult OpenResult(PortOpenStatus status, const std::string& device, const char* why) {
  PortOpenResult result;
  result.status = status;
  result.device = device;
  result.message = why;
  return result;
}

}  // namespace

PortOpenResult VirtualPort::Open(int portNumber) {
  const std::string device = "emulated COM" + std::to_string(portNumber);
  // Checked before the lookup, so a second Open, even for another number, leaves the current line,
  // settings and timeouts as they are.
  if (line_ != nullptr) {
    return OpenResult(PortOpenStatus::kInUse, device, "this port object is open already");
  }
  VirtualLine* line = world_.Line(portNumber);
  if (line == nullptr) {
    WireEntry entry;
    entry.ns = world_.Clock().NowNs();
    entry.ms = world_.Clock().NowMs();
    entry.port = portNumber;
    entry.event = WireEvent::kOpenFailed;
    world_.Log().Add(entry);
    return OpenResult(PortOpenStatus::kAbsent, device, "the emulated world has no such port");
  }
  if (!line->Open()) {
    // The line's Open gives only a bool, so `present` is read afterwards to tell an absent port
    // from a busy one.
    if (!line->present) {
      return OpenResult(PortOpenStatus::kAbsent, device, "the port is absent");
    }
    return OpenResult(PortOpenStatus::kInUse, device, "another port holds the line open");
  }
  // Reached only on success. Each opening starts from default settings and timeouts, except the
  // rate, which is the one the line already has.
  line_ = line;
  settings_ = PortSettings{};
  settings_.baudRate = line->HostRate();
  timeouts_ = PortTimeouts{};
  eventMask_ = 0;
  return OpenResult(PortOpenStatus::kOpened, device, "");
}

bool VirtualPort::GetSettings(PortSettings* settings) {
  if (!line_ || !settings) return false;
  *settings = settings_;
  return true;
}

bool VirtualPort::SetSettings(const PortSettings& settings) {
  // A refused rate changes neither the stored settings nor the line.
  if (!line_ || settings.baudRate == 0 || line_->refusedRates.count(settings.baudRate))
    return false;
  settings_ = settings;
  line_->SetHostRate(settings.baudRate);
  return true;
}

bool VirtualPort::SetQueueSizes(uint32_t, uint32_t outputBytes) {
  if (!line_) return false;
  line_->SetOutputCapacity(outputBytes);
  return true;
}

bool VirtualPort::SetEventMask(uint32_t mask) {
  if (!line_) return false;
  eventMask_ = mask;
  return true;
}

bool VirtualPort::Purge() {
  if (!line_) return false;
  line_->Purge();
  return true;
}

bool VirtualPort::SetTimeouts(const PortTimeouts& timeouts) {
  if (!line_) return false;
  timeouts_ = timeouts;
  return true;
}

bool VirtualPort::SetDtr(bool raised) {
  if (!line_) return false;
  line_->SetDtr(raised);
  return true;
}

bool VirtualPort::GetQueueState(QueueState* state) {
  if (!line_ || !state) return false;
  state->bytesIn = line_->BytesIn();
  state->bytesOut = line_->BytesOut();
  return true;
}

bool VirtualPort::Read(void* buffer, uint32_t count, uint32_t* got) {
  if (!line_ || !got) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  VirtualClock& clock = world_.Clock();
  const uint64_t start = clock.NowNs();
  // Widened to 64 bits before multiplying. A multiplier of 2, a count of 10 and a constant of 50
  // give 70 ms; a sum of 0 means no total limit.
  const uint64_t totalMs =
      uint64_t{timeouts_.readTotalTimeoutMultiplier} * count + timeouts_.readTotalTimeoutConstant;
  const uint64_t totalLimit = totalMs != 0 ? start + totalMs * kNsPerMs : kNever;
  const uint64_t intervalNs = uint64_t{timeouts_.readIntervalTimeout} * kNsPerMs;

  uint32_t n = line_->Read(out, count);
  uint64_t lastByte = clock.NowNs();
  while (n < count) {
    uint64_t limit = totalLimit;
    // The interval counts only once a byte has been read. With a total limit at 70 ms, the last
    // byte at 30 ms and an interval of 20 ms, the wait ends at 50 ms.
    if (n > 0 && intervalNs != 0) limit = std::min(limit, lastByte + intervalNs);
    VirtualLine* line = line_;
    clock.RunUntil(
        limit, [line] { return line->BytesIn() > 0; }, [line] { return line->NextArrivalNs(); });
    // Still nothing queued means the limit ran out; the short read is a success, with `got`
    // telling how many bytes came.
    if (line_->BytesIn() == 0) break;
    n += line_->Read(out + n, count - n);
    lastByte = clock.NowNs();
  }
  *got = n;
  return true;
}

bool VirtualPort::Write(const void* data, uint32_t count, uint32_t* written) {
  if (!line_ || !written) return false;
  *written = line_->Write(static_cast<const uint8_t*>(data), count);
  return true;
}

// Also run by the destructor; the null check makes a repeated Close harmless.
void VirtualPort::Close() {
  if (!line_) return;
  line_->Close();
  line_ = nullptr;
}

// `untilMs` is a reading of the millisecond clock, not a duration.
void VirtualPort::WaitForInput(uint32_t untilMs) {
  VirtualClock& clock = world_.Clock();
  VirtualLine* line = line_;
  if (!line) return;
  clock.RunUntil(
      clock.NsWhenMsReads(untilMs), [line] { return line->BytesIn() > 0; },
      [line] { return line->NextArrivalNs(); });
}

void VirtualPort::WaitForRoom(uint32_t maxQueued, uint32_t untilMs) {
  VirtualClock& clock = world_.Clock();
  VirtualLine* line = line_;
  if (!line) return;
  clock.RunUntil(
      clock.NsWhenMsReads(untilMs), [line, maxQueued] { return line->BytesOut() <= maxQueued; },
      [line, maxQueued] { return line->DrainedNs(maxQueued); });
}

}  // namespace kavlo::emu
