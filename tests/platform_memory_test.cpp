// Global memory, the task allocator, and the allocation accounting tests rely on.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "alloc_scope.h"
#include "kavlo/platform.h"
#include "platform/alloc_testing.h"

namespace kavlo {
namespace {

TEST(PlatformGlobalMemory, ZeroInitAndSizeForBothKinds) {
  AllocationScope scope;
  for (UINT flags : {UINT(GHND), UINT(GPTR)}) {
    HGLOBAL h = GlobalAlloc(flags, 1000);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 1000u);
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], 0) << "byte " << i << " flags " << flags;
    GlobalUnlock(h);
    EXPECT_EQ(GlobalFree(h), nullptr);
  }
  EXPECT_TRUE(scope.Balanced());
}

TEST(PlatformGlobalMemory, MovableHandleIsNotTheDataAndDataSurvivesRelock) {
  AllocationScope scope;
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 16);
  ASSERT_NE(h, nullptr);
  auto* p = static_cast<uint8_t*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(static_cast<void*>(p), h);
  std::memcpy(p, "0123456789abcdef", 16);
  EXPECT_FALSE(GlobalUnlock(h));
  auto* again = static_cast<uint8_t*>(GlobalLock(h));
  EXPECT_EQ(std::memcmp(again, "0123456789abcdef", 16), 0);
  GlobalUnlock(h);
  // A fixed block's handle is its data address, as on Windows.
  HGLOBAL f = GlobalAlloc(GMEM_FIXED, 8);
  EXPECT_EQ(GlobalLock(f), static_cast<void*>(f));
  EXPECT_EQ(GlobalFree(f), nullptr);
  EXPECT_EQ(GlobalFree(h), nullptr);
  EXPECT_TRUE(scope.Balanced());
}

TEST(PlatformGlobalMemory, LockCountsFollowWin32) {
  HGLOBAL h = GlobalAlloc(GHND, 4);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalLockCount(h), 0u);
  EXPECT_FALSE(GlobalUnlock(h)) << "unlocking an unlocked block reports not locked";
  GlobalLock(h);
  GlobalLock(h);
  EXPECT_EQ(GlobalLockCount(h), 2u);
  EXPECT_TRUE(GlobalUnlock(h)) << "still locked once";
  EXPECT_FALSE(GlobalUnlock(h)) << "now unlocked";
  EXPECT_EQ(GlobalLockCount(h), 0u);
  // Fixed blocks never count locks.
  HGLOBAL f = GlobalAlloc(GPTR, 4);
  GlobalLock(f);
  EXPECT_EQ(GlobalLockCount(f), 0u);
  EXPECT_FALSE(GlobalUnlock(f));
  GlobalFree(f);
  GlobalFree(h);
}

TEST(PlatformGlobalMemory, UnknownAndFreedHandlesAreRefused) {
  AllocationScope scope;
  int local = 0;
  HGLOBAL unknown = &local;
  EXPECT_EQ(GlobalFree(unknown), unknown);
  EXPECT_EQ(GlobalLock(unknown), nullptr);
  EXPECT_FALSE(GlobalUnlock(unknown));
  EXPECT_EQ(GlobalSize(unknown), 0u);
  HGLOBAL h = GlobalAlloc(GHND, 4);
  ASSERT_EQ(GlobalFree(h), nullptr);
  EXPECT_FALSE(IsLiveGlobalHandle(h));
  EXPECT_EQ(GlobalFree(h), h) << "double free is refused";
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
  EXPECT_EQ(scope.NewBadFrees(), 2u);
  EXPECT_EQ(scope.GlobalDelta(), 0);
}

TEST(PlatformGlobalMemory, EmptyMovableBlockIsDiscarded) {
  HGLOBAL h = GlobalAlloc(GHND, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalFree(h), nullptr);
  HGLOBAL f = GlobalAlloc(GPTR, 0);
  EXPECT_NE(GlobalLock(f), nullptr);
  EXPECT_EQ(GlobalFree(f), nullptr);
}

