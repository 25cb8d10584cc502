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
#include "kavlo/kavlo_ctrl.h"
#include "link/serial_link.h"

namespace kavlo {

namespace {

constexpr size_t kFolderRequestLength = 48;    // header, drive, folder path
constexpr size_t kFileListRequestLength = 68;  // header, listScope, CameraFileRef
constexpr uint32_t kListEveryFile = 1;
constexpr uint32_t kFolderItemFlag = 0x80000000u;
constexpr size_t kFolderItemNameSize = 16;
constexpr size_t kFolderItemFlagsOffset = 44;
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

}  // namespace

LONG CKavloCtrl::GetFileList(const HostFileRef* startFile, LONG* pNumOfFileAndDirs,
                             HostFileRef** ppFileDirList) {
  if (!pNumOfFileAndDirs || !ppFileDirList) return RESULT_INVALID_ARG;
  if (LONG result = EnsureConnected(); result < 0) return result;
  *pNumOfFileAndDirs = 0;
  *ppFileDirList = nullptr;

  if (startFile) {
    // One folder: the items of the folder that startFile names.
    CameraFileRef folder;
    if (ToCameraFileRef(*startFile, &folder) != 0) return RESULT_INVALID_ARG;
    uint8_t request[kFolderRequestLength] = {};
    BuildCommandHeader(request, sizeof request, kCmdGetFolderItems);
    std::memcpy(request + kPayloadOffset, &folder, 4 + sizeof folder.folderPath);
    if (link_->Exchange(kCmdGetFolderItems, request, sizeof request) < 0) return DropAfterFailure();
    const FieldReader answer(link_->Response());
    if (LONG status = ResponseStatus(link_->Response()); status != 0) return status;
    uint32_t count;
    if (!ReadListCount(link_->Response(), kFolderItemSize, &count)) return RESULT_BAD_RESPONSE;
    *pNumOfFileAndDirs = static_cast<LONG>(count);
    if (count == 0) return 0;

    HostFileRef* list = AllocHostFileList(count);
    if (!list) return RESULT_OUT_OF_MEMORY;
    const int32_t drive = CameraDrive(folder);
    const std::string_view folderPath = FieldText(folder.folderPath, sizeof folder.folderPath);
    for (uint32_t i = 0; i < count; ++i) {
      const size_t at = kListEntriesOffset + kFolderItemSize * i;
      std::string_view name;
      uint32_t flags = 0;
      answer.Text(at, kFolderItemNameSize, &name);
      answer.Be32(at + kFolderItemFlagsOffset, &flags);
      char itemName[kFolderItemNameSize + 2] = {};
      std::memcpy(itemName, name.data(), name.size());
      if (flags & kFolderItemFlag) itemName[name.size()] = '/';
      WriteHostFileRef(drive, folderPath, itemName, &list[i]);
    }
    *ppFileDirList = list;
    return 0;
  }

  // The whole camera: every file (command 64), then the camera's folders (command 81).
  uint8_t request[kFileListRequestLength] = {};
  BuildCommandHeader(request, sizeof request, kCmdGetFileList);
  PutBe32(request + kPayloadOffset, kListEveryFile);
  if (link_->Exchange(kCmdGetFileList, request, sizeof request) < 0) return DropAfterFailure();
  if (LONG status = ResponseStatus(link_->Response()); status != 0) return status;
  uint32_t fileCount;
  if (!ReadListCount(link_->Response(), kCameraFileEntrySize, &fileCount))
    return RESULT_BAD_RESPONSE;

  TopFolderTable topFolders;
  TaskBlock<HostFileRef> files;
  if (fileCount > 0) {
    files.reset(AllocHostFileList(fileCount));
    if (!files) return RESULT_OUT_OF_MEMORY;
    const FieldReader answer(link_->Response());
    for (uint32_t i = 0; i < fileCount; ++i) {
      const CameraFileRef entry = EntryRef(answer, kListEntriesOffset + kCameraFileEntrySize * i);
      ToHostFileRef(entry, &files.get()[i]);
      topFolders.Add(CameraDrive(entry), FieldText(entry.folderPath, sizeof entry.folderPath));
    }
  }

  if (link_->Exchange(kCmdGetFolderList) < 0) return DropAfterFailure();
  if (LONG status = ResponseStatus(link_->Response()); status != 0) return status;
  uint32_t folderCount;
  if (!ReadListCount(link_->Response(), kFolderEntrySize, &folderCount)) return RESULT_BAD_RESPONSE;
  const FieldReader folders(link_->Response());
  // The folder entry i: its drive and its text in the control's form.
  auto folderEntry = [&folders](uint32_t i, char(&text)[34], int32_t* drive) {
    const size_t at = kListEntriesOffset + kFolderEntrySize * i;
    std::string_view raw;
    folders.Be32(at, drive);
    folders.Text(at + 4, 32, &raw);
    return AdjustFolderText(raw, text);
  };
  for (uint32_t j = 0; j < folderCount; ++j) {
    char text[34] = {};
    int32_t drive = 0;
    const std::string_view adjusted = folderEntry(j, text, &drive);
    topFolders.Add(drive, adjusted);
  }

  // Counts are the cut ones, so the list always holds every record written below.
  const uint32_t total = static_cast<uint32_t>(topFolders.Size()) + folderCount + fileCount;
  *pNumOfFileAndDirs = static_cast<LONG>(total);
  if (total == 0) return 0;
  HostFileRef* list = AllocHostFileList(total);
  if (!list) return RESULT_OUT_OF_MEMORY;
  size_t next = 0;
  for (size_t t = 0; t < topFolders.Size(); ++t) topFolders.Write(t, &list[next++]);
  for (uint32_t j = 0; j < folderCount; ++j) {
    char text[34] = {};
    int32_t drive = 0;
    const std::string_view adjusted = folderEntry(j, text, &drive);
    WriteHostFileRef(drive, adjusted, {}, &list[next++]);
  }
  if (fileCount > 0) std::memcpy(&list[next], files.get(), fileCount * sizeof(HostFileRef));
  *ppFileDirList = list;
  return 0;
}

LONG CKavloCtrl::GetNewFileList(LONG* pNumberFiles, HostFileRef** ppFileList) {
  if (!pNumberFiles || !ppFileList) return RESULT_INVALID_ARG;
  if (LONG result = EnsureConnected(); result < 0) return result;
  *pNumberFiles = 0;
  *ppFileList = nullptr;

  if (link_->Exchange(kCmdGetNewFileList) < 0) return DropAfterFailure();
  if (LONG status = ResponseStatus(link_->Response()); status != 0) return status;
  uint32_t count;
  if (!ReadListCount(link_->Response(), kCameraFileEntrySize, &count)) return RESULT_BAD_RESPONSE;
  *pNumberFiles = static_cast<LONG>(count);
  if (count == 0) return 0;

  HostFileRef* list = AllocHostFileList(count);
  if (!list) return RESULT_OUT_OF_MEMORY;
  const FieldReader answer(link_->Response());
  for (uint32_t i = 0; i < count; ++i)
    ToHostFileRef(EntryRef(answer, kListEntriesOffset + kCameraFileEntrySize * i), &list[i]);
  *ppFileList = list;
  return 0;
}

LONG CKavloCtrl::GetSystemFileList(LONG* lpNumOfFiles, HostFileRef** ppFileList) {
  if (!lpNumOfFiles || !ppFileList) return RESULT_INVALID_ARG;
  if (LONG result = EnsureConnected(); result < 0) return result;
  *lpNumOfFiles = 0;
  *ppFileList = nullptr;

  if (link_->Exchange(kCmdGetSystemFileList) < 0) return DropAfterFailure();
  if (LONG status = ResponseStatus(link_->Response()); status != 0) return status;
  uint32_t count;
  if (!ReadListCount(link_->Response(), kSystemFileEntrySize, &count)) return RESULT_BAD_RESPONSE;
  *lpNumOfFiles = static_cast<LONG>(count);
  if (count == 0) return 0;

  HostFileRef* list = AllocHostFileList(count);
  if (!list) return RESULT_OUT_OF_MEMORY;
  const FieldReader answer(link_->Response());
  for (uint32_t i = 0; i < count; ++i) {
    std::string_view name;
    answer.Text(kListEntriesOffset + kSystemFileEntrySize * i, kSystemFileEntrySize, &name);
    WriteHostFileRef(kSystemDrive, kSystemFolder, name, &list[i]);
  }
  *ppFileList = list;
  return 0;
}

}  // namespace kavlo
