// Internal to our platform layer: the bookkeeping that the allocators share with alloc_testing.h.
#pragma once

#include <cstddef>

#include "platform/alloc_testing.h"

namespace kavlo::platform_detail {

// Largest block our allocators hand out. The component is a 32-bit module on Windows, where no
// request beyond this can succeed; refusing it here keeps both platforms alike.
constexpr size_t kMaxBlockBytes = 0x7FFFFFFF;

// Called before a block of `kind` is allocated: false when an injected failure claims this
// allocation (the caller then fails as if memory ran out).
bool AdmitAllocation(AllocKind kind);
// Called after a block of `kind` was allocated, and after one was freed.
void NoteAllocated(AllocKind kind);
void NoteFreed(AllocKind kind);
// Called when a free names something that is not a live block.
void NoteBadFree();

}  // namespace kavlo::platform_detail
