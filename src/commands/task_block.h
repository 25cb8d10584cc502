// TaskBlock: a block of COM task memory owned until it is handed to the caller.
//
//   TaskBlock block(CoTaskMemAlloc(size));
//   if (!block) return RESULT_OUT_OF_MEMORY;
//   ...                      // every early return frees it
//   *ppOut = static_cast<Record*>(block.release());
#pragma once

#include <memory>

#include "kavlo/platform.h"

namespace kavlo {

struct TaskMemFree {
  void operator()(void* block) const { CoTaskMemFree(block); }
};
using TaskBlock = std::unique_ptr<void, TaskMemFree>;

}  // namespace kavlo
