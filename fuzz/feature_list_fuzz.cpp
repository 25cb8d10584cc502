// Fuzz target for the reader of the camera's feature list (the answer to command 17).
//
// Input byte 0 bit 0 makes the list's allocation fail; the rest is the answer, copied into a heap
// buffer of exactly its size, so AddressSanitizer reports any read past it.
//
// Checked: a list is handed out exactly when the answer holds at least one whole item, with one
// code per item that arrived (never more than the count announced) followed by the seven
// pseudo-features, in a block of exactly that many codes; a failed allocation gives
// RESULT_OUT_OF_MEMORY with nothing handed out; nothing else of the task allocator is left.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "commands/feature_list.h"
#include "commands/pseudo_features.h"
#include "kavlo/platform.h"
#include "kavlo/results.h"
#include "link/big_endian.h"
#include "platform/alloc_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavlo;
  if (size < 1) return 0;
  const bool failAllocation = (data[0] & 1) != 0;
  const size_t answerSize = size - 1;
  std::unique_ptr<uint8_t[]> answer(new uint8_t[answerSize ? answerSize : 1]);
  if (answerSize) std::memcpy(answer.get(), data + 1, answerSize);

  // What the answer holds, counted apart from the reader: whole 40-byte items from offset 16, no
  // more than the count at offset 12 announces, none when its top bit is set.
  size_t items = 0;
  if (answerSize >= 16) {
    const uint32_t announced = wire::GetBe32(answer.get() + 12);
    const size_t whole = (answerSize - 16) / 40;
    items = (announced & 0x80000000u) ? 0 : std::min<size_t>(announced, whole);
  }

  const size_t tasksBefore = OutstandingBlocks(AllocKind::kTask);
  ResetAllocationTesting();
  if (failAllocation) FailNthAllocation(1, AllocKind::kTask);
  LONG count = -1;
  LONG* codes = nullptr;
  const LONG result =
      ReadFeatureList(std::span<const uint8_t>(answer.get(), answerSize), &count, &codes);
  ClearAllocationFailures();

  if (items == 0) {
    if (result != RESULT_BAD_RESPONSE || codes != nullptr || count != -1) __builtin_trap();
  } else if (failAllocation) {
    if (result != RESULT_OUT_OF_MEMORY || codes != nullptr || count != -1) __builtin_trap();
  } else {
    const size_t total = items + kPseudoFeatureCodes.size();
    if (result != 0 || size_t(count) != total || TaskBlockSize(codes) != total * sizeof(LONG))
      __builtin_trap();
    for (size_t i = 0; i < items; ++i)
      if (uint32_t(codes[i]) != wire::GetBe32(answer.get() + 16 + 40 * i)) __builtin_trap();
    for (size_t i = 0; i < kPseudoFeatureCodes.size(); ++i)
      if (uint32_t(codes[items + i]) != kPseudoFeatureCodes[i]) __builtin_trap();
    CoTaskMemFree(codes);
  }
  if (OutstandingBlocks(AllocKind::kTask) != tasksBefore) __builtin_trap();
  return 0;
}
