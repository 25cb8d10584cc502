// The command message format shared by every camera member: the status mapping, bounded reading
// of answers, tag lists and BCD dates, over the wire codec of link/ (the 12-byte header, the
// command codes and the message layouts, included here for every member).
//
// Every answer from the camera is untrusted. It is read only through FieldReader and
// TagListReader, which check every field against the bytes actually received, so a short or
// lying answer gives a clear result instead of a read past the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kavlo/records.h"
#include "link/big_endian.h"
#include "link/command_codes.h"
#include "link/message_header.h"
#include "link/message_layouts.h"

namespace kavlo {

// --- Header and list layout (the wire codec's) ---

using wire::BuildCommandHeader;
using wire::kHeaderSize;
using wire::kMaxCommandLength;
using wire::kMessageLengthOffset;
using wire::kPayloadOffset;
using wire::kStatusWordOffset;

// --- Writing requests ---

// Big-endian stores, the link's own helpers; the caller guarantees the 2 or 4 bytes at the
// address belong to its buffer.
using wire::PutBe16;
using wire::PutBe32;

// Writes the value of a feature or tag record into a request: ValueSize(valueType) bytes (4, 16
// or 32) at `destination`, a 32-bit value big-endian, a block or text byte for byte. Reads only
// the first FeatureValueSize(valueType) bytes of `record`, so a 12-byte record is enough for an
// integer.
void PutFeatureValue(uint8_t* destination, const FeatureValueRecord* record);

// --- Status ---

// The result for a statusWord as received (big-endian 16-bit, read as signed): 0 -> 0,
// 1..999 -> RESULT_CAMERA_STATUS_BASE - status, every other value -> RESULT_BAD_RESPONSE.
int32_t MapCameraStatus(uint16_t statusWord);

// MapCameraStatus of the answer's statusWord; RESULT_BAD_RESPONSE when the answer is too short to
// hold one. 0 means the payload may be read.
int32_t ResponseStatus(std::span<const uint8_t> response);

// --- Reading answers ---

// Bounded big-endian reads over a received message. Every read checks that the whole field lies
// inside the message and reports false (or nothing) otherwise, leaving the output untouched.
//
//   FieldReader r(link.Response());
//   uint32_t n;
//   if (!r.Be32(12, &n)) return RESULT_BAD_RESPONSE;
class FieldReader {
 public:
  explicit FieldReader(std::span<const uint8_t> message) : message_(message) {}

  size_t Size() const { return message_.size(); }
  // True when the `count` bytes at `offset` lie inside the message.
  bool Has(size_t offset, size_t count) const;

  bool Be32(size_t offset, uint32_t* out) const;
  bool Be32(size_t offset, int32_t* out) const;

  // The `count` bytes at `offset`, only when they lie inside the message.
  bool Bytes(size_t offset, size_t count, std::span<const uint8_t>* out) const;
  // Copies the `count` bytes at `offset` to `destination`; false (nothing copied) when they do
  // not lie inside the message.
  bool CopyBytes(size_t offset, size_t count, void* destination) const;
  // The text at `offset` up to its first NUL, no further than `fieldSize` bytes and the end of
  // the message (a field cut by the end of the message gives what arrived). False only when the
  // field starts beyond the message. The view points into the message.
  bool Text(size_t offset, size_t fieldSize, std::string_view* out) const;

 private:
  std::span<const uint8_t> message_;
};

// One 40-byte TagItem of an answer, viewed in place.
class TagItemView {
 public:
  explicit TagItemView(std::span<const uint8_t, layout::TagListLayout::kItemSize> item)
      : item_(item) {}

  uint32_t Name() const;  // tagName, a four-character code
  uint32_t Type() const;  // tagType
  // The 32-bit value (item bytes 8 to 11) in host order; the value of every type other than
  // TAG_BLOCK16 and TAG_TEXT.
  uint32_t Value32() const;
  // The TAG_BLOCK16 value, item bytes 8 to 23.
  std::span<const uint8_t, 16> Block16() const { return item_.subspan<8, 16>(); }
  // The TAG_TEXT value up to its first NUL, at most 32 characters.
  std::string_view Text() const;
  // Writes a feature value record of exactly FeatureValueSize(Type()) bytes at `record`:
  // featureCode = Name(), valueType = Type(), and the value by its type (a 32-bit value in host
  // order, a block or text copied byte for byte). A 12-byte block is enough for an integer.
  void CopyToValueRecord(FeatureValueRecord* record) const;

 private:
  std::span<const uint8_t, layout::TagListLayout::kItemSize> item_;
};

// The TagList of an answer: itemCount at message offset 12, item i at 16 + 40 * i. It never reads
// beyond the received message: a count that promises more items than fit is cut to the whole
// items that arrived, and a count with its top bit set gives no items.
class TagListReader {
 public:
  explicit TagListReader(std::span<const uint8_t> message);

  // True when the answer holds an itemCount field at all.
  bool HasCount() const { return hasCount_; }
  // The itemCount as the camera sent it (0 without one).
  uint32_t AnnouncedCount() const { return announced_; }
  // The number of items that may be read: the announced count cut to what the message holds.
  uint32_t Count() const { return count_; }
  // Item i for i < Count().
  std::optional<TagItemView> Item(uint32_t i) const;
  // Item i whenever its 40 bytes arrived, whatever itemCount says (for answers whose count is
  // not looked at).
  std::optional<TagItemView> ItemInMessage(size_t i) const;

 private:
  std::span<const uint8_t> message_;
  bool hasCount_ = false;
  uint32_t announced_ = 0;
  uint32_t count_ = 0;
};

// --- BCD dates and times ---

// 10 * high nibble + low nibble; nibbles above 9 are not refused (0xA5 -> 105, 0xFF -> 165).
int BcdToInt(uint8_t bcd);
// The first two characters of value in "%02d" form, each taken as a digit: the packed BCD of
// 0 to 99 (7 -> 0x07, 45 -> 0x45). Callers pass 0 to 99.
uint8_t IntToBcd(int value);

// Reads a CameraDateWord and a CameraTimeWord (4 bytes each, as they stand in a message) into a
// HostDateTime: year 1900 + y, or 2000 + y when that is below 1970; fields are not range-checked;
// reserved 0.
HostDateTime ReadCameraDateTime(std::span<const uint8_t, 4> dateWord,
                                std::span<const uint8_t, 4> timeWord);
// Writes `dateTime` as the two words: year byte of year - 1900 before 2000, of year - 2000 from
// 2000 on; reserved bytes 0. The caller checks the ranges first.
void WriteCameraDateTime(const HostDateTime& dateTime, std::span<uint8_t, 4> dateWord,
                         std::span<uint8_t, 4> timeWord);
// The same for words held as host-order 32-bit tag values (byte 1 in bits 16 to 23, byte 2 in
// bits 8 to 15, byte 3 in bits 0 to 7; bits 24 to 31 ignored on reading, 0 on writing).
HostDateTime DateTimeFromTagValues(uint32_t dateValue, uint32_t timeValue);
void DateTimeToTagValues(const HostDateTime& dateTime, uint32_t* dateValue, uint32_t* timeValue);

}  // namespace kavlo
