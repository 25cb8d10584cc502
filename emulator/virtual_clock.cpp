/*
 * Moves simulated time forward from event to event instead of sleeping. Wait and RunUntil both go
 * through AdvanceTo, which runs due actions from a map ordered by time and then sequence number.
 */
#include "emulator/virtual_clock.h"

#include <algorithm>

namespace kavlo::emu {

uint32_t VirtualClock::NowMs() {
  return startMs_ + static_cast<uint32_t>(nowNs_ / kNsPerMs);
}

void VirtualClock::Wait(uint32_t ms) {
  AdvanceTo(nowNs_ + uint64_t{ms} * kNsPerMs);
}

uint64_t VirtualClock::NsWhenMsReads(uint32_t ms) const {
  const uint32_t nowMs = startMs_ + static_cast<uint32_t>(nowNs_ / kNsPerMs);
  // The signed difference survives a counter wrap: from 0xFFFFFFFE to 1 is 3 ms ahead.
  const int32_t ahead = static_cast<int32_t>(ms - nowMs);
  if (ahead <= 0) return nowNs_;
  return (nowNs_ / kNsPerMs + static_cast<uint64_t>(ahead)) * kNsPerMs;
}

VirtualClock::EventId VirtualClock::Schedule(uint64_t atNs, std::function<void()> action) {
  const EventId id{std::max(atNs, nowNs_), nextSequence_++};
  events_.emplace(id, std::move(action));
  return id;
}

void VirtualClock::AdvanceTo(uint64_t ns) {
  while (!events_.empty() && events_.begin()->first.first <= ns) {
    auto it = events_.begin();
    nowNs_ = std::max(nowNs_, it->first.first);
    // The action is moved out and its entry erased before the call, since it may itself schedule
    // or cancel events.
    std::function<void()> action = std::move(it->second);
    events_.erase(it);
    action();
  }
  nowNs_ = std::max(nowNs_, ns);
}

void VirtualClock::RunUntil(uint64_t limitNs, const std::function<bool()>& done,
                            const std::function<uint64_t()>& localNs) {
  while (!done()) {
    const uint64_t next = std::min({limitNs, NextEventNs(), localNs()});
    if (next == kNever) return;  // nothing will ever happen: the caller's wait is over
    AdvanceTo(next);
    if (nowNs_ >= limitNs) return;
  }
}

}  // namespace kavlo::emu
