// Changes to the camera's file system: EraseFile (a file, or a folder), CreateDirectory and
// CreateGroup.
#include <cstring>

#include "commands/file_answers.h"
#include "commands/file_ref.h"
#include "commands/message_format.h"
#include "component/control_core.h"

namespace kavlo {

namespace {

using layout::EraseFileRequest;
using layout::FileRefLayout;
using layout::FolderRequest;
using layout::GroupRequest;

// The most files one request carries: 32 + 52 * n must stay within the longest command.
constexpr LONG kMaxGroupFiles = (kMaxCommandLength - static_cast<LONG>(GroupRequest::kMembers)) /
                                static_cast<LONG>(FileRefLayout::kSize);

// A 48-byte request for `command` carrying the drive and folder path of `folder`.
void BuildFolderRequest(uint8_t (&request)[FolderRequest::kSize], uint16_t command,
                        const CameraFileRef& folder) {
  std::memset(request, 0, sizeof request);
  BuildCommandHeader(request, sizeof request, command);
  std::memcpy(request + FolderRequest::kDrive, &folder, FileRefLayout::kDriveAndFolderSize);
}

}  // namespace

LONG ControlCore::EraseFile(const HostFileRef* file) {
  if (!file) return RESULT_INVALID_ARG;
  if (LONG result = camera_.Connect(); result < 0) return result;
  CameraFileRef ref;
  if (ToCameraFileRef(*file, &ref) != 0) return RESULT_INVALID_ARG;

  if (!IsFolderRef(ref)) {
    uint8_t request[EraseFileRequest::kSize] = {};
    BuildCommandHeader(request, sizeof request, kCmdEraseFile);
    std::memcpy(request + EraseFileRequest::kFileRef, &ref, sizeof ref);
    return camera_.Call(request);
  }

  // A folder: the camera is asked to remove it; if it refuses, for any reason, to erase it.
  if (ref.folderPath[0] == '\0') return RESULT_INVALID_ARG;
  uint8_t request[FolderRequest::kSize];
  BuildFolderRequest(request, kCmdRemoveFolder, ref);
  if (LONG r = camera_.Exchange(request); r != 0) return r;
  if (camera_.Status() == 0) return 0;
  BuildFolderRequest(request, kCmdEraseFolder, ref);
  return camera_.Call(request);
}

LONG ControlCore::CreateDirectory(const HostFileRef* folder) {
  if (!folder) return RESULT_INVALID_ARG;
  if (LONG result = camera_.Connect(); result < 0) return result;
  CameraFileRef ref;
  if (ToCameraFileRef(*folder, &ref) != 0 || ref.folderPath[0] == '\0') return RESULT_INVALID_ARG;

  uint8_t request[FolderRequest::kSize];
  BuildFolderRequest(request, kCmdCreateDirectory, ref);
  return camera_.Call(request);
}

LONG ControlCore::CreateGroup(const HostFileRef* folder, LONG lNumberFiles,
                              const HostFileRef* pFileList) {
  if (!folder || lNumberFiles < 0 || (lNumberFiles == 0) != (pFileList == nullptr))
    return RESULT_INVALID_ARG;
  // More files than one command message carries.
  if (lNumberFiles > kMaxGroupFiles) return RESULT_INVALID_ARG;
  if (LONG result = camera_.Connect(); result < 0) return result;

  const size_t length =
      GroupRequest::kMembers + FileRefLayout::kSize * static_cast<size_t>(lNumberFiles);
  TaskBlock<uint8_t> request(static_cast<uint8_t*>(CoTaskMemAlloc(length)));
  if (!request) return RESULT_OUT_OF_MEMORY;
  uint8_t* message = request.get();
  std::memset(message, 0, length);
  BuildCommandHeader(message, static_cast<uint32_t>(length), kCmdCreateGroup);

  CameraFileRef group;
  if (ToCameraFileRef(*folder, &group) != 0 || IsFolderRef(group)) return RESULT_INVALID_ARG;
  std::memcpy(message + GroupRequest::kName, group.fileName, GroupRequest::kNameSize);
  PutBe32(message + GroupRequest::kCount, static_cast<uint32_t>(lNumberFiles));
  for (LONG i = 0; i < lNumberFiles; ++i) {
    CameraFileRef member;  // members may name folders: no file name is required
    if (ToCameraFileRef(pFileList[i], &member) != 0) return RESULT_INVALID_ARG;
    std::memcpy(message + GroupRequest::kMembers + FileRefLayout::kSize * static_cast<size_t>(i),
                &member, sizeof member);
  }

  return camera_.Call({message, length});
}

}  // namespace kavlo
