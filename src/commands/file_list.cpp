// Browsing the camera's file system: GetFileList (one folder, or the whole camera),
// GetNewFileList and GetSystemFileList. Each hands back an array of host references in task
// memory that the caller frees with CoTaskMemFree, or null when there is nothing to list.
// The answers are read by the pure readers of file_list_answers.h.
#include <cstring>

#include "commands/file_list_answers.h"
#include "commands/file_ref.h"
#include "commands/message_format.h"
#include "component/control_core.h"

namespace kavlo {

namespace {

using layout::FileListRequest;
using layout::FolderRequest;

constexpr uint32_t kListEveryFile = 1;

// The items of the folder `folder` names (command 74), each a file or, with a closing '/', a
// folder, as a new list at *list of *count references.
LONG ListFolder(CameraChannel& camera, const HostFileRef& folder, LONG* count, HostFileRef** list) {
  CameraFileRef ref;
  if (ToCameraFileRef(folder, &ref) != 0) return RESULT_INVALID_ARG;
  uint8_t request[FolderRequest::kSize] = {};
  BuildCommandHeader(request, sizeof request, kCmdGetFolderItems);
  std::memcpy(request + FolderRequest::kDrive, &ref, layout::FileRefLayout::kDriveAndFolderSize);
  if (LONG status = camera.Call(request); status != 0) return status;
  return ReadFolderItems(camera.Answer(), ref, count, list);
}

// The whole camera, step 1: every file (command 64) as host references in a new block at
// *files (none for an empty list), with the top-level folders they lie in.
LONG ListEveryFile(CameraChannel& camera, TaskBlock<HostFileRef>* files, uint32_t* count,
                   TopFolderTable* topFolders) {
  uint8_t request[FileListRequest::kSize] = {};
  BuildCommandHeader(request, sizeof request, kCmdGetFileList);
  PutBe32(request + FileListRequest::kScope, kListEveryFile);
  if (LONG status = camera.Call(request); status != 0) return status;
  return ReadEveryFile(camera.Answer(), files, count, topFolders);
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
  if (LONG r = ListEveryFile(camera_, &files, &fileCount, &topFolders); r != 0) return r;
  // The folder list's answer stays in the channel until the listing is written.
  if (LONG status = camera_.Call(kCmdGetFolderList); status != 0) return status;
  uint32_t folderCount = 0;
  if (LONG r = ReadFolderList(camera_.Answer(), &folderCount, &topFolders); r != 0) return r;
  return WriteListing(topFolders, camera_.Answer(), folderCount, files.get(), fileCount,
                      pNumOfFileAndDirs, ppFileDirList);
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
  return ReadFileLengths(camera_.Answer(), pNumOfFiles, ppFiles);
}

// The camera's folder list alone, each folder in the control's form ("1:DCIM/").
LONG ControlCore::GetFolderList(LONG* pNumOfFolders, HostFileRef** ppFolders) {
  if (!pNumOfFolders || !ppFolders) return RESULT_INVALID_ARG;
  if (LONG result = camera_.Connect(); result < 0) return result;
  *pNumOfFolders = 0;
  *ppFolders = nullptr;

  if (LONG status = camera_.Call(kCmdGetFolderList); status != 0) return status;
  return ReadFolderEntries(camera_.Answer(), pNumOfFolders, ppFolders);
}

LONG ControlCore::GetNewFileList(LONG* pNumberFiles, HostFileRef** ppFileList) {
  if (!pNumberFiles || !ppFileList) return RESULT_INVALID_ARG;
  if (LONG result = camera_.Connect(); result < 0) return result;
  *pNumberFiles = 0;
  *ppFileList = nullptr;

  if (LONG status = camera_.Call(kCmdGetNewFileList); status != 0) return status;
  return ReadNewFileList(camera_.Answer(), pNumberFiles, ppFileList);
}

LONG ControlCore::GetSystemFileList(LONG* lpNumOfFiles, HostFileRef** ppFileList) {
  if (!lpNumOfFiles || !ppFileList) return RESULT_INVALID_ARG;
  if (LONG result = camera_.Connect(); result < 0) return result;
  *lpNumOfFiles = 0;
  *ppFileList = nullptr;

  if (LONG status = camera_.Call(kCmdGetSystemFileList); status != 0) return status;
  return ReadSystemFileList(camera_.Answer(), lpNumOfFiles, ppFileList);
}

}  // namespace kavlo
