// Browsing the camera's file system: GetFileList (one folder, or the whole camera),
// GetNewFileList and GetSystemFileList. Each hands back an array of host references in task
// memory that the caller frees with CoTaskMemFree, or null when there is nothing to list.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "commands/file_answers.h"
#include "commands/file_ref.h"
#include "commands/message_format.h"
#include "component/control_core.h"

namespace kavlo {

namespace {

using layout::FileEntry;
using layout::FileListRequest;
using layout::FolderEntry;
using layout::FolderItem;
using layout::FolderRequest;
using layout::ListAnswer;
using layout::SystemFileEntry;

constexpr uint32_t kListEveryFile = 1;
constexpr uint32_t kFolderItemFlag = 0x80000000u;
constexpr size_t kMaxTopFolders = 100;
constexpr int32_t kSystemDrive = 2;
constexpr std::string_view kSystemFolder = "SYSTEM/";

// The distinct top-level folders of the whole-camera listing, in the order first seen. Holds at
// most 100; further folders are dropped.
class TopFolderTable {
 public:
  void Add(int32_t drive, std::string_view folderText) {
    Entry entry{drive, {}};
    TopLevelFolder(folderText, entry.folder);
    for (size_t i = 0; i < size_; ++i)
      if (entries_[i].drive == drive && std::strcmp(entries_[i].folder, entry.folder) == 0) return;
    if (size_ < kMaxTopFolders) entries_[size_++] = entry;
  }
  size_t Size() const { return size_; }
  void Write(size_t i, HostFileRef* out) const {
    WriteHostFileRef(entries_[i].drive, entries_[i].folder, {}, out);
  }

