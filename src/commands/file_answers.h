// Helpers the file members share: reading the count of a list answer, and the task-memory
// blocks they hand out (held in a TaskBlock while they are filled).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "commands/task_buffer.h"
#include "kavlo/platform.h"
#include "kavlo/records.h"

namespace kavlo {

// Reads the entry count of a list answer (layout::ListAnswer) whose entries are `stride` bytes
// apart. An answer
// without payload (messageLength 8 or less) and a count with its top bit set give 0; a count
// that promises more entries than arrived is cut to the whole entries received. Returns false
// (count untouched) when the answer has a payload too short to hold the count.
bool ReadListCount(std::span<const uint8_t> answer, size_t stride, uint32_t* count);

// A zero-filled task-memory array of `count` host references (count at least 1), or null when
// it cannot be allocated. The caller owns it and frees it with CoTaskMemFree.
HostFileRef* AllocHostFileList(uint32_t count);

}  // namespace kavlo
