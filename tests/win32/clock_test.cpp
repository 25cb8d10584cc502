// The real clock on Windows: timeGetTime at 1 ms resolution, waits that last at least as long as
// asked and sleep rather than spin.
#include "kavlo/clock.h"

#include "check.h"
#include "kavlo/platform.h"

namespace {

using kavlo::RealClock;

uint64_t ProcessCpuMs() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto ms = [](const FILETIME& t) {
    return ((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) / 10000u;
  };
  return ms(kernel) + ms(user);
}

TEST_CASE(ClockFollowsTheSystemTimer) {
  const uint32_t before = static_cast<uint32_t>(timeGetTime());
  const uint32_t now = RealClock().NowMs();
  const uint32_t after = static_cast<uint32_t>(timeGetTime());
  CHECK(now - before <= after - before);
  // Ticks of about a millisecond: successive readings advance in small steps.
  uint32_t largestStep = 0;
  uint32_t last = RealClock().NowMs();
  const uint32_t end = last + 60;
  while (kavlo::DeadlinePassed(end, last)) {
    Sleep(1);
    const uint32_t next = RealClock().NowMs();
    if (next - last > largestStep) largestStep = next - last;
    last = next;
  }
  CHECK(largestStep <= 20);
}

TEST_CASE(WaitsLastAtLeastTheirLength) {
  for (uint32_t ms : {0u, 1u, 20u, 25u, 100u, 250u}) {
    const uint32_t start = RealClock().NowMs();
    RealClock().Wait(ms);
    const uint32_t waited = RealClock().NowMs() - start;
    CHECK(waited >= ms);
    CHECK(waited < ms + 1000);
  }
}

TEST_CASE(WaitSleepsInsteadOfSpinning) {
  const uint64_t cpuBefore = ProcessCpuMs();
  RealClock().Wait(500);
  CHECK(ProcessCpuMs() - cpuBefore < 100);
}

}  // namespace