 private:
  struct Entry {
    int32_t drive;
    char folder[32];
  };
  std::array<Entry, kMaxTopFolders> entries_{};
  size_t size_ = 0;
};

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

// The items of the folder `folder` names (command 74), each a file or, with a closing '/', a
// folder, as a new list at *list of *count references.
LONG ListFolder(CameraChannel& camera, const HostFileRef& folder, LONG* count, HostFileRef** list) {
  CameraFileRef ref;
  if (ToCameraFileRef(folder, &ref) != 0) return RESULT_INVALID_ARG;
  uint8_t request[FolderRequest::kSize] = {};
  BuildCommandHeader(request, sizeof request, kCmdGetFolderItems);
  std::memcpy(request + FolderRequest::kDrive, &ref, layout::FileRefLayout::kDriveAndFolderSize);
  if (LONG status = camera.Call(request); status != 0) return status;
  uint32_t items;
  if (!ReadListCount(camera.Answer(), FolderItem::kSize, &items)) return RESULT_BAD_RESPONSE;
  *count = static_cast<LONG>(items);
  if (items == 0) return 0;

  HostFileRef* out = AllocHostFileList(items);
  if (!out) return RESULT_OUT_OF_MEMORY;
  const FieldReader answer(camera.Answer());
  const int32_t drive = CameraDrive(ref);
  const std::string_view folderPath = FieldText(ref.folderPath, sizeof ref.folderPath);
  for (uint32_t i = 0; i < items; ++i) {
    const size_t at = ListAnswer::kEntries + FolderItem::kSize * i;
    std::string_view name;
    uint32_t flags = 0;
    answer.Text(at + FolderItem::kName, FolderItem::kNameSize, &name);
    answer.Be32(at + FolderItem::kFlags, &flags);
    char itemName[FolderItem::kNameSize + 2] = {};
    std::memcpy(itemName, name.data(), name.size());
    if (flags & kFolderItemFlag) itemName[name.size()] = '/';
    WriteHostFileRef(drive, folderPath, itemName, &out[i]);
  }
  *list = out;
  return 0;
}

// The whole camera, step 1: every file (command 64) as host references in a new block at
// *files (none for an empty list), with the top-level folders they lie in.
LONG ReadEveryFile(CameraChannel& camera, TaskBlock<HostFileRef>* files, uint32_t* count,
                   TopFolderTable* topFolders) {
  uint8_t request[FileListRequest::kSize] = {};
  BuildCommandHeader(request, sizeof request, kCmdGetFileList);
  PutBe32(request + FileListRequest::kScope, kListEveryFile);
  if (LONG status = camera.Call(request); status != 0) return status;
  if (!ReadListCount(camera.Answer(), FileEntry::kSize, count)) return RESULT_BAD_RESPONSE;
  if (*count == 0) return 0;

  files->reset(AllocHostFileList(*count));
  if (!*files) return RESULT_OUT_OF_MEMORY;
  const FieldReader answer(camera.Answer());
  for (uint32_t i = 0; i < *count; ++i) {
    const CameraFileRef entry =
        EntryRef(answer, ListAnswer::kEntries + FileEntry::kSize * i + FileEntry::kFileRef);
    ToHostFileRef(entry, &files->get()[i]);
    topFolders->Add(CameraDrive(entry), FieldText(entry.folderPath, sizeof entry.folderPath));
  }
  return 0;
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

// The whole camera, step 2: the camera's folder list (command 81), whose answer stays in the
// channel for step 3, with the top-level folders its entries lie in.
LONG ReadFolderList(CameraChannel& camera, uint32_t* count, TopFolderTable* topFolders) {
  if (LONG status = camera.Call(kCmdGetFolderList); status != 0) return status;
  if (!ReadListCount(camera.Answer(), FolderEntry::kSize, count)) return RESULT_BAD_RESPONSE;
  const FieldReader folders(camera.Answer());
  for (uint32_t j = 0; j < *count; ++j) {
    char text[34] = {};
    int32_t drive = 0;
    const std::string_view adjusted = FolderListEntry(folders, j, text, &drive);
    topFolders->Add(drive, adjusted);
  }
  return 0;
}

// The whole camera, step 3: one list of the top-level folders, the camera's folders (from the
// answer of step 2) and the files, at *list with *count references.
LONG WriteListing(const TopFolderTable& topFolders, const FieldReader& folders,
                  uint32_t folderCount, const HostFileRef* files, uint32_t fileCount, LONG* count,
                  HostFileRef** list) {
  // Counts are the cut ones, so the list always holds every record written below.
  const uint32_t total = static_cast<uint32_t>(topFolders.Size()) + folderCount + fileCount;
  *count = static_cast<LONG>(total);
  if (total == 0) return 0;
  HostFileRef* out = AllocHostFileList(total);
  if (!out) return RESULT_OUT_OF_MEMORY;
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

}  // namespace

// Lists one folder (startFile names it) or, without startFile, the whole camera: its top-level
// folders, its folders and its files.
LONG ControlCore::GetFileList(const HostFileRef* startFile, LONG* pNumOfFileAndDirs,
                              HostFileRef** ppFileDirList) {
  if (!pNumOfFileAndDirs || !ppFileDirList) return RESULT_INVALID_ARG;
  if (LONG result = camera_.Connect(); result < 0) return result;
  *pNumOfFileAndDirs = 0;
  *ppFileDirList = nullptr;
  if (startFile) return ListFolder(camera_, *startFile, pNumOfFileAndDirs, ppFileDirList);

  TopFolderTable topFolders;
  TaskBlock<HostFileRef> files;
  uint32_t fileCount = 0;
  if (LONG r = ReadEveryFile(camera_, &files, &fileCount, &topFolders); r != 0) return r;
  uint32_t folderCount = 0;
  if (LONG r = ReadFolderList(camera_, &folderCount, &topFolders); r != 0) return r;
  return WriteListing(topFolders, FieldReader(camera_.Answer()), folderCount, files.get(),
                      fileCount, pNumOfFileAndDirs, ppFileDirList);
}

// Every file of every drive with its listed length: the answer of the whole-camera file list
// alone, folders left out.
LONG ControlCore::GetEveryFile(LONG* pNumOfFiles, FileListEntry** ppFiles) {
  if (!pNumOfFiles || !ppFiles) return RESULT_INVALID_ARG;
  if (LONG result = camera_.Connect(); result < 0) return result;
  *pNumOfFiles = 0;
  *ppFiles = nullptr;

  uint8_t request[FileListRequest::kSize] = {};
  BuildCommandHeader(request, sizeof request, kCmdGetFileList);
  PutBe32(request + FileListRequest::kScope, kListEveryFile);
  if (LONG status = camera_.Call(request); status != 0) return status;
  uint32_t count;
  if (!ReadListCount(camera_.Answer(), FileEntry::kSize, &count)) return RESULT_BAD_RESPONSE;
  if (count == 0) return 0;

  TaskBlock<FileListEntry> files(
      static_cast<FileListEntry*>(CoTaskMemAlloc(count * sizeof(FileListEntry))));
  if (!files) return RESULT_OUT_OF_MEMORY;
  const FieldReader answer(camera_.Answer());
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = ListAnswer::kEntries + FileEntry::kSize * i;
    const CameraFileRef entry = EntryRef(answer, at + FileEntry::kFileRef);
    if (IsFolderRef(entry)) continue;
    FileListEntry& out = files.get()[kept++];
    std::memset(&out, 0, sizeof out);
    ToHostFileRef(entry, &out.file);
    int32_t length = -1;
    // ReadListCount keeps the count to whole entries, so the length word has arrived.
    answer.Be32(at + FileEntry::kFileLength, &length);
    out.fileLength = length < 0 ? -1 : length;
  }
  *pNumOfFiles = static_cast<LONG>(kept);
  if (kept > 0) *ppFiles = files.release();
  return 0;
}

// The camera's folder list alone, each folder in the control's form ("1:DCIM/").
LONG ControlCore::GetFolderList(LONG* pNumOfFolders, HostFileRef** ppFolders) {
  if (!pNumOfFolders || !ppFolders) return RESULT_INVALID_ARG;
  if (LONG result = camera_.Connect(); result < 0) return result;
  *pNumOfFolders = 0;
  *ppFolders = nullptr;

  if (LONG status = camera_.Call(kCmdGetFolderList); status != 0) return status;
  uint32_t count;
  if (!ReadListCount(camera_.Answer(), FolderEntry::kSize, &count)) return RESULT_BAD_RESPONSE;
  if (count == 0) return 0;
  HostFileRef* folders = AllocHostFileList(count);
  if (!folders) return RESULT_OUT_OF_MEMORY;
  const FieldReader answer(camera_.Answer());
  for (uint32_t j = 0; j < count; ++j) {
    char text[34] = {};
    int32_t drive = 0;
    const std::string_view adjusted = FolderListEntry(answer, j, text, &drive);
    WriteHostFileRef(drive, adjusted, {}, &folders[j]);
  }
  *pNumOfFolders = static_cast<LONG>(count);
  *ppFolders = folders;
  return 0;
}

LONG ControlCore::GetNewFileList(LONG* pNumberFiles, HostFileRef** ppFileList) {
  if (!pNumberFiles || !ppFileList) return RESULT_INVALID_ARG;
  if (LONG result = camera_.Connect(); result < 0) return result;
  *pNumberFiles = 0;
  *ppFileList = nullptr;

  if (LONG status = camera_.Call(kCmdGetNewFileList); status != 0) return status;
  uint32_t count;
  if (!ReadListCount(camera_.Answer(), FileEntry::kSize, &count)) return RESULT_BAD_RESPONSE;
  *pNumberFiles = static_cast<LONG>(count);
  if (count == 0) return 0;

  HostFileRef* list = AllocHostFileList(count);
  if (!list) return RESULT_OUT_OF_MEMORY;
  const FieldReader answer(camera_.Answer());
  for (uint32_t i = 0; i < count; ++i)
    ToHostFileRef(EntryRef(answer, ListAnswer::kEntries + FileEntry::kSize * i), &list[i]);
  *ppFileList = list;
  return 0;
}

LONG ControlCore::GetSystemFileList(LONG* lpNumOfFiles, HostFileRef** ppFileList) {
  if (!lpNumOfFiles || !ppFileList) return RESULT_INVALID_ARG;
  if (LONG result = camera_.Connect(); result < 0) return result;
  *lpNumOfFiles = 0;
  *ppFileList = nullptr;

  if (LONG status = camera_.Call(kCmdGetSystemFileList); status != 0) return status;
  uint32_t count;
  if (!ReadListCount(camera_.Answer(), SystemFileEntry::kSize, &count)) return RESULT_BAD_RESPONSE;
  *lpNumOfFiles = static_cast<LONG>(count);
  if (count == 0) return 0;

  HostFileRef* list = AllocHostFileList(count);
  if (!list) return RESULT_OUT_OF_MEMORY;
  const FieldReader answer(camera_.Answer());
  for (uint32_t i = 0; i < count; ++i) {
    std::string_view name;
    answer.Text(ListAnswer::kEntries + SystemFileEntry::kSize * i, SystemFileEntry::kSize, &name);
    WriteHostFileRef(kSystemDrive, kSystemFolder, name, &list[i]);
  }
  *ppFileList = list;
  return 0;
}

}  // namespace kavlo