TEST(PlatformGlobalMemory, ConcurrentUseKeepsCountsRight) {
  AllocationScope scope;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) {
        HGLOBAL h = GlobalAlloc(GHND, 32);
        static_cast<uint8_t*>(GlobalLock(h))[31] = 1;
        GlobalUnlock(h);
        GlobalFree(h);
        CoTaskMemFree(CoTaskMemAlloc(8));
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_TRUE(scope.Balanced());
}

TEST(PlatformTaskMemory, AllocFreeAndForeignPointers) {
  AllocationScope scope;
  void* p = CoTaskMemAlloc(40);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(IsLiveTaskBlock(p));
  EXPECT_EQ(TaskBlockSize(p), 40u);
  EXPECT_TRUE(scope.Owns(0, 1));
  void* empty = CoTaskMemAlloc(0);
  EXPECT_NE(empty, nullptr);
  CoTaskMemFree(empty);
  CoTaskMemFree(p);
  CoTaskMemFree(nullptr);
  EXPECT_TRUE(scope.Balanced());
  int local = 0;
  CoTaskMemFree(&local);
  CoTaskMemFree(p);
  EXPECT_EQ(scope.NewBadFrees(), 2u);
}

TEST(PlatformTaskMemory, OversizedRequestsFail) {
  AllocationScope scope;
  EXPECT_EQ(CoTaskMemAlloc(SIZE_T(1) << 40), nullptr);
  EXPECT_EQ(GlobalAlloc(GHND, SIZE_T(1) << 40), nullptr);
  EXPECT_TRUE(scope.Balanced());
}

TEST(PlatformAllocTesting, NthAllocationFailsOnceCountingKindsTogether) {
  AllocationScope scope;
  FailNthAllocation(3);
  void* t1 = CoTaskMemAlloc(4);
  HGLOBAL g2 = GlobalAlloc(GHND, 4);
  void* t3 = CoTaskMemAlloc(4);  // the third allocation of any kind
  void* t4 = CoTaskMemAlloc(4);
  EXPECT_NE(t1, nullptr);
  EXPECT_NE(g2, nullptr);
  EXPECT_EQ(t3, nullptr);
  EXPECT_NE(t4, nullptr) << "only the nth fails";
  EXPECT_TRUE(scope.Owns(1, 2));
  CoTaskMemFree(t1);
  CoTaskMemFree(t4);
  GlobalFree(g2);
  EXPECT_TRUE(scope.Balanced());
}

TEST(PlatformAllocTesting, PerKindCountdownsIgnoreOtherKinds) {
  struct Case {
    AllocKind kind;
    int failingIndex;  // which of the sequence below fails
  };
  // Sequence: task, global, string, task, global, string.
  const Case cases[] = {
      {AllocKind::kTask, 3},    // second task allocation
      {AllocKind::kGlobal, 4},  // second global allocation
      {AllocKind::kString, 5},  // second string allocation
  };
  for (const Case& c : cases) {
    AllocationScope scope;
    FailNthAllocation(2, c.kind);
    void* task[2];
    HGLOBAL global[2];
    BSTR str[2];
    for (int i = 0; i < 2; ++i) {
      task[i] = CoTaskMemAlloc(4);
      global[i] = GlobalAlloc(GHND, 4);
      str[i] = SysAllocString(u"x");
    }
    const bool ok[6] = {task[0] != nullptr, global[0] != nullptr, str[0] != nullptr,
                        task[1] != nullptr, global[1] != nullptr, str[1] != nullptr};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ok[i], i != c.failingIndex) << "index " << i;
    for (int i = 0; i < 2; ++i) {
      CoTaskMemFree(task[i]);
      GlobalFree(global[i]);
      SysFreeString(str[i]);
    }
    EXPECT_TRUE(scope.Balanced());
  }
}

