// Readers of the camera's file-list answers: each turns one received answer into the host's
// references, and talks to nothing. The members of file_list.cpp exchange the commands and pass
// the answers here. No reader looks beyond the answer it is given: a count that promises more
// entries than arrived is cut to the whole entries received (ReadListCount).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "commands/task_buffer.h"
#include "kavlo/platform.h"
#include "kavlo/records.h"

namespace kavlo {

// The distinct top-level folders of the whole-camera listing, in the order first seen. Holds at
// most 100; further folders are dropped.
class TopFolderTable {
 public:
  static constexpr size_t kMaxFolders = 100;

  // Adds the top-level folder of `folderText` on `drive` unless it is there already (texts
  // compared byte for byte) or the table is full.
  void Add(int32_t drive, std::string_view folderText);
  size_t Size() const { return size_; }
  // Writes folder i (i < Size()) as a host reference with an empty name.
  void Write(size_t i, HostFileRef* out) const;

 private:
  struct Entry {
    int32_t drive;
    char folder[32];
  };
  std::array<Entry, kMaxFolders> entries_{};
  size_t size_ = 0;
};

// The answer to command 74 for `folder` (a camera reference whose drive and folder path were
// asked for): each item as a reference in that folder, a folder item with a closing '/'. Stores
// the count at *count; with at least one item, *list receives a new task-memory array of that
// many references, which the caller frees with CoTaskMemFree. 0, RESULT_BAD_RESPONSE (a payload
// too short for its count; *count untouched) or RESULT_OUT_OF_MEMORY (*count stored, no list).
LONG ReadFolderItems(std::span<const uint8_t> answer, const CameraFileRef& folder, LONG* count,
                     HostFileRef** list);

// The answer to command 64 asking for every file: the files as references in a new block at
// *files (none when the list is empty), their number at *count, and the top-level folders they
// lie in added to `topFolders`. 0, RESULT_BAD_RESPONSE or RESULT_OUT_OF_MEMORY (nothing held).
LONG ReadEveryFile(std::span<const uint8_t> answer, TaskBlock<HostFileRef>* files, uint32_t* count,
                   TopFolderTable* topFolders);

// The answer to command 81: the number of folders it lists at *count, and the top-level folders
// of their texts added to `topFolders`. 0 or RESULT_BAD_RESPONSE.
LONG ReadFolderList(std::span<const uint8_t> answer, uint32_t* count, TopFolderTable* topFolders);

// The whole-camera list: the top-level folders, the first `folderCount` folders of the answer to
// command 81 (`folders`, as counted by ReadFolderList), then the `fileCount` references at
// `files`. Stores the total at *count and, when it is not 0, a new task-memory array at *list.
// 0 or RESULT_OUT_OF_MEMORY.
LONG WriteListing(const TopFolderTable& topFolders, std::span<const uint8_t> folders,
                  uint32_t folderCount, const HostFileRef* files, uint32_t fileCount, LONG* count,
                  HostFileRef** list);

// The answer to command 64 asking for every file: each file with the length the camera lists for
// it (-1 for a negative one), entries that name a folder left out. Stores the number of files at
// *count and, when there is one, a new task-memory array of them at *list, which the caller frees
// with CoTaskMemFree. 0, RESULT_BAD_RESPONSE or RESULT_OUT_OF_MEMORY (*count untouched).
LONG ReadFileLengths(std::span<const uint8_t> answer, LONG* count, FileListEntry** list);

// The answer to command 81 alone: each folder as a reference in the control's form ("1:DCIM/"),
// handed out as ReadFileLengths hands out its list (*count stored only with the list).
LONG ReadFolderEntries(std::span<const uint8_t> answer, LONG* count, HostFileRef** list);

// The answer to command 65: the new files, as ReadFolderItems hands them out.
LONG ReadNewFileList(std::span<const uint8_t> answer, LONG* count, HostFileRef** list);

// The answer to command 176: each 16-byte name as a file of the folder "SYSTEM/" on drive 2,
// handed out as ReadFolderItems does.
LONG ReadSystemFileList(std::span<const uint8_t> answer, LONG* count, HostFileRef** list);

}  // namespace kavlo
