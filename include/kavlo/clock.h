// The millisecond clock every wait of the link goes through.
#pragma once

#include <cstdint>

#include "kavlo/export.h"

namespace kavlo {

class KAVLO_API Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds as an unsigned 32-bit counter that wraps.
  virtual uint32_t NowMs() = 0;
  // Returns once NowMs() has advanced by at least ms from the call. Sleeps; never spins.
  virtual void Wait(uint32_t ms) = 0;
};

// True once `now` lies after `deadline` on the wrapping 32-bit clock.
constexpr bool DeadlinePassed(uint32_t now, uint32_t deadline) {
  return static_cast<int32_t>(now - deadline) > 0;
}

// The process's real clock: CLOCK_MONOTONIC (timeGetTime on Windows), waits that sleep to an
// absolute deadline.
KAVLO_API Clock& RealClock();

}  // namespace kavlo
