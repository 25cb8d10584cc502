// Readers of the camera's file-list answers (commands 64, 65, 74, 81 and 176).
#include "commands/file_list_answers.h"

#include <cstring>

#include "commands/file_answers.h"
#include "commands/file_ref.h"
#include "commands/message_format.h"
#include "kavlo/results.h"

namespace kavlo {

namespace {

using layout::FileEntry;
using layout::FolderEntry;
using layout::FolderItem;
using layout::ListAnswer;
using layout::SystemFileEntry;

constexpr uint32_t kFolderItemFlag = 0x80000000u;
constexpr int32_t kSystemDrive = 2;
constexpr std::string_view kSystemFolder = "SYSTEM/";

// A folder text from the camera's folder list in the control's form: a leading '/' is dropped
// and a closing '/' added ('/A/B' and '/A/B/' give 'A/B/'); a text without a leading '/' stays
// as it is. "/" alone gives the empty text, the drive's top folder. `out` holds up to 32
// characters and its NUL.
std::string_view AdjustFolderText(std::string_view text, char (&out)[34]) {
  if (text.empty() || text.front() != '/') {
    std::memcpy(out, text.data(), text.size());
    return {out, text.size()};
  }
  text.remove_prefix(1);
  size_t n = text.size();
  std::memcpy(out, text.data(), n);
  if (n > 0 && out[n - 1] != '/') out[n++] = '/';
  return {out, n};
}

// The camera reference at `offset` of the answer, which the caller has checked lies inside it.
CameraFileRef EntryRef(const FieldReader& answer, size_t offset) {
  CameraFileRef ref;
  answer.CopyBytes(offset, sizeof ref, &ref);
  return ref;
}

// Entry i of the camera's folder list (command 81): its drive, and its text in the control's
// form in `text`.
std::string_view FolderListEntry(const FieldReader& folders, uint32_t i, char (&text)[34],
                                 int32_t* drive) {
  const size_t at = ListAnswer::kEntries + FolderEntry::kSize * i;
  std::string_view raw;
  folders.Be32(at + FolderEntry::kDrive, drive);
  folders.Text(at + FolderEntry::kText, FolderEntry::kTextSize, &raw);
  return AdjustFolderText(raw, text);
}

// The count of a list answer whose entries are `stride` bytes apart, stored at *count, and a new
// list of that many references at *out when there is at least one. 0 with *out null for an
// empty list, RESULT_BAD_RESPONSE or RESULT_OUT_OF_MEMORY.
LONG StartList(std::span<const uint8_t> answer, size_t stride, LONG* count, HostFileRef** out,
               uint32_t* entries) {
  *out = nullptr;
  if (!ReadListCount(answer, stride, entries)) return RESULT_BAD_RESPONSE;
  *count = static_cast<LONG>(*entries);
  if (*entries == 0) return 0;
  *out = AllocHostFileList(*entries);
  return *out ? 0 : RESULT_OUT_OF_MEMORY;
}

}  // namespace

void TopFolderTable::Add(int32_t drive, std::string_view folderText) {
  Entry entry{drive, {}};
  TopLevelFolder(folderText, entry.folder);
  for (size_t i = 0; i < size_; ++i)
    if (entries_[i].drive == drive && std::strcmp(entries_[i].folder, entry.folder) == 0) return;
  if (size_ < kMaxFolders) entries_[size_++] = entry;
}

void TopFolderTable::Write(size_t i, HostFileRef* out) const {
  WriteHostFileRef(entries_[i].drive, entries_[i].folder, {}, out);
}

LONG ReadFolderItems(std::span<const uint8_t> answer, const CameraFileRef& folder, LONG* count,
                     HostFileRef** list) {
  HostFileRef* out;
  uint32_t items;
  if (LONG r = StartList(answer, FolderItem::kSize, count, &out, &items); r != 0 || !out) return r;
  const FieldReader reader(answer);
  const int32_t drive = CameraDrive(folder);
  const std::string_view folderPath = FieldText(folder.folderPath, sizeof folder.folderPath);
  for (uint32_t i = 0; i < items; ++i) {
    const size_t at = ListAnswer::kEntries + FolderItem::kSize * i;
    std::string_view name;
    uint32_t flags = 0;
    reader.Text(at + FolderItem::kName, FolderItem::kNameSize, &name);
    reader.Be32(at + FolderItem::kFlags, &flags);
    char itemName[FolderItem::kNameSize + 2] = {};
    std::memcpy(itemName, name.data(), name.size());
    if (flags & kFolderItemFlag) itemName[name.size()] = '/';
    WriteHostFileRef(drive, folderPath, itemName, &out[i]);
  }
  *list = out;
  return 0;
}

LONG ReadEveryFile(std::span<const uint8_t> answer, TaskBlock<HostFileRef>* files, uint32_t* count,
                   TopFolderTable* topFolders) {
  if (!ReadListCount(answer, FileEntry::kSize, count)) return RESULT_BAD_RESPONSE;
  if (*count == 0) return 0;
  files->reset(AllocHostFileList(*count));
  if (!*files) return RESULT_OUT_OF_MEMORY;
  const FieldReader reader(answer);
  for (uint32_t i = 0; i < *count; ++i) {
    const CameraFileRef entry =
        EntryRef(reader, ListAnswer::kEntries + FileEntry::kSize * i + FileEntry::kFileRef);
    ToHostFileRef(entry, &files->get()[i]);
    topFolders->Add(CameraDrive(entry), FieldText(entry.folderPath, sizeof entry.folderPath));
  }
  return 0;
}

LONG ReadFolderList(std::span<const uint8_t> answer, uint32_t* count, TopFolderTable* topFolders) {
  if (!ReadListCount(answer, FolderEntry::kSize, count)) return RESULT_BAD_RESPONSE;
  const FieldReader folders(answer);
  for (uint32_t j = 0; j < *count; ++j) {
    char text[34] = {};
    int32_t drive = 0;
    const std::string_view adjusted = FolderListEntry(folders, j, text, &drive);
    topFolders->Add(drive, adjusted);
  }
  return 0;
}

LONG WriteListing(const TopFolderTable& topFolders, std::span<const uint8_t> folderAnswer,
                  uint32_t folderCount, const HostFileRef* files, uint32_t fileCount, LONG* count,
                  HostFileRef** list) {
  // Counts are the cut ones, so the list always holds every record written below.
  const uint32_t total = static_cast<uint32_t>(topFolders.Size()) + folderCount + fileCount;
  *count = static_cast<LONG>(total);
  if (total == 0) return 0;
  HostFileRef* out = AllocHostFileList(total);
  if (!out) return RESULT_OUT_OF_MEMORY;
  const FieldReader folders(folderAnswer);
  size_t next = 0;
  for (size_t t = 0; t < topFolders.Size(); ++t) topFolders.Write(t, &out[next++]);
  for (uint32_t j = 0; j < folderCount; ++j) {
    char text[34] = {};
    int32_t drive = 0;
    const std::string_view adjusted = FolderListEntry(folders, j, text, &drive);
    WriteHostFileRef(drive, adjusted, {}, &out[next++]);
  }
  if (fileCount > 0) std::memcpy(&out[next], files, fileCount * sizeof(HostFileRef));
  *list = out;
  return 0;
}

LONG ReadFileLengths(std::span<const uint8_t> answer, LONG* count, FileListEntry** list) {
  uint32_t entries;
  if (!ReadListCount(answer, FileEntry::kSize, &entries)) return RESULT_BAD_RESPONSE;
  if (entries == 0) {
    *count = 0;
    return 0;
  }
  TaskBlock<FileListEntry> files(
      static_cast<FileListEntry*>(CoTaskMemAlloc(entries * sizeof(FileListEntry))));
  if (!files) return RESULT_OUT_OF_MEMORY;
  const FieldReader reader(answer);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t at = ListAnswer::kEntries + FileEntry::kSize * i;
    const CameraFileRef entry = EntryRef(reader, at + FileEntry::kFileRef);
    if (IsFolderRef(entry)) continue;
    FileListEntry& out = files.get()[kept++];
    std::memset(&out, 0, sizeof out);
    ToHostFileRef(entry, &out.file);
    int32_t length = -1;
    // ReadListCount keeps the count to whole entries, so the length word has arrived.
    reader.Be32(at + FileEntry::kFileLength, &length);
    out.fileLength = length < 0 ? -1 : length;
  }
  *count = static_cast<LONG>(kept);
  if (kept > 0) *list = files.release();
  return 0;
}

