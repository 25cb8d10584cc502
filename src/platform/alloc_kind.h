// The kinds of allocation our platform layer tells apart when it accounts for blocks and injects
// failures (platform/alloc_testing.h, in the tests' build of the layer only).
#pragma once

namespace kavlo {

enum class AllocKind {
  kAny,     // the platform's blocks below (global, task memory, strings), counted together
  kGlobal,  // GlobalAlloc blocks
  kTask,    // CoTaskMemAlloc blocks
  kString,  // SysAllocString / SysAllocStringLen strings
  kCxx,     // C++ allocations: operator new and new[] of the test program
  kAll,     // every allocation of any kind above, C++ ones included
};

}  // namespace kavlo
