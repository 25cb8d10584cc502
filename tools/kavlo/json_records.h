// JSON forms of the records the program prints. Keys are the records' field names. Texts are
// read no further than their fields and their bytes are taken as Latin-1, so every byte the
// camera sends shows as one character of valid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "kavlo/records.h"

namespace kavlo::cli {

// A four-character code: a 4-character string when all four bytes are printable ASCII
// (0x20 to 0x7e), else the number.
nlohmann::json FourCCJson(uint32_t code);

// The text in a field of `width` bytes, up to its first NUL or the field's end.
std::string FieldText(const char* field, size_t width);

// 16 bytes as 32 lower-case hex digits.
std::string HexBytes(const uint8_t* bytes, size_t count);

// {"result": code, "name": ResultName(code), "message": ResultMessage(code)}.
nlohmann::json ResultJson(int32_t code);

// {year, month, day, hour, minute, second}.
nlohmann::json ToJson(const HostDateTime& t);
nlohmann::json ToJson(const SpecificationRecord& r);
nlohmann::json ToJson(const StatusRecord& r);
nlohmann::json ToJson(const ErrorRecord& r);
nlohmann::json ToJson(const FileInfo& r);

// {featureCode, valueType, value}: the integer, 16 bytes as hex for TAG_BLOCK16, the text for
// TAG_TEXT. Reads only FeatureValueSize(valueType) bytes of `r`, the size of a block that
// GetFeature hands out.
nlohmann::json FeatureValueJson(const FeatureValueRecord& r);

// A capability record of `size` bytes (the block's length; nothing beyond it is read):
// kind 9 {featureCode, kind, caption, entryCount, defaultValue, entries: [{label, value}]},
// kinds 1 and 2 {featureCode, kind, caption, minimum, maximum, defaultValue}, any other kind
// (a named value whose kind is its value type) {featureCode, kind, caption, value}. Entries and
// values that the block does not hold are left out (a list lists only the entries it holds).
// A named value of type 1 or 2 carries the kind of a range; only the size tells them apart, so
// kinds 1 and 2 in a block shorter than a RangeRecord are taken as named values.
nlohmann::json CapabilityJson(const CapabilityHead* record, size_t size);

// {count, entries: [{kind, drive, path}]}: `count` as given; the entries of `list` when it is
// not null and count is positive.
nlohmann::json FileRefListJson(const HostFileRef* list, int32_t count);
nlohmann::json ToJson(const HostFileRef& ref);

// The text of `j` as one line, with any invalid UTF-8 replaced rather than thrown on.
std::string DumpJson(const nlohmann::json& j);

}  // namespace kavlo::cli
