// Internal to our platform layer: the hooks through which the allocators report to the
// accounting of platform/alloc_testing.h. They exist in the tests' build of the layer
// (KAVLO_ALLOC_TESTING); in the shipped build they are empty inline functions and vanish.
#pragma once

#include <cstddef>

#include "platform/alloc_kind.h"

namespace kavlo::platform_detail {

// Largest block our allocators hand out. The component is a 32-bit module on Windows, where no
// request beyond this can succeed; refusing it here keeps both platforms alike.
constexpr size_t kMaxBlockBytes = 0x7FFFFFFF;

#if KAVLO_ALLOC_TESTING

// Called before a block of `kind` is allocated: false when an injected failure claims this
// allocation (the caller then fails as if memory ran out).
bool AdmitAllocation(AllocKind kind);
// Called after a block of `kind` was allocated, and after one was freed.
void NoteAllocated(AllocKind kind);
void NoteFreed(AllocKind kind);
// Called when a free names something that is not a live block.
void NoteBadFree();

#else

inline bool AdmitAllocation(AllocKind) {
  return true;
}
inline void NoteAllocated(AllocKind) {}
inline void NoteFreed(AllocKind) {}
inline void NoteBadFree() {}

#endif

}  // namespace kavlo::platform_detail
