/*
 * Turns camera message bytes into host values and back. FieldReader makes the bounds checks;
 * TagListReader builds on it, settles the usable item count once in its constructor and hands out
 * TagItemView objects. These views point into the message, so its buffer must stay in place while
 * they are used. PutFeatureValue and CopyToValueRecord apply one value rule in opposite
 * directions: integers change byte order, blocks and texts do not.
 */
#include "commands/message_format.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "kavlo/results.h"

namespace kavlo {

namespace {

using wire::GetBe16;
using wire::GetBe32;

using layout::TagListLayout;
constexpr size_t kTagValueOffset = TagListLayout::kItemValue;

}  // namespace

void PutFeatureValue(uint8_t* destination, const FeatureValueRecord* record) {
  // The fields are reached by offset and memcpy because the caller's block may be shorter than a
  // whole FeatureValueRecord.
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  uint32_t valueType;
  std::memcpy(&valueType, bytes + offsetof(FeatureValueRecord, valueType), sizeof valueType);
  const uint8_t* value = bytes + offsetof(FeatureValueRecord, value);
  if (valueType == TAG_BLOCK16 || valueType == TAG_TEXT) {
    std::memcpy(destination, value, ValueSize(valueType));
  } else {
    uint32_t integer;
    std::memcpy(&integer, value, sizeof integer);
    PutBe32(destination, integer);
  }
}

int32_t MapCameraStatus(uint16_t statusWord) {
  // A word with its top bit set turns negative here, so it passes neither test below and ends as
  // RESULT_BAD_RESPONSE.
  const int16_t status = static_cast<int16_t>(statusWord);
  if (status == 0) return RESULT_OK;
  if (status >= 1 && status <= kMaxCameraStatus) return RESULT_CAMERA_STATUS_BASE - status;
  return RESULT_BAD_RESPONSE;
}

int32_t ResponseStatus(std::span<const uint8_t> response) {
  const std::optional<uint16_t> status = wire::StatusWord(response);
  if (!status) return RESULT_BAD_RESPONSE;
  return MapCameraStatus(*status);
}

// --- FieldReader ---

bool FieldReader::Has(size_t offset, size_t count) const {
  // The offset is tested first so the subtraction cannot wrap, and offset + count is never formed
  // because it could overflow. In a 16-byte message, 4 bytes at offset 12 pass (4 <= 4), but at
  // offset 14 they fail (4 > 2).
  return offset <= message_.size() && count <= message_.size() - offset;
}

bool FieldReader::Be32(size_t offset, uint32_t* out) const {
  if (!Has(offset, 4)) return false;
  *out = GetBe32(message_.data() + offset);
  return true;
}

bool FieldReader::Be32(size_t offset, int32_t* out) const {
  uint32_t value;
  if (!Be32(offset, &value)) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

bool FieldReader::Bytes(size_t offset, size_t count, std::span<const uint8_t>* out) const {
  if (!Has(offset, count)) return false;
  *out = message_.subspan(offset, count);
  return true;
}

bool FieldReader::CopyBytes(size_t offset, size_t count, void* destination) const {
  if (!Has(offset, count)) return false;
  // An empty copy may come with null pointers, which memcpy does not allow even for zero bytes.
  if (count > 0) std::memcpy(destination, message_.data() + offset, count);
  return true;
}

bool FieldReader::Text(size_t offset, size_t fieldSize, std::string_view* out) const {
  if (offset > message_.size()) return false;
  // A 32-byte field at offset 16 of a 20-byte message is scanned for 4 bytes only. At offset 20
  // the limit is 0, which gives an empty text and still true.
  size_t limit = std::min(fieldSize, message_.size() - offset);
  const auto* start = reinterpret_cast<const char*>(message_.data() + offset);
  size_t length = 0;
  while (length < limit && start[length] != '\0') ++length;
  *out = std::string_view(start, length);
  return true;
}

// --- TagItemView ---

uint32_t TagItemView::Name() const {
  return GetBe32(item_.data() + TagListLayout::kItemName);
}
uint32_t TagItemView::Type() const {
  return GetBe32(item_.data() + TagListLayout::kItemType);
}
uint32_t TagItemView::Value32() const {
  return GetBe32(item_.data() + kTagValueOffset);
}

std::string_view TagItemView::Text() const {
  const auto* start = reinterpret_cast<const char*>(item_.data() + kTagValueOffset);
  // 32 is what the 40-byte item has left after its name and type, so a text without a NUL stops at
  // the item's end.
  size_t length = 0;
  while (length < 32 && start[length] != '\0') ++length;
  return std::string_view(start, length);
}

void TagItemView::CopyToValueRecord(FeatureValueRecord* record) const {
  auto* bytes = reinterpret_cast<uint8_t*>(record);
  const uint32_t name = Name();
  const uint32_t type = Type();
  std::memcpy(bytes + offsetof(FeatureValueRecord, featureCode), &name, sizeof name);
  std::memcpy(bytes + offsetof(FeatureValueRecord, valueType), &type, sizeof type);
  uint8_t* value = bytes + offsetof(FeatureValueRecord, value);
  if (type == TAG_BLOCK16 || type == TAG_TEXT) {
    std::memcpy(value, item_.data() + kTagValueOffset, ValueSize(type));
  } else {
    const uint32_t integer = Value32();
    std::memcpy(value, &integer, sizeof integer);
  }
}

// --- TagListReader ---

TagListReader::TagListReader(std::span<const uint8_t> message) : message_(message) {
  hasCount_ = FieldReader(message).Be32(TagListLayout::kCount, &announced_);
  // Returning here leaves count_ at 0, so Item gives nothing, while announced_ keeps the number as
  // received.
  if (!hasCount_ || (announced_ & 0x80000000u)) return;
  // The size is compared before subtracting because the unsigned difference would wrap on a short
  // message. With 100 bytes, (100 - 16) / 40 = 2 items fit, so an announced 5 becomes 2.
  const size_t fit = message.size() > TagListLayout::kItems
                         ? (message.size() - TagListLayout::kItems) / TagListLayout::kItemSize
                         : 0;
  count_ = announced_ < fit ? announced_ : static_cast<uint32_t>(fit);
}

std::optional<TagItemView> TagListReader::Item(uint32_t i) const {
  if (i >= count_) return std::nullopt;
  return ItemInMessage(i);
}

std::optional<TagItemView> TagListReader::ItemInMessage(size_t i) const {
  constexpr size_t kItemSize = TagListLayout::kItemSize;
  // This is a coarse limit; Bytes makes the exact check. In a 56-byte message, i = 1 passes here
  // (56 / 40 = 1), but its offset 56 is then refused.
  if (i > (message_.size() / kItemSize)) return std::nullopt;  // keeps the offset from overflowing
  const size_t offset = TagListLayout::kItems + kItemSize * i;
  std::span<const uint8_t> item;
  if (!FieldReader(message_).Bytes(offset, kItemSize, &item)) return std::nullopt;
  return TagItemView(item.first<kItemSize>());
}

// --- BCD dates and times ---

int BcdToInt(uint8_t bcd) {
  return 10 * (bcd >> 4) + (bcd & 0x0F);
}

uint8_t IntToBcd(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  // Multiplying by 16 puts the tens digit in the high nibble: 45 gives 4 * 16 + 5 = 0x45.
  return static_cast<uint8_t>((text[0] - '0') * 16 + (text[1] - '0'));
}

HostDateTime ReadCameraDateTime(std::span<const uint8_t, 4> dateWord,
                                std::span<const uint8_t, 4> timeWord) {
  HostDateTime t{};
  const int y = BcdToInt(dateWord[3]);
  int year = 1900 + y;
  // The two-digit year covers 1970 to 2069: 0x70 stays 1970, while 0x69 first gives 1969 and
  // becomes 2069.
  if (year < 1970) year = 2000 + y;
  t.year = static_cast<uint16_t>(year);
  t.month = static_cast<uint16_t>(BcdToInt(dateWord[1]));
  t.day = static_cast<uint16_t>(BcdToInt(dateWord[2]));
  t.hour = static_cast<uint16_t>(BcdToInt(timeWord[1]));
  t.minute = static_cast<uint16_t>(BcdToInt(timeWord[2]));
  t.second = static_cast<uint16_t>(BcdToInt(timeWord[3]));
  t.reserved = 0;
  return t;
}

void WriteCameraDateTime(const HostDateTime& dateTime, std::span<uint8_t, 4> dateWord,
                         std::span<uint8_t, 4> timeWord) {
  const int year = dateTime.year;
  dateWord[0] = 0;
  dateWord[1] = IntToBcd(dateTime.month);
  dateWord[2] = IntToBcd(dateTime.day);
  // Years from 1970 to 2069 read back unchanged through ReadCameraDateTime: 1999 is stored as 0x99
  // and 2005 as 0x05.
  dateWord[3] = IntToBcd(year < 2000 ? year - 1900 : year - 2000);
  timeWord[0] = 0;
  timeWord[1] = IntToBcd(dateTime.hour);
  timeWord[2] = IntToBcd(dateTime.minute);
  timeWord[3] = IntToBcd(dateTime.second);
}

HostDateTime DateTimeFromTagValues(uint32_t dateValue, uint32_t timeValue) {
  uint8_t date[4], time[4];
  // Restoring the message byte order lets one decoder serve both forms: 0x00123124 becomes 00 12
  // 31 24, read as month 12, day 31, year 2024.
  PutBe32(date, dateValue);
  PutBe32(time, timeValue);
  return ReadCameraDateTime(date, time);
}

void DateTimeToTagValues(const HostDateTime& dateTime, uint32_t* dateValue, uint32_t* timeValue) {
  // These arrays need no initial values, since WriteCameraDateTime sets all four bytes of each.
  uint8_t date[4], time[4];
  WriteCameraDateTime(dateTime, date, time);
  *dateValue = GetBe32(date);
  *timeValue = GetBe32(time);
}

}  // namespace kavlo
