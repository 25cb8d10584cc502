// Entry points a host can reach (exported functions, interface methods) never let an exception
// out: a C++ exception cannot cross into a host's frames, so these wrappers turn one into the
// failure the entry point reports anyway.
#pragma once

#include <new>
#include <utility>

#include "kavlo/platform.h"

namespace kavlo {

// f()'s HRESULT; E_OUTOFMEMORY when it throws std::bad_alloc, E_UNEXPECTED for any other
// exception.
template <class F>
HRESULT CatchAsHresult(F&& f) noexcept {
  try {
    return std::forward<F>(f)();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// f()'s value; `failed` (what the function returns when it cannot do its work: a null pointer,
// FALSE, 0) when it throws.
template <class R, class F>
R CatchAsValue(R failed, F&& f) noexcept {
  try {
    return std::forward<F>(f)();
  } catch (...) {
    return failed;
  }
}

// Runs f(); an exception is dropped (for functions that report nothing, such as a free).
template <class F>
void CatchAll(F&& f) noexcept {
  try {
    std::forward<F>(f)();
  } catch (...) {
  }
}

}  // namespace kavlo
