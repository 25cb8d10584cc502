// Holders of COM task memory that free their block on every path out of the member that took it,
// unless it is released to the caller: TaskBlock<T> for a record or an array of records,
// TaskBuffer for a working byte buffer.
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
template <typename T>
using TaskBlock = std::unique_ptr<T, TaskMemFree>;
using TaskBuffer = TaskBlock<uint8_t[]>;

}  // namespace kavlo
