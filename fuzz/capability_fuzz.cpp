// Fuzz target for the rewriting of a camera's capability answer into the host's record.
//
// The input is taken as a received answer. It is copied into a heap buffer of exactly its size,
// so AddressSanitizer reports any read past the end of the message; the record handed out is
// read whole, so a record larger than its block is reported too.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "commands/capability.h"
#include "kavlo/platform.h"
#include "platform/alloc_testing.h"

namespace {

volatile uint8_t g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> message(new uint8_t[size]);
  if (size) std::memcpy(message.get(), data, size);

  kavlo::CapabilityHead* record = nullptr;
  const LONG result =
      kavlo::CapabilityFromAnswer(std::span<const uint8_t>(message.get(), size), &record);
  if (result == 0) {
    const size_t recordSize = kavlo::TaskBlockSize(record);
    if (recordSize < sizeof(kavlo::CapabilityHead)) __builtin_trap();
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    uint8_t sum = 0;
    for (size_t i = 0; i < recordSize; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    g_sink = sum;
    if (record->caption[31] != 0) __builtin_trap();
    CoTaskMemFree(record);
  } else if (record != nullptr) {
    __builtin_trap();
  }
  return 0;
}
