// Allocation accounting and failure injection for tests (our own platform layer only).
//
// Every block that GlobalAlloc, CoTaskMemAlloc and SysAllocString(Len) hand out is counted until
// it is freed, so a test can check that after a member returns exactly the blocks the caller owns
// are outstanding. A test can also make the Nth allocation from now fail, counting every kind
// together or one kind alone, to walk every out-of-memory path of a member.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kavlo/platform.h"

namespace kavlo {

enum class AllocKind {
  kAny,     // every kind below, counted together
  kGlobal,  // GlobalAlloc blocks
  kTask,    // CoTaskMemAlloc blocks
  kString,  // SysAllocString / SysAllocStringLen strings
};

// Blocks of `kind` allocated and not yet freed (kAny: all kinds together).
size_t OutstandingBlocks(AllocKind kind);
// Allocations of `kind` that succeeded since the process started or the last
// ResetAllocationTesting (failed and refused requests are not counted).
uint64_t AllocationsMade(AllocKind kind);
// Frees of a pointer or handle that is not a live block of its kind (GlobalFree of an unknown
// handle, CoTaskMemFree or SysFreeString of a foreign or already freed pointer). Such frees are
// refused without touching memory and counted here, so a test can assert none happened.
uint64_t BadFrees();

// Makes the nth allocation of `kind` from now fail (n = 1: the very next one), once. Allocations
// of other kinds count towards kAny only. Arming a kind again replaces its earlier countdown;
// countdowns of different kinds run side by side. n = 0 disarms that kind.
void FailNthAllocation(uint64_t n, AllocKind kind = AllocKind::kAny);
// Disarms every pending injected failure.
void ClearAllocationFailures();
// Disarms injected failures and zeroes AllocationsMade and BadFrees. Outstanding blocks stay
// counted: they still exist.
void ResetAllocationTesting();

// True while `handle` is a global memory block that has not been freed.
bool IsLiveGlobalHandle(HGLOBAL handle);
// True while `block` is a task-memory block that has not been freed.
bool IsLiveTaskBlock(const void* block);
// The size requested for a live task-memory block, or 0 when `block` is not one.
size_t TaskBlockSize(const void* block);
// Lock count of a live movable global block (fixed blocks and unknown handles: 0).
unsigned GlobalLockCount(HGLOBAL handle);

}  // namespace kavlo
