// VirtualClock: the millisecond clock of a discrete-event simulation.
//
// Time is kept in nanoseconds from the start of the simulation; NowMs() is the wrapping 32-bit
// millisecond counter the link sees, offset by a start value so that tests can place a wrap
// anywhere. Waiting jumps the clock forward, running every scheduled event on the way in time
// order (events at the same time in the order they were scheduled).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "kavlo/clock.h"

namespace kavlo::emu {

constexpr uint64_t kNsPerMs = 1000000;
constexpr uint64_t kNever = UINT64_MAX;

class VirtualClock final : public Clock {
 public:
  // Handle of a scheduled event, valid until it has run or been cancelled.
  using EventId = std::pair<uint64_t, uint64_t>;  // (time, sequence)

  explicit VirtualClock(uint32_t startMs = 0) : startMs_(startMs) {}

  uint32_t NowMs() override;
  // Advances the clock by exactly `ms`, running the events that fall due.
  void Wait(uint32_t ms) override;

  uint64_t NowNs() const { return nowNs_; }
  // The simulation time (ns) at which NowMs() first reads `ms` (wrap-safe: `ms` is taken to lie
  // at most 2^31 ms ahead); now when it already reads `ms` or later.
  uint64_t NsWhenMsReads(uint32_t ms) const;

  // Runs `action` when the clock reaches `atNs` (now if it lies in the past).
  EventId Schedule(uint64_t atNs, std::function<void()> action);
  void Cancel(EventId id) { events_.erase(id); }
  // Time of the next scheduled event, or kNever.
  uint64_t NextEventNs() const { return events_.empty() ? kNever : events_.begin()->first.first; }
  // Runs every event due up to `ns` and leaves the clock at `ns` (never moves it back).
  void AdvanceTo(uint64_t ns);
  // Advances until `done()` holds or the clock reaches `limitNs`. `localNs()` names the next
  // time after now at which `done()` may turn true without an event (a byte's arrival), or
  // kNever. Stops early when nothing can happen any more.
  void RunUntil(uint64_t limitNs, const std::function<bool()>& done,
                const std::function<uint64_t()>& localNs);

 private:
  uint32_t startMs_;
  uint64_t nowNs_ = 0;
  uint64_t nextSequence_ = 0;
  std::map<EventId, std::function<void()>> events_;
};

}  // namespace kavlo::emu
