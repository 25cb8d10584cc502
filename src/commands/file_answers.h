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

// Every list the camera sends has its count at message offset 12 and its first entry at 16.
constexpr size_t kListCountOffset = 12;
constexpr size_t kListEntriesOffset = 16;

// Entry sizes of the camera's list answers.
constexpr size_t kCameraFileEntrySize = 60;  // commands 64 and 65
constexpr size_t kFolderItemSize = 48;       // command 74
constexpr size_t kFolderEntrySize = 36;      // command 81
constexpr size_t kSystemFileEntrySize = 16;  // command 176

// Reads the entry count of a list answer whose entries are `stride` bytes apart. An answer
// without payload (messageLength 8 or less) and a count with its top bit set give 0; a count
// that promises more entries than arrived is cut to the whole entries received. Returns false
// (count untouched) when the answer has a payload too short to hold the count.
bool ReadListCount(std::span<const uint8_t> answer, size_t stride, uint32_t* count);

// A zero-filled task-memory array of `count` host references (count at least 1), or null when
// it cannot be allocated. The caller owns it and frees it with CoTaskMemFree.
HostFileRef* AllocHostFileList(uint32_t count);

}  // namespace kavlo
