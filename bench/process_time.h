// The clocks the benchmarks read: CPU time (user and system, of the process or of the calling
// thread) and the monotonic wall clock, all in microseconds.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <cstdint>

namespace kavlo::bench {

// User plus system time of `who` (RUSAGE_SELF: every thread; RUSAGE_THREAD: the caller's).
inline uint64_t CpuUs(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto us = [](const timeval& t) {
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_usec);
  };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

inline uint64_t ProcessCpuUs() {
  return CpuUs(RUSAGE_SELF);
}

// The calling thread's alone: the host's, where the emulated camera runs in another thread.
inline uint64_t ThreadCpuUs() {
  return CpuUs(RUSAGE_THREAD);
}

inline uint64_t MonotonicUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace kavlo::bench
