// The process's real millisecond clock on Windows: the multimedia timer (timeGetTime), with the
// system timer raised to 1 ms resolution for as long as the clock exists, and waits that sleep in
// slices until an absolute deadline, so that a wait never spins and never ends early.
#include <algorithm>

#include "kavlo/clock.h"
#include "kavlo/platform.h"  // windows.h, with timeGetTime and timeBeginPeriod

namespace kavlo {

namespace {

// Longest single Sleep of a wait; the deadline is checked against the clock after each slice,
// so a Sleep that returns early or late by a tick never shortens the wait.
constexpr uint32_t kSleepSliceMs = 50;

class MultimediaClock final : public Clock {
 public:
  MultimediaClock() : periodSet_(timeBeginPeriod(1) == TIMERR_NOERROR) {}
  ~MultimediaClock() override {
    if (periodSet_) timeEndPeriod(1);
  }
  MultimediaClock(const MultimediaClock&) = delete;
  MultimediaClock& operator=(const MultimediaClock&) = delete;

  uint32_t NowMs() override { return static_cast<uint32_t>(timeGetTime()); }

  void Wait(uint32_t ms) override {
    const uint32_t start = NowMs();
    for (;;) {
      const uint32_t elapsed = NowMs() - start;  // wraps correctly in unsigned arithmetic
      if (elapsed >= ms) return;
      Sleep(static_cast<DWORD>(std::min(ms - elapsed, kSleepSliceMs)));
    }
  }

 private:
  bool periodSet_;
};

}  // namespace

Clock& RealClock() {
  static MultimediaClock clock;
  return clock;
}

}  // namespace kavlo
