// A camera file's tags: GetFileTag (one tag as a value record, or all tags as the camera's tag
// list) and SetFileTag.
#include <cstring>

#include "commands/file_answers.h"
#include "commands/file_ref.h"
#include "commands/message_format.h"
#include "component/control_core.h"

namespace kavlo {

namespace {

using layout::FileTagRequest;
using layout::TagListLayout;

constexpr LONG kAllTags = -1;

// Writes the common part of requests 72 and 73: header, file reference and tag code.
void BuildTagRequest(uint8_t* request, uint32_t length, uint16_t command, const CameraFileRef& file,
                     uint32_t tagCode) {
  BuildCommandHeader(request, length, command);
  std::memcpy(request + FileTagRequest::kFileRef, &file, sizeof file);
  PutBe32(request + FileTagRequest::kTag, tagCode);
}

// The file reference of a tag member: converted, and naming a file.
bool ConvertTaggedFile(const HostFileRef& host, CameraFileRef* file) {
  return ToCameraFileRef(host, file) == 0 && !IsFolderRef(*file);
}

}  // namespace

LONG ControlCore::GetFileTag(const HostFileRef* file, LONG lFeatureType, void** ppDeviceData) {
  if (!file || !ppDeviceData || lFeatureType == 0) return RESULT_INVALID_ARG;
  if (LONG result = camera_.Connect(); result < 0) return result;
  CameraFileRef ref;
  if (!ConvertTaggedFile(*file, &ref)) return RESULT_INVALID_ARG;

  const bool allTags = lFeatureType == kAllTags;
  uint8_t request[FileTagRequest::kGetSize] = {};
  BuildTagRequest(request, sizeof request, kCmdGetFileTag, ref,
                  allTags ? 0 : static_cast<uint32_t>(lFeatureType));
  if (LONG status = camera_.Call(request); status != 0) return status;
  const TagListReader tags(camera_.Answer());

  if (allTags) {
    // The tag list as received, big-endian, but only the items that arrived whole; its count
    // says how many the block holds.
    if (!tags.HasCount()) return RESULT_BAD_RESPONSE;
    const size_t bytes = 4 + TagListLayout::kItemSize * tags.Count();
    auto* block = static_cast<uint8_t*>(CoTaskMemAlloc(bytes));
    if (!block) return RESULT_OUT_OF_MEMORY;
    PutBe32(block, tags.Count());
    FieldReader(camera_.Answer()).CopyBytes(TagListLayout::kItems, bytes - 4, block + 4);
    *ppDeviceData = block;
    return 0;
  }

  // One tag: item 0, whatever itemCount says, as long as it arrived.
  const std::optional<TagItemView> item = tags.ItemInMessage(0);
  if (!item) return RESULT_BAD_RESPONSE;
  auto* record = static_cast<FeatureValueRecord*>(CoTaskMemAlloc(FeatureValueSize(item->Type())));
  if (!record) return RESULT_OUT_OF_MEMORY;
  item->CopyToValueRecord(record);
  *ppDeviceData = record;
  return 0;
}

LONG ControlCore::SetFileTag(const HostFileRef* file, LONG lFeatureType,
                             const FeatureValueRecord* pDeviceData) {
  if (!file || !pDeviceData || lFeatureType == 0) return RESULT_INVALID_ARG;
  if (LONG result = camera_.Connect(); result < 0) return result;
  CameraFileRef ref;
  if (!ConvertTaggedFile(*file, &ref)) return RESULT_INVALID_ARG;

  // The tag written is the record's own; its type decides the value size but is not sent.
  uint8_t request[FileTagRequest::kValue + 32] = {};
  const uint32_t length = FileTagRequest::kValue + ValueSize(pDeviceData->valueType);
  BuildTagRequest(request, length, kCmdSetFileTag, ref, pDeviceData->featureCode);
  PutFeatureValue(request + FileTagRequest::kValue, pDeviceData);
  return camera_.Call({request, length});
}

}  // namespace kavlo
