#include "camera_listing.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "commands/file_answers.h"
#include "commands/file_ref.h"
#include "commands/message_format.h"
#include "json_records.h"
#include "link/serial_link.h"

namespace kavlo::cli {

namespace {

constexpr size_t kListRequestSize = 68;  // header, list scope, an all-zero CameraFileRef
constexpr size_t kListScopeOffset = 12;
constexpr uint32_t kWholeCamera = 1;
constexpr size_t kEntryLengthOffset = 52;  // the fileLength of a CameraFileEntry

}  // namespace

bool ReadCameraFileList(std::span<const uint8_t> answer, std::vector<CameraFile>& files) {
  files.clear();
  uint32_t count = 0;
  if (!ReadListCount(answer, kCameraFileEntrySize, &count)) return false;
  const FieldReader reader(answer);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = kListEntriesOffset + size_t(i) * kCameraFileEntrySize;
    CameraFileRef camera{};
    int32_t length = -1;
    if (!reader.CopyBytes(entry, sizeof camera, &camera) ||
        !reader.Be32(entry + kEntryLengthOffset, &length))
      return false;  // ReadListCount keeps the count to whole entries: this cannot happen
    if (IsFolderRef(camera)) continue;
    CameraFile file;
    ToHostFileRef(camera, &file.ref);
    const size_t pathBytes = strnlen(file.ref.path, sizeof file.ref.path);
    const bool known = std::any_of(files.begin(), files.end(), [&](const CameraFile& f) {
      return std::memcmp(f.ref.path, file.ref.path, sizeof file.ref.path) == 0;
    });
    if (known) continue;
    file.path = FieldText(file.ref.path, pathBytes);
    if (length >= 0) file.size = uint64_t(length);
    files.push_back(std::move(file));
  }
  return true;
}

LONG ListCameraFiles(CKavloCtrl& ctrl, std::vector<CameraFile>& files) {
  uint8_t request[kListRequestSize] = {};
  BuildCommandHeader(request, sizeof request, kCmdGetFileList);
  request[kListScopeOffset + 3] = kWholeCamera;
  // The answer can fill the link's whole message buffer.
  const auto answer = std::make_unique<uint8_t[]>(kMessageBufferSize);
  LONG sent = LONG(sizeof request);
  LONG received = LONG(kMessageBufferSize);
  if (LONG r = ctrl.SendReceiveCameraDirect(&sent, request, &received, answer.get()); r != 0)
    return r;
  if (!ReadCameraFileList({answer.get(), size_t(received)}, files)) return RESULT_BAD_RESPONSE;
  return 0;
}

}  // namespace kavlo::cli
