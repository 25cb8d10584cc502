// Counts of outstanding blocks and the injected-failure countdowns shared by our allocators.

#include "platform/posix/accounting.h"

#include <array>
#include <mutex>

namespace kavlo {

namespace {

constexpr size_t kKinds = 4;  // kAny, kGlobal, kTask, kString

struct Accounting {
  std::mutex mutex;
  std::array<size_t, kKinds> outstanding{};
  std::array<uint64_t, kKinds> made{};
  std::array<uint64_t, kKinds> countdown{};  // 0: not armed
  uint64_t badFrees = 0;
};

Accounting& State() {
  static Accounting state;
  return state;
}

size_t Index(AllocKind kind) {
  return static_cast<size_t>(kind);
}

}  // namespace

namespace platform_detail {

bool AdmitAllocation(AllocKind kind) {
  Accounting& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  bool fail = false;
  for (size_t i : {Index(AllocKind::kAny), Index(kind)}) {
    if (s.countdown[i] == 0) continue;
    if (--s.countdown[i] == 0) fail = true;
  }
  return !fail;
}

void NoteAllocated(AllocKind kind) {
  Accounting& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.outstanding[Index(kind)];
  ++s.outstanding[Index(AllocKind::kAny)];
  ++s.made[Index(kind)];
  ++s.made[Index(AllocKind::kAny)];
}

void NoteFreed(AllocKind kind) {
  Accounting& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  --s.outstanding[Index(kind)];
  --s.outstanding[Index(AllocKind::kAny)];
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
  s.badFrees = 0;
}

}  // namespace kavlo