TEST(PlatformAllocTesting, ScopeDisarmsAndResetClearsCounters) {
  {
    AllocationScope scope;
    FailNthAllocation(1);
  }
  void* p = CoTaskMemAlloc(4);
  EXPECT_NE(p, nullptr) << "the scope's destructor disarmed the failure";
  CoTaskMemFree(p);
  ResetAllocationTesting();
  EXPECT_EQ(AllocationsMade(AllocKind::kAny), 0u);
  EXPECT_EQ(BadFrees(), 0u);
  HGLOBAL h = GlobalAlloc(GHND, 1);
  EXPECT_EQ(AllocationsMade(AllocKind::kGlobal), 1u);
  EXPECT_EQ(AllocationsMade(AllocKind::kTask), 0u);
  GlobalFree(h);
}

TEST(PlatformAllocTesting, ScopeReportsLeaks) {
  AllocationScope scope;
  void* p = CoTaskMemAlloc(4);
  EXPECT_FALSE(scope.Balanced());
  EXPECT_TRUE(scope.Owns(0, 1));
  CoTaskMemFree(p);
  EXPECT_TRUE(scope.Balanced());
}

// C++ allocations of the test program count as kCxx: a kCxx or kAll countdown makes operator new
// throw (the nothrow form give null), kAny leaves them out, and a pause leaves them uncounted.
// The operators are called by name here, since the compiler may drop a new-expression whose
// object is never used. (The platform's own tables are C++ allocations too, so a kCxx countdown
// also runs down inside GlobalAlloc and its kin.)
TEST(PlatformAllocTesting, CxxAllocationsCountAndFailLikeThePlatformsBlocks) {
  AllocationScope scope;
  std::vector<void*> held;
  held.reserve(8);  // so that keeping a pointer allocates nothing
  auto allocate = [&](size_t size) { held.push_back(::operator new(size)); };
  ResetAllocationTesting();

  FailNthAllocation(1, AllocKind::kAny);
  allocate(16);                           // not a platform block: kAny does not count it
  EXPECT_EQ(CoTaskMemAlloc(4), nullptr);  // the first platform block fails
  EXPECT_EQ(AllocationsMade(AllocKind::kCxx), 1u);
  EXPECT_EQ(AllocationsMade(AllocKind::kAny), 0u);

  FailNthAllocation(2, AllocKind::kCxx);
  allocate(16);
  EXPECT_THROW(allocate(16), std::bad_alloc);
  allocate(16);  // only the nth fails
  EXPECT_EQ(held.size(), 3u);

  FailNthAllocation(1, AllocKind::kAll);
  EXPECT_EQ(::operator new(16, std::nothrow), nullptr);
  FailNthAllocation(1, AllocKind::kAll);
  EXPECT_EQ(GlobalAlloc(GHND, 4), nullptr);  // kAll takes in the platform's blocks too
  EXPECT_EQ(InjectedFailures(), 4u);

  const size_t before = OutstandingBlocks(AllocKind::kCxx);
  void* wide = ::operator new(64, std::align_val_t(64));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 64, 0u);
  EXPECT_EQ(OutstandingBlocks(AllocKind::kCxx), before + 1);
  ::operator delete(wide, std::align_val_t(64));
  EXPECT_EQ(OutstandingBlocks(AllocKind::kCxx), before);

  const uint64_t made = AllocationsMade(AllocKind::kAll);
  FailNthAllocation(1, AllocKind::kAll);
  {
    AllocationTestingPause pause;
    allocate(16);  // a pause leaves the countdown alone
    void* paused = CoTaskMemAlloc(4);
    EXPECT_NE(paused, nullptr);
    CoTaskMemFree(paused);
  }
  EXPECT_EQ(AllocationsMade(AllocKind::kAll), made);
  EXPECT_THROW(allocate(16), std::bad_alloc);  // the armed failure, after the pause
  for (void* p : held) ::operator delete(p);
  EXPECT_TRUE(scope.Balanced());
}

}  // namespace
}  // namespace kavlo
