// Features and their values: GetFeatureList, GetFeature, SetFeature, GetFeatureDefault,
// SetFeatureDefault and RestoreFeatureDefault.
//
// The pseudo-features (pseudo_features.h) are settled before anything else and never open the
// link. Camera features go out as commands 17 to 21 in a local request buffer; the answers are
// read in the link's message buffer through the bounded readers of message_format.
#include <cstring>
#include <optional>
#include <span>

#include "commands/feature_list.h"
#include "commands/message_format.h"
#include "commands/pseudo_features.h"
#include "component/control_core.h"

namespace kavlo {

namespace {

using layout::FeatureDefaultRequest;
using layout::FeatureRequest;

constexpr size_t kLargestFeatureRequest = 52;  // SetFeatureDefault of a 32-byte text
constexpr uint32_t kDefaultSlotSet = 2;        // the default SetFeatureDefault writes

// The first TagItem of an answer (message offset 16) as a new task-memory FeatureValueRecord
// of FeatureValueSize(type) bytes at *out. RESULT_BAD_RESPONSE when the item did not arrive
// whole, RESULT_OUT_OF_MEMORY when no block can be had; *out is untouched on failure.
LONG HandOutFirstItem(std::span<const uint8_t> answer, FeatureValueRecord** out) {
  const std::optional<TagItemView> item = TagListReader(answer).ItemInMessage(0);
  if (!item) return RESULT_BAD_RESPONSE;
  void* block = CoTaskMemAlloc(FeatureValueSize(item->Type()));
  if (!block) return RESULT_OUT_OF_MEMORY;
  auto* record = static_cast<FeatureValueRecord*>(block);
  item->CopyToValueRecord(record);
  *out = record;
  return 0;
}

// A pseudo-feature's value as a new 12-byte record at *out.
LONG HandOutPseudoValue(uint32_t code, int32_t value, FeatureValueRecord** out) {
  FeatureValueRecord* record = NewIntegerValueRecord(code, value);
  if (!record) return RESULT_OUT_OF_MEMORY;
  *out = record;
  return 0;
}

// The 32-bit value of a caller's record (record offset 8), read without assuming more than
// the 12 bytes an integer record has.
int32_t IntegerValue(const FeatureValueRecord* record) {
  int32_t value;
  std::memcpy(&value,
              reinterpret_cast<const uint8_t*>(record) + offsetof(FeatureValueRecord, value),
              sizeof value);
  return value;
}

}  // namespace

// Lists the camera's feature codes followed by the seven pseudo-features. On success *ppTypeList
// is a task-memory array of *pNumOfFeatures codes that the caller frees with CoTaskMemFree.
// Fails with RESULT_INVALID_ARG, the connect result, RESULT_COMM_FAILED (link dropped), a mapped
// status, RESULT_BAD_RESPONSE (an empty list) or RESULT_OUT_OF_MEMORY; then no list is handed out.
LONG ControlCore::GetFeatureList(LONG* pNumOfFeatures, LONG** ppTypeList) {
  if (pNumOfFeatures == nullptr || ppTypeList == nullptr) return RESULT_INVALID_ARG;
  if (LONG r = camera_.Connect(); r < 0) return r;
  *pNumOfFeatures = 0;
  *ppTypeList = nullptr;

  if (LONG r = camera_.Call(kCmdGetFeatures); r != 0) return r;
  return ReadFeatureList(camera_.Answer(), pNumOfFeatures, ppTypeList);
}

// Reads a feature's current value into a new task-memory FeatureValueRecord at *ppFeatureData
// (12, 24 or 40 bytes by its type), freed by the caller with CoTaskMemFree. baud, cmpt and cmpc
// are answered from the control's settings. On failure *ppFeatureData is null.
LONG ControlCore::GetFeature(LONG lFeatureType, FeatureValueRecord** ppFeatureData) {
  if (lFeatureType == 0 || ppFeatureData == nullptr) return RESULT_INVALID_ARG;
  *ppFeatureData = nullptr;
  const auto code = static_cast<uint32_t>(lFeatureType);
  if (IsPseudoFeature(code)) {
    int32_t value = 0;
    const ControlSettings settings{linkSpeed_, configuredPort_, actualPort_};
    if (LONG r = PseudoFeatureValue(code, settings, &value); r != 0) return r;
    return HandOutPseudoValue(code, value, ppFeatureData);
  }
  if (LONG r = camera_.Connect(); r < 0) return r;

  uint8_t request[FeatureRequest::kValue];
  BuildCommandHeader(request, sizeof request, kCmdGetFeatures);
  PutBe32(request + FeatureRequest::kFeature, code);
  if (LONG r = camera_.Call(request); r != 0) return r;
  return HandOutFirstItem(camera_.Answer(), ppFeatureData);
}

// Writes a feature's value from the caller's record (its value size decided by valueType).
// baud and cmpt change the control's settings for the next link opening. Fails with
// RESULT_INVALID_ARG, RESULT_NOT_AVAILABLE, the connect result, RESULT_COMM_FAILED or a mapped
// status.
LONG ControlCore::SetFeature(const FeatureValueRecord* pFeatureData) {
  if (pFeatureData == nullptr || pFeatureData->featureCode == 0) return RESULT_INVALID_ARG;
  const uint32_t code = pFeatureData->featureCode;
  if (IsPseudoFeature(code)) {
    ControlSettings settings{linkSpeed_, configuredPort_, actualPort_};
    return SetPseudoFeature(code, IntegerValue(pFeatureData), settings);
  }
  if (LONG r = camera_.Connect(); r < 0) return r;

  const uint32_t length = FeatureRequest::kValue + ValueSize(pFeatureData->valueType);
  uint8_t request[kLargestFeatureRequest] = {};
  BuildCommandHeader(request, length, kCmdSetFeature);
  PutBe32(request + FeatureRequest::kFeature, code);
  PutFeatureValue(request + FeatureRequest::kValue, pFeatureData);
  return camera_.Call({request, length});
}

// Reads a feature's default of kind bDefaultType (passed to the camera unchanged) into a new
// task-memory FeatureValueRecord at *ppFeatureData, freed by the caller with CoTaskMemFree. baud
// and cmpt have fixed defaults; the other pseudo-features have none (RESULT_NOT_AVAILABLE). On
// failure *ppFeatureData is null.
LONG ControlCore::GetFeatureDefault(LONG lFeatureType, BOOL bDefaultType,
                                    FeatureValueRecord** ppFeatureData) {
  if (lFeatureType == 0 || ppFeatureData == nullptr) return RESULT_INVALID_ARG;
  *ppFeatureData = nullptr;
  const auto code = static_cast<uint32_t>(lFeatureType);
  if (IsPseudoFeature(code)) {
    int32_t value = 0;
    if (LONG r = PseudoFeatureDefault(code, &value); r != 0) return r;
    return HandOutPseudoValue(code, value, ppFeatureData);
  }
  if (LONG r = camera_.Connect(); r < 0) return r;

  uint8_t request[FeatureDefaultRequest::kValue];
  BuildCommandHeader(request, sizeof request, kCmdGetFeatureDefault);
  PutBe32(request + FeatureDefaultRequest::kDefaultType, static_cast<uint32_t>(bDefaultType));
  PutBe32(request + FeatureDefaultRequest::kFeature, code);
  if (LONG r = camera_.Call(request); r != 0) return r;
  return HandOutFirstItem(camera_.Answer(), ppFeatureData);
}

// Writes a camera feature's default from the caller's record. Every pseudo-feature gives
// RESULT_NOT_AVAILABLE; other failures as SetFeature.
LONG ControlCore::SetFeatureDefault(const FeatureValueRecord* pFeatureData) {
  if (pFeatureData == nullptr || pFeatureData->featureCode == 0) return RESULT_INVALID_ARG;
  const uint32_t code = pFeatureData->featureCode;
  if (IsPseudoFeature(code)) return RESULT_NOT_AVAILABLE;
  if (LONG r = camera_.Connect(); r < 0) return r;

  const uint32_t length = FeatureDefaultRequest::kValue + ValueSize(pFeatureData->valueType);
  uint8_t request[kLargestFeatureRequest] = {};
  BuildCommandHeader(request, length, kCmdSetFeatureDefault);
  PutBe32(request + FeatureDefaultRequest::kDefaultType, kDefaultSlotSet);
  PutBe32(request + FeatureDefaultRequest::kFeature, code);
  PutFeatureValue(request + FeatureDefaultRequest::kValue, pFeatureData);
  return camera_.Call({request, length});
}

// Returns one feature, or with lFeatureType 0 every camera feature, to its default of kind
// bDefaultType. baud and cmpt go back to 115200 and 0. Fails with RESULT_NOT_AVAILABLE, the
// connect result, RESULT_COMM_FAILED or a mapped status.
LONG ControlCore::RestoreFeatureDefault(LONG lFeatureType, BOOL bDefaultType) {
  const auto code = static_cast<uint32_t>(lFeatureType);
  if (IsPseudoFeature(code)) {
    ControlSettings settings{linkSpeed_, configuredPort_, actualPort_};
    return RestorePseudoFeature(code, settings);
  }
  if (LONG r = camera_.Connect(); r < 0) return r;

  // Without a feature code (0: every feature) the request ends before the code's field.
  uint8_t request[FeatureDefaultRequest::kValue];
  const uint32_t length =
      code == 0 ? FeatureDefaultRequest::kFeature : FeatureDefaultRequest::kValue;
  BuildCommandHeader(request, length, kCmdRestoreFeatureDefault);
  PutBe32(request + FeatureDefaultRequest::kDefaultType, static_cast<uint32_t>(bDefaultType));
  if (code != 0) PutBe32(request + FeatureDefaultRequest::kFeature, code);
  return camera_.Call({request, length});
}

}  // namespace kavlo
