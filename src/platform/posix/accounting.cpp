// Counts of outstanding blocks and the injected-failure countdowns shared by our allocators and,
// in the test program, by its replacement of operator new (new_delete_testing.cpp). Built into
// the tests' build of the platform layer only.

#include "platform/posix/accounting.h"

#include <array>
#include <initializer_list>
#include <mutex>
#include <new>

#include "platform/alloc_testing.h"

namespace kavlo {

namespace {

constexpr size_t kKinds = 6;  // kAny, kGlobal, kTask, kString, kCxx, kAll

struct Accounting {
  std::mutex mutex;
  std::array<size_t, kKinds> outstanding{};
  std::array<uint64_t, kKinds> made{};
  std::array<uint64_t, kKinds> countdown{};  // 0: not armed
  uint64_t injected = 0;
  uint64_t badFrees = 0;
};

// The state lives in static storage and is never destroyed: operator new and delete reach it
// before any other static object is built and after every one is gone.
Accounting& State() {
  alignas(Accounting) static unsigned char storage[sizeof(Accounting)];
  static Accounting* state = new (storage) Accounting;
  return *state;
}

// Allocations on this thread that are left out of the countdowns and AllocationsMade.
thread_local unsigned pauseDepth = 0;

size_t Index(AllocKind kind) {
  return static_cast<size_t>(kind);
}

bool IsPlatformBlock(AllocKind kind) {
  return kind == AllocKind::kGlobal || kind == AllocKind::kTask || kind == AllocKind::kString;
}

// Calls f(index) for every counter an allocation of `kind` counts towards.
template <class F>
void ForEachCounter(AllocKind kind, F f) {
  f(Index(kind));
  f(Index(AllocKind::kAll));
  if (IsPlatformBlock(kind)) f(Index(AllocKind::kAny));
}

}  // namespace

namespace platform_detail {

bool AdmitAllocation(AllocKind kind) {
  if (pauseDepth > 0) return true;
  Accounting& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  bool fail = false;
  ForEachCounter(kind, [&](size_t i) {
    if (s.countdown[i] != 0 && --s.countdown[i] == 0) fail = true;
  });
  if (fail) ++s.injected;
  return !fail;
}

void NoteAllocated(AllocKind kind) {
  const bool counted = pauseDepth == 0;
  Accounting& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  ForEachCounter(kind, [&](size_t i) {
    ++s.outstanding[i];
    if (counted) ++s.made[i];
  });
}

void NoteFreed(AllocKind kind) {
  Accounting& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  ForEachCounter(kind, [&](size_t i) { --s.outstanding[i]; });
}

void NoteBadFree() {
  Accounting& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.badFrees;
}

}  // namespace platform_detail

size_t OutstandingBlocks(AllocKind kind) {
  Accounting& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.outstanding[Index(kind)];
}

uint64_t AllocationsMade(AllocKind kind) {
  Accounting& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.made[Index(kind)];
}

uint64_t BadFrees() {
  Accounting& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.badFrees;
}

uint64_t InjectedFailures() {
  Accounting& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.injected;
}

void FailNthAllocation(uint64_t n, AllocKind kind) {
  Accounting& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.countdown[Index(kind)] = n;
}

void ClearAllocationFailures() {
  Accounting& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.countdown.fill(0);
}

void ResetAllocationTesting() {
  Accounting& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.countdown.fill(0);
  s.made.fill(0);
  s.injected = 0;
  s.badFrees = 0;
}

AllocationTestingPause::AllocationTestingPause() {
  ++pauseDepth;
}

AllocationTestingPause::~AllocationTestingPause() {
  --pauseDepth;
}

}  // namespace kavlo