LONG ReadFolderEntries(std::span<const uint8_t> answer, LONG* count, HostFileRef** list) {
  uint32_t entries;
  if (!ReadListCount(answer, FolderEntry::kSize, &entries)) return RESULT_BAD_RESPONSE;
  if (entries == 0) {
    *count = 0;
    return 0;
  }
  HostFileRef* out = AllocHostFileList(entries);
  if (!out) return RESULT_OUT_OF_MEMORY;
  *count = static_cast<LONG>(entries);
  const FieldReader reader(answer);
  for (uint32_t j = 0; j < entries; ++j) {
    char text[34] = {};
    int32_t drive = 0;
    const std::string_view adjusted = FolderListEntry(reader, j, text, &drive);
    WriteHostFileRef(drive, adjusted, {}, &out[j]);
  }
  *list = out;
  return 0;
}

LONG ReadNewFileList(std::span<const uint8_t> answer, LONG* count, HostFileRef** list) {
  HostFileRef* out;
  uint32_t entries;
  if (LONG r = StartList(answer, FileEntry::kSize, count, &out, &entries); r != 0 || !out) return r;
  const FieldReader reader(answer);
  for (uint32_t i = 0; i < entries; ++i)
    ToHostFileRef(EntryRef(reader, ListAnswer::kEntries + FileEntry::kSize * i), &out[i]);
  *list = out;
  return 0;
}

LONG ReadSystemFileList(std::span<const uint8_t> answer, LONG* count, HostFileRef** list) {
  HostFileRef* out;
  uint32_t entries;
  if (LONG r = StartList(answer, SystemFileEntry::kSize, count, &out, &entries); r != 0 || !out)
    return r;
  const FieldReader reader(answer);
  for (uint32_t i = 0; i < entries; ++i) {
    std::string_view name;
    reader.Text(ListAnswer::kEntries + SystemFileEntry::kSize * i, SystemFileEntry::kSize, &name);
    WriteHostFileRef(kSystemDrive, kSystemFolder, name, &out[i]);
  }
  *list = out;
  return 0;
}

}  // namespace kavlo
