// The COM task allocator: plain heap blocks, each recorded until it is freed so that tests can
// account for every block a member hands out and a foreign pointer is never passed to free().

#include <cstdlib>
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
namespace detail = kavlo::platform_detail;

struct TaskTable {
  std::mutex mutex;
  std::unordered_map<const void*, size_t> blocks;  // block -> requested size
};

TaskTable& Table() {
  static TaskTable table;
  return table;
}

// Records a new block; false (the block not recorded) when the table cannot grow.
bool Record(void* block, size_t size) {
  return kavlo::CatchAsValue(false, [&] {
    TaskTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.blocks.emplace(block, size);
    return true;
  });
}

// Forgets a block; false when it was not a live one.
bool Forget(void* block) {
  return kavlo::CatchAsValue(false, [&] {
    TaskTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.blocks.erase(block) == 1;
  });
}

}  // namespace

// Allocates cb bytes (contents undefined; a request of 0 bytes still gives a block). Returns null
// when memory runs out; the caller frees with CoTaskMemFree.
void* CoTaskMemAlloc(SIZE_T cb) {
  if (cb > detail::kMaxBlockBytes) return nullptr;
  if (!detail::AdmitAllocation(AllocKind::kTask)) return nullptr;
  void* block = std::malloc(cb > 0 ? cb : 1);
  if (!block) return nullptr;
  if (!Record(block, cb)) {
    std::free(block);
    return nullptr;
  }
  detail::NoteAllocated(AllocKind::kTask);
  return block;
}

// Frees a block from CoTaskMemAlloc. Null is ignored; a pointer that is not a live block is
// refused (and counted as a bad free) without being touched.
void CoTaskMemFree(void* pv) {
  if (!pv) return;
  if (!Forget(pv)) {
    detail::NoteBadFree();
    return;
  }
  std::free(pv);
  detail::NoteFreed(AllocKind::kTask);
}

#if KAVLO_ALLOC_TESTING

namespace kavlo {

bool IsLiveTaskBlock(const void* block) {
  TaskTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.blocks.count(block) == 1;
}

size_t TaskBlockSize(const void* block) {
  TaskTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.blocks.find(block);
  return it == t.blocks.end() ? 0 : it->second;
}

}  // namespace kavlo

#endif
