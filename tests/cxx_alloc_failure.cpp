// The test program's own replacement of the global operator new and delete, for as long as the
// tests' platform layer does not fail C++ allocations itself (see cxx_alloc_failure.h). The tests
// run on one thread; the counters are plain statics so that they work during static
// initialisation too.
#include "cxx_alloc_failure.h"

#if !KAVLO_PLATFORM_FAILS_CXX

#include <cstdlib>
#include <new>

namespace kavlo::cxx_alloc {

namespace {

uint64_t countdown = 0;  // 0: not armed
uint64_t made = 0;
uint64_t injected = 0;
int paused = 0;

// True when this allocation is to fail.
bool Claimed() {
  if (paused > 0) return false;
  if (countdown != 0 && --countdown == 0) {
    ++injected;
    return true;
  }
  ++made;
  return false;
}

void* Allocate(std::size_t size, bool nothrow) {
  if (Claimed()) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p && !nothrow) throw std::bad_alloc();
  return p;
}

}  // namespace

void FailNth(uint64_t n) {
  countdown = n;
}
void Clear() {
  countdown = 0;
}
uint64_t Made() {
  return made;
}
uint64_t Injected() {
  return injected;
}
Pause::Pause() {
  ++paused;
}
Pause::~Pause() {
  --paused;
}

}  // namespace kavlo::cxx_alloc

void* operator new(std::size_t size) {
  return kavlo::cxx_alloc::Allocate(size, false);
}
void* operator new[](std::size_t size) {
  return kavlo::cxx_alloc::Allocate(size, false);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return kavlo::cxx_alloc::Allocate(size, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return kavlo::cxx_alloc::Allocate(size, true);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

#endif
