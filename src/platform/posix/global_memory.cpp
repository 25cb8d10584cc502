// Global memory blocks with the Win32 behaviour the component relies on.
//
// A fixed block's handle is its data pointer. A movable block's handle is the address of its own
// bookkeeping record, never the data: only GlobalLock gives the data address, so code that forgets
// to lock reads the wrong bytes in tests instead of working by accident. Every live block is kept
// in one table, so an unknown handle is refused without being dereferenced.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "kavlo/platform.h"
#include "platform/no_throw.h"
#include "platform/posix/accounting.h"
#if KAVLO_ALLOC_TESTING
#include "platform/alloc_testing.h"
#endif

namespace {

using kavlo::AllocKind;
using kavlo::CatchAsValue;
namespace detail = kavlo::platform_detail;

struct GlobalBlock {
  GlobalBlock() = default;
  GlobalBlock(const GlobalBlock&) = delete;
  GlobalBlock& operator=(const GlobalBlock&) = delete;
  ~GlobalBlock() { std::free(data); }

  bool movable = false;
  SIZE_T size = 0;
  unsigned lockCount = 0;  // movable blocks only; a fixed block is never counted as locked
  void* data = nullptr;    // null for a movable block of size 0 (a discarded block)
};

struct GlobalTable {
  std::mutex mutex;
  std::unordered_map<HGLOBAL, std::unique_ptr<GlobalBlock>> blocks;
};

GlobalTable& Table() {
  static GlobalTable table;
  return table;
}

// The block for `handle`, or null when it is not a live handle. The caller holds the mutex.
GlobalBlock* Find(GlobalTable& t, HGLOBAL handle) {
  auto it = t.blocks.find(handle);
  return it == t.blocks.end() ? nullptr : it->second.get();
}

HGLOBAL Allocate(UINT uFlags, SIZE_T dwBytes) {
  if (dwBytes > detail::kMaxBlockBytes) return nullptr;
  if (!detail::AdmitAllocation(AllocKind::kGlobal)) return nullptr;
  auto block = std::make_unique<GlobalBlock>();
  block->movable = (uFlags & GMEM_MOVEABLE) != 0;
  block->size = dwBytes;
  if (dwBytes > 0 || !block->movable) {
    size_t bytes = dwBytes > 0 ? dwBytes : 1;
    block->data = (uFlags & GMEM_ZEROINIT) ? std::calloc(1, bytes) : std::malloc(bytes);
    if (!block->data) return nullptr;
  }
  HGLOBAL handle = block->movable ? static_cast<HGLOBAL>(block.get()) : block->data;
  GlobalTable& t = Table();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    t.blocks.emplace(handle, std::move(block));
  }
  detail::NoteAllocated(AllocKind::kGlobal);
  return handle;
}

}  // namespace

// Allocates dwBytes of global memory (GMEM_ZEROINIT: zeroed). GMEM_MOVEABLE gives a handle that
// must be locked to reach the data; a movable request of 0 bytes gives a discarded block, which
// GlobalLock cannot lock. Returns null when memory runs out; the caller frees with GlobalFree.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  return CatchAsValue<HGLOBAL>(nullptr, [&] { return Allocate(uFlags, dwBytes); });
}

// Returns the data address of the block and, for a movable block, counts one more lock. Null for
// an unknown handle or a discarded block.
void* GlobalLock(HGLOBAL hMem) {
  return CatchAsValue<void*>(nullptr, [&]() -> void* {
    GlobalTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    GlobalBlock* block = Find(t, hMem);
    if (!block || !block->data) return nullptr;
    if (block->movable) ++block->lockCount;
    return block->data;
  });
}

// Counts one lock off a movable block. Non-zero while the block is still locked afterwards; 0 when
// it is now unlocked, was not locked, is fixed or is unknown.
BOOL GlobalUnlock(HGLOBAL hMem) {
  return CatchAsValue<BOOL>(FALSE, [&]() -> BOOL {
    GlobalTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    GlobalBlock* block = Find(t, hMem);
    if (!block || !block->movable || block->lockCount == 0) return FALSE;
    --block->lockCount;
    return block->lockCount > 0 ? TRUE : FALSE;
  });
}

// The size the block was allocated with; 0 for an unknown handle.
SIZE_T GlobalSize(HGLOBAL hMem) {
  return CatchAsValue<SIZE_T>(0, [&]() -> SIZE_T {
    GlobalTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    GlobalBlock* block = Find(t, hMem);
    return block ? block->size : 0;
  });
}

// Frees the block, locked or not. Returns null on success (and for a null handle); returns the
// handle itself, freeing nothing, when it is not a live block.
HGLOBAL GlobalFree(HGLOBAL hMem) {
  if (!hMem) return nullptr;
  return CatchAsValue<HGLOBAL>(hMem, [&]() -> HGLOBAL {
    std::unique_ptr<GlobalBlock> block;
    GlobalTable& t = Table();
    {
      std::lock_guard<std::mutex> lock(t.mutex);
      auto it = t.blocks.find(hMem);
      if (it != t.blocks.end()) {
        block = std::move(it->second);
        t.blocks.erase(it);
      }
    }
    if (!block) {
      detail::NoteBadFree();
      return hMem;
    }
    block.reset();
    detail::NoteFreed(AllocKind::kGlobal);
    return nullptr;
  });
}

#if KAVLO_ALLOC_TESTING

namespace kavlo {

bool IsLiveGlobalHandle(HGLOBAL handle) {
  GlobalTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return Find(t, handle) != nullptr;
}

unsigned GlobalLockCount(HGLOBAL handle) {
  GlobalTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  GlobalBlock* block = Find(t, handle);
  return block ? block->lockCount : 0;
}

}  // namespace kavlo

#endif
