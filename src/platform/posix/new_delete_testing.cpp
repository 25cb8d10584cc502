// The test program's global operator new and delete: every C++ allocation is counted as
// AllocKind::kCxx and can be made to fail by FailNthAllocation(n, AllocKind::kCxx or kAll), so a
// test can walk the out-of-memory paths of code that builds strings and containers. Linked into
// the test program only (CMake target kavlo_new_delete_testing), never into the library.

#include <cstdlib>
#include <new>

#include "platform/posix/accounting.h"

namespace {

namespace detail = kavlo::platform_detail;
using kavlo::AllocKind;

// What every form of operator new does: an injected failure, or the heap with the standard's
// new-handler loop. Null only for the nothrow forms.
void* Allocate(std::size_t size, std::size_t alignment, bool nothrow) {
  if (size == 0) size = 1;
  if (!detail::AdmitAllocation(AllocKind::kCxx)) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  for (;;) {
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
      p = std::malloc(size);
    } else if (posix_memalign(&p, alignment < sizeof(void*) ? sizeof(void*) : alignment, size) !=
               0) {
      p = nullptr;
    }
    if (p) {
      detail::NoteAllocated(AllocKind::kCxx);
      return p;
    }
    std::new_handler handler = std::get_new_handler();
    if (!handler) {
      if (nothrow) return nullptr;
      throw std::bad_alloc();
    }
    if (nothrow) {
      try {
        handler();
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    } else {
      handler();
    }
  }
}

void Free(void* p) noexcept {
  if (!p) return;
  std::free(p);
  detail::NoteFreed(AllocKind::kCxx);
}

constexpr std::size_t kPlain = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size, kPlain, false);
}
void* operator new[](std::size_t size) {
  return Allocate(size, kPlain, false);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, kPlain, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, kPlain, true);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return Allocate(size, std::size_t(alignment), false);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return Allocate(size, std::size_t(alignment), false);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, std::size_t(alignment), true);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, std::size_t(alignment), true);
}

void operator delete(void* p) noexcept {
  Free(p);
}
void operator delete[](void* p) noexcept {
  Free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  Free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  Free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  Free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  Free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  Free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  Free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  Free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  Free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  Free(p);
}
