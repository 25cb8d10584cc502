// Changes to the camera's file system: EraseFile (a file, or a folder), CreateDirectory and
// CreateGroup.
#include <cstring>

#include "commands/file_answers.h"
#include "commands/file_ref.h"
#include "commands/message_format.h"
#include "kavlo/kavlo_ctrl.h"
#include "link/serial_link.h"

namespace kavlo {

namespace {

constexpr size_t kEraseFileRequestLength = 64;  // header, CameraFileRef
constexpr size_t kFolderRequestLength = 48;     // header, drive, folder path
constexpr size_t kDriveAndFolderSize = 4 + sizeof(CameraFileRef::folderPath);
constexpr size_t kGroupHeadLength = 32;  // header, group name, file count
constexpr size_t kGroupNameOffset = 12;
constexpr size_t kGroupCountOffset = 28;
// The most files one request carries: 32 + 52 * n must stay within the longest command.
constexpr LONG kMaxGroupFiles = (kMaxCommandLength - static_cast<LONG>(kGroupHeadLength)) /
                                static_cast<LONG>(sizeof(CameraFileRef));

// A 48-byte request for `command` carrying the drive and folder path of `folder`.
void BuildFolderRequest(uint8_t (&request)[kFolderRequestLength], uint16_t command,
                        const CameraFileRef& folder) {
  std::memset(request, 0, sizeof request);
  BuildCommandHeader(request, sizeof request, command);
  std::memcpy(request + kPayloadOffset, &folder, kDriveAndFolderSize);
}

}  // namespace

LONG CKavloCtrl::EraseFile(const HostFileRef* file) {
  if (!file) return RESULT_INVALID_ARG;
  if (LONG result = EnsureConnected(); result < 0) return result;
  CameraFileRef ref;
  if (ToCameraFileRef(*file, &ref) != 0) return RESULT_INVALID_ARG;

  if (!IsFolderRef(ref)) {
    uint8_t request[kEraseFileRequestLength] = {};
    BuildCommandHeader(request, sizeof request, kCmdEraseFile);
    std::memcpy(request + kPayloadOffset, &ref, sizeof ref);
    if (link_->Exchange(kCmdEraseFile, request, sizeof request) < 0) return DropAfterFailure();
    return ResponseStatus(link_->Response());
  }

  // A folder: the camera is asked to remove it; if it refuses, for any reason, to erase it.
  if (ref.folderPath[0] == '\0') return RESULT_INVALID_ARG;
  uint8_t request[kFolderRequestLength];
  BuildFolderRequest(request, kCmdRemoveFolder, ref);
  if (link_->Exchange(kCmdRemoveFolder, request, sizeof request) < 0) return DropAfterFailure();
  if (ResponseStatus(link_->Response()) == 0) return 0;
  BuildFolderRequest(request, kCmdEraseFolder, ref);
  if (link_->Exchange(kCmdEraseFolder, request, sizeof request) < 0) return DropAfterFailure();
  return ResponseStatus(link_->Response());
}

LONG CKavloCtrl::CreateDirectory(const HostFileRef* folder) {
  if (!folder) return RESULT_INVALID_ARG;
  if (LONG result = EnsureConnected(); result < 0) return result;
  CameraFileRef ref;
  if (ToCameraFileRef(*folder, &ref) != 0 || ref.folderPath[0] == '\0') return RESULT_INVALID_ARG;

  uint8_t request[kFolderRequestLength];
  BuildFolderRequest(request, kCmdCreateDirectory, ref);
  if (link_->Exchange(kCmdCreateDirectory, request, sizeof request) < 0) return DropAfterFailure();
  return ResponseStatus(link_->Response());
}

LONG CKavloCtrl::CreateGroup(const HostFileRef* folder, LONG lNumberFiles,
                             const HostFileRef* pFileList) {
  if (!folder || lNumberFiles < 0 || (lNumberFiles == 0) != (pFileList == nullptr))
    return RESULT_INVALID_ARG;
  // More files than one command message carries.
  if (lNumberFiles > kMaxGroupFiles) return RESULT_INVALID_ARG;
  if (LONG result = EnsureConnected(); result < 0) return result;

  const size_t length =
      kGroupHeadLength + sizeof(CameraFileRef) * static_cast<size_t>(lNumberFiles);
  TaskBlock<uint8_t> request(static_cast<uint8_t*>(CoTaskMemAlloc(length)));
  if (!request) return RESULT_OUT_OF_MEMORY;
  uint8_t* message = request.get();
  std::memset(message, 0, length);
  BuildCommandHeader(message, static_cast<uint32_t>(length), kCmdCreateGroup);

  CameraFileRef group;
  if (ToCameraFileRef(*folder, &group) != 0 || IsFolderRef(group)) return RESULT_INVALID_ARG;
  std::memcpy(message + kGroupNameOffset, group.fileName, sizeof group.fileName);
  PutBe32(message + kGroupCountOffset, static_cast<uint32_t>(lNumberFiles));
  for (LONG i = 0; i < lNumberFiles; ++i) {
    CameraFileRef member;  // members may name folders: no file name is required
    if (ToCameraFileRef(pFileList[i], &member) != 0) return RESULT_INVALID_ARG;
    std::memcpy(message + kGroupHeadLength + sizeof member * static_cast<size_t>(i), &member,
                sizeof member);
  }

  if (link_->Exchange(kCmdCreateGroup, message, static_cast<int32_t>(length)) < 0)
    return DropAfterFailure();
  return ResponseStatus(link_->Response());
}

}  // namespace kavlo
