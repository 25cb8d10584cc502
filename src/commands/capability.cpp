// GetFeatureCapability: what values a feature can take, as a choice list, a range or a single
// named value.
//
// The pseudo-features' records are built by the control (pseudo_features.cpp). For a camera
// feature the camera answers command 16 with a record from message offset 16 on, big-endian,
// which is rewritten into the host's record form: its kinds 1 (choice list), 2 (range) and
// 3 (single value) become CAP_CHOICE_LIST, CAP_RANGE or CAP_SIGNED_RANGE, and the value type.
// Every field is read from the received message through FieldReader; a record shorter than
// its kind needs is refused before anything is copied.
#include "commands/capability.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "commands/message_format.h"
#include "commands/pseudo_features.h"
#include "commands/task_buffer.h"
#include "component/control_core.h"

namespace kavlo {

namespace {

using layout::CapabilityAnswer;
using layout::FeatureRequest;

// The camera's record starts behind the echoed feature code; record offset r is message
// offset 16 + r.
constexpr size_t kRecordOffset = CapabilityAnswer::kRecord;
constexpr size_t kKindOffset = CapabilityAnswer::kKind;
constexpr size_t kCaptionEnd = 39;  // record byte 39 is always 0
constexpr size_t kHeadSize = sizeof(CapabilityHead);
// A single value: the value type travels between the head and the value and is not copied.
constexpr size_t kNamedTypeOffset = CapabilityAnswer::kNamedValueType;
constexpr size_t kNamedValueOffset = CapabilityAnswer::kNamedValue;

constexpr uint32_t kCameraChoiceList = 1;
constexpr uint32_t kCameraRange = 2;
constexpr uint32_t kCameraNamedValue = 3;

// Writes a host-order 32-bit number at record offset `at`.
void Store32(uint8_t* record, size_t at, uint32_t value) {
  std::memcpy(record + at, &value, sizeof value);
}

// Copies the big-endian number at record offset `at` of the answer into the record in host
// order. The caller has checked that the field arrived.
void ConvertAt(const FieldReader& answer, uint8_t* record, size_t at) {
  uint32_t value = 0;
  answer.Be32(kRecordOffset + at, &value);
  Store32(record, at, value);
}

// The head every kind shares: feature code in host order, caption byte 31 forced to 0.
void FinishHead(const FieldReader& answer, uint8_t* record, uint32_t kind) {
  ConvertAt(answer, record, offsetof(CapabilityHead, featureCode));
  Store32(record, offsetof(CapabilityHead, kind), kind);
  record[kCaptionEnd] = 0;
}

// Copies `size` record bytes (all of which arrived) into a new block and hands it out.
LONG CopyRecord(const FieldReader& answer, size_t size, TaskBuffer* block) {
  block->reset(static_cast<uint8_t*>(CoTaskMemAlloc(size)));
  if (!*block) return RESULT_OUT_OF_MEMORY;
  answer.CopyBytes(kRecordOffset, size, block->get());
  return 0;
}

LONG ChoiceListFromCamera(const FieldReader& answer, size_t size, TaskBuffer* block) {
  uint32_t count = 0;
  if (size < sizeof(ChoiceListRecord)) return RESULT_INVALID_ARG;
  answer.Be32(kRecordOffset + offsetof(ChoiceListRecord, entryCount), &count);
  // Compared by division so that no count can wrap the size on a 32-bit build.
  if ((size - sizeof(ChoiceListRecord)) / sizeof(ChoiceEntry) < count) return RESULT_INVALID_ARG;
  if (LONG r = CopyRecord(answer, size, block); r != 0) return r;
  uint8_t* record = block->get();
  FinishHead(answer, record, CAP_CHOICE_LIST);
  ConvertAt(answer, record, offsetof(ChoiceListRecord, entryCount));
  ConvertAt(answer, record, offsetof(ChoiceListRecord, defaultValue));
  for (uint32_t i = 0; i < count; ++i)
    ConvertAt(answer, record,
              sizeof(ChoiceListRecord) + i * sizeof(ChoiceEntry) + offsetof(ChoiceEntry, value));
  return 0;
}

LONG RangeFromCamera(const FieldReader& answer, size_t size, TaskBuffer* block) {
  if (size < sizeof(RangeRecord)) return RESULT_INVALID_ARG;
  if (LONG r = CopyRecord(answer, size, block); r != 0) return r;
  uint8_t* record = block->get();
  auto* range = reinterpret_cast<RangeRecord*>(record);
  ConvertAt(answer, record, offsetof(RangeRecord, minimum));
  ConvertAt(answer, record, offsetof(RangeRecord, maximum));
  ConvertAt(answer, record, offsetof(RangeRecord, defaultValue));
  const bool signedRange = range->minimum < 0 && range->minimum <= range->maximum;
  FinishHead(answer, record, signedRange ? CAP_SIGNED_RANGE : CAP_RANGE);
  return 0;
}

// The record is the 40-byte head followed by the value from message offset 60 on; a record
// without a value, or with a 32-bit value cut short, is refused.
LONG NamedValueFromCamera(const FieldReader& answer, TaskBuffer* block, size_t* blockSize) {
  // The record is 4 bytes shorter than the answer's bytes from offset 16: the value type.
  constexpr size_t kDropped = kNamedValueOffset - kRecordOffset - kHeadSize;
  const size_t size =
      answer.Size() > kRecordOffset + kDropped ? answer.Size() - kRecordOffset - kDropped : 0;
  if (size <= kHeadSize) return RESULT_INVALID_ARG;
  uint32_t type = 0;
  answer.Be32(kNamedTypeOffset, &type);  // arrived: size > 40 means the message passes offset 60
  const bool copiedAsIs = type == TAG_BLOCK16 || type == TAG_TEXT;
  if (!copiedAsIs && size < kHeadSize + sizeof(uint32_t)) return RESULT_INVALID_ARG;

  // A block or text cut short by the camera is handed out whole, zero-padded: a caller reads a
  // value of its type's size, so the record always holds one.
  const size_t recordSize = std::max<size_t>(size, kHeadSize + ValueSize(type));
  block->reset(static_cast<uint8_t*>(CoTaskMemAlloc(recordSize)));
  if (!*block) return RESULT_OUT_OF_MEMORY;
  *blockSize = recordSize;
  uint8_t* record = block->get();
  std::memset(record, 0, recordSize);
  answer.CopyBytes(kRecordOffset, kHeadSize, record);
  answer.CopyBytes(kNamedValueOffset, size - kHeadSize, record + kHeadSize);
  FinishHead(answer, record, type);
  if (!copiedAsIs) {
    uint32_t value = 0;
    answer.Be32(kNamedValueOffset, &value);
    Store32(record, kHeadSize, value);
  }
  return 0;
}

// The size of a pseudo-feature's record: a choice list, or the range of evts.
size_t PseudoRecordSize(const CapabilityHead* record) {
  if (record->kind != CAP_CHOICE_LIST) return sizeof(RangeRecord);
  return ChoiceListSize(reinterpret_cast<const ChoiceListRecord*>(record)->entryCount);
}

}  // namespace

LONG CapabilityFromAnswer(std::span<const uint8_t> message, CapabilityHead** record,
                          size_t* recordSize) {
  // Every byte from message offset 16 to the end of what arrived belongs to the record.
  const FieldReader answer(message);
  const size_t size = answer.Size() > kRecordOffset ? answer.Size() - kRecordOffset : 0;
  if (size == 0) return RESULT_NOT_AVAILABLE;
  uint32_t kind = 0;
  if (!answer.Be32(kKindOffset, &kind)) return RESULT_BAD_RESPONSE;

  TaskBuffer block;
  size_t blockSize = size;  // a list or a range is copied whole
  LONG result = RESULT_BAD_RESPONSE;
  switch (kind) {
    case kCameraChoiceList:
      result = ChoiceListFromCamera(answer, size, &block);
      break;
    case kCameraRange:
      result = RangeFromCamera(answer, size, &block);
      break;
    case kCameraNamedValue:
      result = NamedValueFromCamera(answer, &block, &blockSize);
      break;
    default:
      break;
  }
  if (result != 0) return result;
  *record = reinterpret_cast<CapabilityHead*>(block.release());
  if (recordSize) *recordSize = blockSize;
  return 0;
}

// Describes the values a feature can take in a new task-memory record at *ppCapability: a
// ChoiceListRecord, a RangeRecord or a NamedValueRecord, freed by the caller with CoTaskMemFree.
// Fails with RESULT_INVALID_ARG (also for a camera record too short for its kind), the connect
// result, RESULT_COMM_FAILED (link dropped), a mapped status, RESULT_BAD_RESPONSE (unknown kind),
// RESULT_NOT_AVAILABLE (no record) or RESULT_OUT_OF_MEMORY; *ppCapability is then null.
LONG ControlCore::GetFeatureCapability(LONG lFeatureType, CapabilityHead** ppCapability) {
  return GetFeatureCapabilityAndSize(lFeatureType, ppCapability, nullptr);
}

LONG ControlCore::GetFeatureCapabilityAndSize(LONG lFeatureType, CapabilityHead** ppCapability,
                                              size_t* pSize) {
  if (pSize) *pSize = 0;
  if (lFeatureType == 0 || ppCapability == nullptr) return RESULT_INVALID_ARG;
  *ppCapability = nullptr;
  const auto code = static_cast<uint32_t>(lFeatureType);
  if (IsPseudoFeature(code)) {
    const LONG r = NewPseudoCapability(code, ppCapability);
    if (r == 0 && pSize) *pSize = PseudoRecordSize(*ppCapability);
    return r;
  }
  if (LONG r = camera_.Connect(); r < 0) return r;

  uint8_t request[FeatureRequest::kValue];
  BuildCommandHeader(request, sizeof request, kCmdGetCapability);
  PutBe32(request + FeatureRequest::kFeature, code);
  if (LONG r = camera_.Call(request); r != 0) return r;

  return CapabilityFromAnswer(camera_.Answer(), ppCapability, pSize);
}

}  // namespace kavlo
