// Fuzz target for the readers of the camera's file lists: the items of a folder (command 74),
// the whole-camera listing from the file list (64) and the folder list (81), the new files (65),
// the system files (176), the files with their lengths (64) and the folder list alone (81).
//
// Input byte 0 chooses the reader (bits 0-2, 6 and 7 counted as 0 and 1), the folder a folder
// listing is for (bits 3-4) and whether the list's allocation is made to fail (bit 5). For the
// whole-camera listing, bytes 1-2 give the size of the first answer (the file list); the rest is
// the folder list. Every answer is copied into a heap buffer of exactly its size, so
// AddressSanitizer reports any read past it.
//
// Checked: the list handed out is exactly count records, each a NUL-terminated path of kind 1;
// no list without entries; the counts never exceed the entries that arrived (nor 100 top-level
// folders); a failed allocation gives RESULT_OUT_OF_MEMORY with no list; and nothing else of the
// task allocator is left behind.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "commands/file_list_answers.h"
#include "commands/file_ref.h"
#include "kavlo/platform.h"
#include "kavlo/results.h"
#include "link/message_layouts.h"
#include "platform/alloc_testing.h"

namespace {

using kavlo::HostFileRef;
using kavlo::layout::ListAnswer;

// An answer copied into a heap block of exactly its size.
struct Answer {
  Answer(const uint8_t* data, size_t size) : bytes(new uint8_t[size ? size : 1]), size(size) {
    if (size) std::memcpy(bytes.get(), data, size);
  }
  std::span<const uint8_t> Span() const { return {bytes.get(), size}; }
  std::unique_ptr<uint8_t[]> bytes;
  size_t size;
};

// Entries of `stride` bytes that arrived whole in an answer.
size_t EntriesIn(const Answer& answer, size_t stride) {
  return answer.size > ListAnswer::kEntries ? (answer.size - ListAnswer::kEntries) / stride : 0;
}

// A list handed out for `count` entries: exactly that many records, each a reference of kind 1
// whose path ends within its field. Frees it.
void CheckList(LONG result, LONG count, HostFileRef* list) {
  if (result != 0) {
    if (list != nullptr) __builtin_trap();
    return;
  }
  if (count < 0) __builtin_trap();
  if (count == 0) {
    if (list != nullptr) __builtin_trap();
    return;
  }
  if (list == nullptr || kavlo::TaskBlockSize(list) != size_t(count) * sizeof(HostFileRef))
    __builtin_trap();
  for (LONG i = 0; i < count; ++i)
    if (list[i].kind != 1 || std::memchr(list[i].path, 0, sizeof list[i].path) == nullptr)
      __builtin_trap();
  CoTaskMemFree(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavlo;
  if (size < 1) return 0;
  const int reader = (data[0] & 7) % 6;
  const int folderChoice = (data[0] >> 3) & 3;
  const bool failAllocation = (data[0] & 0x20) != 0;
  const size_t tasksBefore = OutstandingBlocks(AllocKind::kTask);
  ResetAllocationTesting();
  if (failAllocation) FailNthAllocation(1, AllocKind::kTask);

  LONG count = -1;
  HostFileRef* list = nullptr;
  LONG result = 0;
  if (reader == 0) {
    static const struct {
      int32_t drive;
      const char* folder;
    } kFolders[4] = {{1, "FOLDER/"}, {0, ""}, {-1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123/"}, {2, "/"}};
    CameraFileRef folder;
    MakeCameraFileRef(kFolders[folderChoice].drive, kFolders[folderChoice].folder, {}, &folder);
    const Answer answer(data + 1, size - 1);
    result = ReadFolderItems(answer.Span(), folder, &count, &list);
    if (result == 0 && size_t(count) > EntriesIn(answer, layout::FolderItem::kSize))
      __builtin_trap();
  } else if (reader == 1) {
    if (size < 3) return 0;
    const size_t first = std::min<size_t>((size_t(data[1]) << 8) | data[2], size - 3);
    const Answer files(data + 3, first);
    const Answer folders(data + 3 + first, size - 3 - first);
    TopFolderTable topFolders;
    TaskBlock<HostFileRef> working;
    uint32_t fileCount = 0, folderCount = 0;
    result = ReadEveryFile(files.Span(), &working, &fileCount, &topFolders);
    if (result == 0) {
      if (fileCount > EntriesIn(files, layout::FileEntry::kSize)) __builtin_trap();
      if ((fileCount == 0) != (working == nullptr)) __builtin_trap();
      result = ReadFolderList(folders.Span(), &folderCount, &topFolders);
    }
    if (result == 0) {
      if (folderCount > EntriesIn(folders, layout::FolderEntry::kSize)) __builtin_trap();
      if (topFolders.Size() > TopFolderTable::kMaxFolders) __builtin_trap();
      result = WriteListing(topFolders, folders.Span(), folderCount, working.get(), fileCount,
                            &count, &list);
      if (result == 0 && size_t(count) != topFolders.Size() + folderCount + fileCount)
        __builtin_trap();
    }
  } else if (reader == 4) {
    const Answer answer(data + 1, size - 1);
    FileListEntry* files = nullptr;
    result = ReadFileLengths(answer.Span(), &count, &files);
    if (result == 0) {
      if (count < 0 || size_t(count) > EntriesIn(answer, layout::FileEntry::kSize) ||
          (count == 0) != (files == nullptr) ||
          (files && kavlo::TaskBlockSize(files) < size_t(count) * sizeof(FileListEntry)))
        __builtin_trap();
      for (LONG i = 0; i < count; ++i) {
        const HostFileRef& f = files[i].file;
        if (f.kind != 1 || !std::memchr(f.path, 0, sizeof f.path) || files[i].fileLength < -1)
          __builtin_trap();
      }
      if (files) CoTaskMemFree(files);
      count = 0;
    } else if (files != nullptr) {
      __builtin_trap();
    }
  } else {
    const Answer answer(data + 1, size - 1);
    if (reader == 5) {
      result = ReadFolderEntries(answer.Span(), &count, &list);
      if (result == 0 && size_t(count) > EntriesIn(answer, layout::FolderEntry::kSize))
        __builtin_trap();
    } else if (reader == 2) {
      result = ReadNewFileList(answer.Span(), &count, &list);
      if (result == 0 && size_t(count) > EntriesIn(answer, layout::FileEntry::kSize))
        __builtin_trap();
    } else {
      result = ReadSystemFileList(answer.Span(), &count, &list);
      if (result == 0 && size_t(count) > EntriesIn(answer, layout::SystemFileEntry::kSize))
        __builtin_trap();
    }
  }
  const bool failed = InjectedFailures() > 0;
  ClearAllocationFailures();

  if (result != 0 && result != RESULT_BAD_RESPONSE && result != RESULT_OUT_OF_MEMORY)
    __builtin_trap();
  if ((result == RESULT_OUT_OF_MEMORY) != failed) __builtin_trap();
  CheckList(result, count, list);
  if (OutstandingBlocks(AllocKind::kTask) != tasksBefore) __builtin_trap();
  return 0;
}
