// Allocation accounting and failure injection for tests (our own platform layer only).
//
// Every block that GlobalAlloc, CoTaskMemAlloc and SysAllocString(Len) hand out is counted until
// it is freed, so a test can check that after a member returns exactly the blocks the caller owns
// are outstanding. A test can also make the Nth allocation from now fail, counting every kind
// together or one kind alone, to walk every out-of-memory path of a member.
//
// C++ allocations take part too in the test program: it links a replacement of the global
// operator new and new[] (platform/posix/new_delete_testing.cpp) that counts as AllocKind::kCxx
// and fails, by throwing std::bad_alloc (the nothrow forms: by returning null), when a countdown
// of kCxx or kAll claims it. kAny keeps counting the platform's blocks only, so a test that walks
// the platform's allocations is not disturbed by the C++ ones.
//
// This exists only in the tests' build of the layer (KAVLO_ALLOC_TESTING): the shipped library
// carries no accounting.
#pragma once

#if !KAVLO_ALLOC_TESTING
#error "alloc_testing.h needs the tests' build of the platform layer (kavlo_memory_testing)"
#endif

#include <cstddef>
#include <cstdint>

#include "kavlo/platform.h"
#include "platform/alloc_kind.h"

namespace kavlo {

// Blocks of `kind` allocated and not yet freed (kAny: the platform's kinds together; kAll:
// every kind).
size_t OutstandingBlocks(AllocKind kind);
// Allocations of `kind` that succeeded since the process started or the last
// ResetAllocationTesting (failed and refused requests are not counted, nor those made while
// injection is paused).
uint64_t AllocationsMade(AllocKind kind);
// Frees of a pointer or handle that is not a live block of its kind (GlobalFree of an unknown
// handle, CoTaskMemFree or SysFreeString of a foreign or already freed pointer). Such frees are
// refused without touching memory and counted here, so a test can assert none happened.
uint64_t BadFrees();

// Makes the nth allocation of `kind` from now fail (n = 1: the very next one), once. An
// allocation counts towards its own kind, towards kAll, and towards kAny when it is one of the
// platform's blocks. Arming a kind again replaces its earlier countdown; countdowns of different
// kinds run side by side. n = 0 disarms that kind.
void FailNthAllocation(uint64_t n, AllocKind kind = AllocKind::kAny);
// Disarms every pending injected failure.
void ClearAllocationFailures();
// Injected failures that have happened since the process started or the last
// ResetAllocationTesting: a test can tell whether its armed failure was reached.
uint64_t InjectedFailures();
// Disarms injected failures and zeroes AllocationsMade, InjectedFailures and BadFrees.
// Outstanding blocks stay counted: they still exist.
void ResetAllocationTesting();

// While one of these lives, allocations on this thread neither count towards AllocationsMade nor
// run down a countdown (they are still counted as outstanding until freed). A test wraps what is
// not the code under test in it, such as the emulated camera answering on the other end of a
// virtual line. Scopes nest.
class AllocationTestingPause {
 public:
  AllocationTestingPause();
  ~AllocationTestingPause();
  AllocationTestingPause(const AllocationTestingPause&) = delete;
  AllocationTestingPause& operator=(const AllocationTestingPause&) = delete;
};

// True while `handle` is a global memory block that has not been freed.
bool IsLiveGlobalHandle(HGLOBAL handle);
// True while `block` is a task-memory block that has not been freed.
bool IsLiveTaskBlock(const void* block);
// The size requested for a live task-memory block, or 0 when `block` is not one.
size_t TaskBlockSize(const void* block);
// Lock count of a live movable global block (fixed blocks and unknown handles: 0).
unsigned GlobalLockCount(HGLOBAL handle);

}  // namespace kavlo
