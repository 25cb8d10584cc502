// AllocationScope: checks that a piece of code leaves behind exactly the blocks its caller owns.
//
//   AllocationScope scope;
//   ASSERT_EQ(ctrl.GetFeatureList(&n, &list), 0);
//   EXPECT_TRUE(scope.Owns(/*global=*/0, /*task=*/1));
//   CoTaskMemFree(list);
//   EXPECT_TRUE(scope.Balanced());
//
// It records the outstanding global, task-memory and string blocks when it is created; Owns()
// compares the change since then and reports any free of something that was not a live block.
// Its destructor disarms injected allocation failures, so none leaks into the next test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

#include "platform/alloc_testing.h"

namespace kavlo {

class AllocationScope {
 public:
  AllocationScope()
      : global_(OutstandingBlocks(AllocKind::kGlobal)),
        task_(OutstandingBlocks(AllocKind::kTask)),
        strings_(OutstandingBlocks(AllocKind::kString)),
        badFrees_(BadFrees()) {}
  ~AllocationScope() { ClearAllocationFailures(); }
  AllocationScope(const AllocationScope&) = delete;
  AllocationScope& operator=(const AllocationScope&) = delete;

  // Blocks of each kind allocated and not freed since the scope began (negative: more freed).
  int64_t GlobalDelta() const { return Delta(AllocKind::kGlobal, global_); }
  int64_t TaskDelta() const { return Delta(AllocKind::kTask, task_); }
  int64_t StringDelta() const { return Delta(AllocKind::kString, strings_); }
  uint64_t NewBadFrees() const { return BadFrees() - badFrees_; }

  // Success when exactly `global`, `task` and `strings` more blocks are outstanding than at the
  // start and no bad free happened since.
  ::testing::AssertionResult Owns(int64_t global, int64_t task, int64_t strings = 0) const {
    if (GlobalDelta() == global && TaskDelta() == task && StringDelta() == strings &&
        NewBadFrees() == 0)
      return ::testing::AssertionSuccess();
    std::ostringstream s;
    s << "outstanding blocks since scope start: global " << GlobalDelta() << " (want " << global
      << "), task " << TaskDelta() << " (want " << task << "), strings " << StringDelta()
      << " (want " << strings << "); bad frees " << NewBadFrees();
    return ::testing::AssertionFailure() << s.str();
  }
  // Success when nothing allocated since the start is left and no bad free happened.
  ::testing::AssertionResult Balanced() const { return Owns(0, 0, 0); }

 private:
  static int64_t Delta(AllocKind kind, size_t start) {
    return static_cast<int64_t>(OutstandingBlocks(kind)) - static_cast<int64_t>(start);
  }

  size_t global_;
  size_t task_;
  size_t strings_;
  uint64_t badFrees_;
};

}  // namespace kavlo
