// The process's real millisecond clock on POSIX: CLOCK_MONOTONIC, waits that sleep until an
// absolute deadline so that a wait is never cut short by a signal and never spins.
#include <cerrno>
#include <ctime>

#include "kavlo/clock.h"

namespace kavlo {

namespace {

class MonotonicClock final : public Clock {
 public:
  uint32_t NowMs() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
  }

  void Wait(uint32_t ms) override {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
  }
};

}  // namespace

Clock& RealClock() {
  static MonotonicClock clock;
  return clock;
}

}  // namespace kavlo
