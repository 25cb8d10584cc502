// TaskBuffer: a working buffer from the COM task allocator that is freed on every path out of the
// member that took it.
//
//   TaskBuffer message(static_cast<uint8_t*>(CoTaskMemAlloc(length)));
//   if (!message) return RESULT_OUT_OF_MEMORY;
#pragma once

#include <cstdint>
#include <memory>

#include "kavlo/platform.h"

namespace kavlo {

struct TaskMemFree {
  void operator()(void* block) const { CoTaskMemFree(block); }
};
using TaskBuffer = std::unique_ptr<uint8_t[], TaskMemFree>;

}  // namespace kavlo
