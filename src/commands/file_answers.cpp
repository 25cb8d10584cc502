// Helpers the file members share.
#include "commands/file_answers.h"

#include <cstring>

#include "commands/message_format.h"

namespace kavlo {

namespace {
using layout::ListAnswer;
}  // namespace

bool ReadListCount(std::span<const uint8_t> answer, size_t stride, uint32_t* count) {
  if (answer.size() <= kPayloadOffset) {  // messageLength 8 or less: no payload
    *count = 0;
    return true;
  }
  uint32_t announced;
  if (!FieldReader(answer).Be32(ListAnswer::kCount, &announced)) return false;
  // Callers store the count in a signed LONG, where a set top bit would read as negative, so such
  // an answer counts as an empty list.
  if (announced & 0x80000000u) {
    *count = 0;
    return true;
  }
  // The size test keeps the unsigned subtraction from wrapping on a short answer. Division drops a
  // partial last entry: 130 entry bytes at stride 52 give 2.
  const size_t fit =
      answer.size() > ListAnswer::kEntries ? (answer.size() - ListAnswer::kEntries) / stride : 0;
  *count = announced < fit ? announced : static_cast<uint32_t>(fit);
  return true;
}

HostFileRef* AllocHostFileList(uint32_t count) {
  const size_t bytes = size_t{count} * sizeof(HostFileRef);
  void* block = CoTaskMemAlloc(bytes);
  if (block) std::memset(block, 0, bytes);
  return static_cast<HostFileRef*>(block);
}

}  // namespace kavlo
