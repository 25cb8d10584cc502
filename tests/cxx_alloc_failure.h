// Failing the C++ library's allocations in the tests: the nth operator new from now throws
// std::bad_alloc (the nothrow forms give null), so a test can walk the out-of-memory paths of
// code that builds strings and containers.
//
// When the tests' platform layer counts and fails C++ allocations itself (AllocKind::kCxx of
// platform/alloc_kind.h), these are thin names over it; until then cxx_alloc_failure.cpp
// replaces the global operator new of the test program with a minimal version of its own.
#pragma once

#include <cstdint>

#if __has_include("platform/alloc_kind.h")
#define KAVLO_PLATFORM_FAILS_CXX 1
#include "platform/alloc_testing.h"
#else
#define KAVLO_PLATFORM_FAILS_CXX 0
#endif

namespace kavlo::cxx_alloc {

#if KAVLO_PLATFORM_FAILS_CXX

inline void FailNth(uint64_t n) {
  FailNthAllocation(n, AllocKind::kCxx);
}
inline void Clear() {
  ClearAllocationFailures();
}
inline uint64_t Made() {
  return AllocationsMade(AllocKind::kCxx);
}
inline uint64_t Injected() {
  return InjectedFailures();
}
using Pause = AllocationTestingPause;

#else

// The nth C++ allocation from now fails, once (n = 0 disarms).
void FailNth(uint64_t n);
void Clear();
// C++ allocations made (and not paused) since the program started.
uint64_t Made();
// Failures injected since the program started.
uint64_t Injected();

// While one lives, C++ allocations neither count nor run down the countdown: for work that is not
// under test, such as the emulated camera's on the other end of a virtual line. Scopes nest.
class Pause {
 public:
  Pause();
  ~Pause();
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;
};

#endif

}  // namespace kavlo::cxx_alloc
