// A camera file's tags: GetFileTag (one tag as a value record, or all tags as the camera's tag
// list) and SetFileTag.
#include <cstring>

#include "commands/file_answers.h"
#include "commands/file_ref.h"
#include "commands/message_format.h"
#include "kavlo/kavlo_ctrl.h"
#include "link/serial_link.h"

namespace kavlo {

namespace {

constexpr size_t kTagRequestLength = 68;  // header, CameraFileRef, tag code
constexpr size_t kTagCodeOffset = 64;
constexpr size_t kTagValueOffset = 68;
constexpr LONG kAllTags = -1;

// Writes the common part of requests 72 and 73: header, file reference and tag code.
void BuildTagRequest(uint8_t* request, uint32_t length, uint16_t command, const CameraFileRef& file,
                     uint32_t tagCode) {
  BuildCommandHeader(request, length, command);
  std::memcpy(request + kPayloadOffset, &file, sizeof file);
  PutBe32(request + kTagCodeOffset, tagCode);
}

// The file reference of a tag member: converted, and naming a file.
bool ConvertTaggedFile(const HostFileRef& host, CameraFileRef* file) {
  return ToCameraFileRef(host, file) == 0 && !IsFolderRef(*file);
}

}  // namespace

LONG CKavloCtrl::GetFileTag(const HostFileRef* file, LONG lFeatureType, void** ppDeviceData) {
  if (!file || !ppDeviceData || lFeatureType == 0) return RESULT_INVALID_ARG;
  if (LONG result = EnsureConnected(); result < 0) return result;
  CameraFileRef ref;
  if (!ConvertTaggedFile(*file, &ref)) return RESULT_INVALID_ARG;

  const bool allTags = lFeatureType == kAllTags;
  uint8_t request[kTagRequestLength] = {};
  BuildTagRequest(request, sizeof request, kCmdGetFileTag, ref,
                  allTags ? 0 : static_cast<uint32_t>(lFeatureType));
  if (link_->Exchange(kCmdGetFileTag, request, sizeof request) < 0) return DropAfterFailure();
  if (LONG status = ResponseStatus(link_->Response()); status != 0) return status;
  const TagListReader tags(link_->Response());

  if (allTags) {
    // The tag list as received, big-endian, but only the items that arrived whole; its count
    // says how many the block holds.
    if (!tags.HasCount()) return RESULT_BAD_RESPONSE;
    const size_t bytes = 4 + kTagItemSize * tags.Count();
    auto* block = static_cast<uint8_t*>(CoTaskMemAlloc(bytes));
    if (!block) return RESULT_OUT_OF_MEMORY;
    PutBe32(block, tags.Count());
    FieldReader(link_->Response()).CopyBytes(kTagItemsOffset, bytes - 4, block + 4);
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

LONG CKavloCtrl::SetFileTag(const HostFileRef* file, LONG lFeatureType,
                            const FeatureValueRecord* pDeviceData) {
  if (!file || !pDeviceData || lFeatureType == 0) return RESULT_INVALID_ARG;
  if (LONG result = EnsureConnected(); result < 0) return result;
  CameraFileRef ref;
  if (!ConvertTaggedFile(*file, &ref)) return RESULT_INVALID_ARG;

  // The tag written is the record's own; its type decides the value size but is not sent.
  uint8_t request[kTagValueOffset + 32] = {};
  const uint32_t length = kTagValueOffset + ValueSize(pDeviceData->valueType);
  BuildTagRequest(request, length, kCmdSetFileTag, ref, pDeviceData->featureCode);
  PutFeatureValue(request + kTagValueOffset, pDeviceData);
  if (link_->Exchange(kCmdSetFileTag, request, static_cast<int32_t>(length)) < 0)
    return DropAfterFailure();
  return ResponseStatus(link_->Response());
}

}  // namespace kavlo
