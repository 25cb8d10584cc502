/*
 * Turns the camera's fixed-size binary records into JSON values, and those values into one line of
 * text. The ToJson overloads copy plain fields and call one another for nested dates, while text
 * fields pass through FieldText, which stops at the field's width and yields valid UTF-8.
 * FeatureValueJson and CapabilityJson work on raw bytes instead, because the layout depends on a
 * value type or kind and a block may end before the whole struct does. The functions share no
 * mutable state and take no ownership of the records they are given.
 */
#include "json_records.h"

#include <cstring>

#include "kavlo/results.h"

namespace kavlo::cli {

using nlohmann::json;

namespace {

// The width comes from the array type itself, so it cannot disagree with the field, and passing a
// plain pointer does not compile.
template <size_t N>
std::string Text(const char (&field)[N]) {
  return FieldText(field, N);
}

int32_t ReadI32(const uint8_t* p) {
  // Copying the bytes works at any alignment, which a cast to int32_t* would not; the value is
  // taken in the host's byte order.
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The value of a feature or named value of `valueType` at `value`, which holds
// ValueSize(valueType) bytes.
json ValueJson(uint32_t valueType, const uint8_t* value) {
  if (valueType == TAG_BLOCK16) return HexBytes(value, 16);
  if (valueType == TAG_TEXT) return FieldText(reinterpret_cast<const char*>(value), 32);
  // Every other value type is read as a signed integer, so at least four bytes must be present.
  return ReadI32(value);
}

}  // namespace

json FourCCJson(uint32_t code) {
  char s[4];
  for (int i = 0; i < 4; ++i) {
    // The most significant byte comes first: 0x62617564 gives 'b', 'a', 'u', 'd'.
    s[i] = char(code >> (24 - 8 * i));
    // Bytes from 0x80 up fail here whether char is signed (negative, so below 0x20) or unsigned
    // (above 0x7e), and the code is then given as a number.
    if (s[i] < 0x20 || s[i] > 0x7e) return code;
  }
  // The length is passed because s has no closing NUL.
  return std::string(s, 4);
}

std::string FieldText(const char* field, size_t width) {
  size_t n = 0;
  while (n < width && field[n] != '\0') ++n;
  std::string out;
  // A lower bound only: each byte from 0x80 up becomes two, and the string then grows by itself.
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // Without the unsigned type, a byte from 0x80 up could be negative, pass the ASCII test and be
    // copied unconverted.
    unsigned char c = static_cast<unsigned char>(field[i]);
    if (c < 0x80) {
      out += char(c);
    } else {  // Latin-1 to UTF-8
      // For example 0xe9 becomes 0xc3 (0xc0 | 3) followed by 0xa9 (0x80 | 0x29).
      out += char(0xc0 | (c >> 6));
      out += char(0x80 | (c & 0x3f));
    }
  }
  return out;
}

std::string HexBytes(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    // High half first, so 0x3c gives "3c".
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

json ResultJson(int32_t code) {
  // The JSON library makes an object of a braced list only when each element is a pair that starts
  // with a string; an element of another shape would turn the whole into an array.
  return {{"result", code}, {"name", ResultName(code)}, {"message", ResultMessage(code)}};
}

json ToJson(const HostDateTime& t) {
  return {{"year", t.year}, {"month", t.month},   {"day", t.day},
          {"hour", t.hour}, {"minute", t.minute}, {"second", t.second}};
}

json ToJson(const SpecificationRecord& r) {
  return {{"recordVersion", r.recordVersion},
          {"hwrv", r.hwrv},
          {"fwrv", r.fwrv},
          {"vdid", Text(r.vdid)},
          {"ptid", Text(r.ptid)},
          {"fwcn", Text(r.fwcn)},
          {"cccn", Text(r.cccn)},
          {"cacn", Text(r.cacn)},
          {"ipcn", Text(r.ipcn)},
          {"ucrv", r.ucrv},
          {"ccsv", r.ccsv},
          {"carv", r.carv},
          {"iprn", r.iprn},
          {"pcnt", r.pcnt},
          {"scnt", r.scnt},
          {"rams", r.rams},
          {"hprs", r.hprs},
          {"sern", r.sern},
          {"crst", r.crst},
          {"crstText", Text(r.crstText)}};
}

json ToJson(const StatusRecord& r) {
  json reserved = json::array();
  for (uint32_t w : r.reserved) reserved.push_back(w);
  return {{"recordVersion", r.recordVersion},
          {"extraWord1", r.extraWord1},
          {"extraWord0", r.extraWord0},
          {"signedLevel", r.signedLevel},
          {"reserved", reserved},
          {"w1Bit31", r.w1Bit31},
          {"w1Bit30", r.w1Bit30},
          {"w1Bit29", r.w1Bit29},
          {"w0Bit20", r.w0Bit20},
          {"w0Bit24", r.w0Bit24},
          {"w0Bit21", r.w0Bit21},
          {"w0Bit25", r.w0Bit25},
          {"stateWord0", r.stateWord0},
          {"stateWord1", r.stateWord1},
          {"stateWord2", r.stateWord2}};
}

json ToJson(const ErrorRecord& r) {
  return {{"errorTime", ToJson(r.errorTime)},
          {"reserved", r.reserved},
          {"errorCode", r.errorCode},
          {"errorText", Text(r.errorText)}};
}

json ToJson(const FileInfo& r) {
  // imcnCode may come out as a string or a number, depending on its bytes, so readers of the JSON
  // have to accept both.
  return {{"recordVersion", r.recordVersion}, {"imcnCode", FourCCJson(r.imcnCode)},
          {"fileLength", r.fileLength},       {"dateTime1", ToJson(r.dateTime1)},
          {"dateTime2", ToJson(r.dateTime2)}, {"bitsPerPixel", r.bitsPerPixel},
          {"imageWidth", r.imageWidth},       {"imageHeight", r.imageHeight},
          {"fixedZero1", r.fixedZero1},       {"fixedZero2", r.fixedZero2},
          {"fixedOne", r.fixedOne},           {"sdssFlag", r.sdssFlag},
          {"imcnText", Text(r.imcnText)},     {"pathCopy", Text(r.pathCopy)}};
}

json FeatureValueJson(const FeatureValueRecord& r) {
  // Through the record's bytes, so that only the part the value type uses is touched.
  const uint8_t* value = reinterpret_cast<const uint8_t*>(&r) + offsetof(FeatureValueRecord, value);
  return {{"featureCode", FourCCJson(r.featureCode)},
          {"valueType", r.valueType},
          {"value", ValueJson(r.valueType, value)}};
}

json CapabilityJson(const CapabilityHead* record, size_t size) {
  // A block too short for the head gives {} rather than null, so the caller still gets an object.
  if (!record || size < sizeof(CapabilityHead)) return json::object();
  const uint8_t* base = reinterpret_cast<const uint8_t*>(record);
  json j = {{"featureCode", FourCCJson(record->featureCode)},
            {"kind", record->kind},
            {"caption", Text(record->caption)}};
  if (record->kind == CAP_CHOICE_LIST) {
    if (size < sizeof(ChoiceListRecord)) return j;
    // A negative count turns into a very large one here; the loop below stays within the block
    // because it also stops at held.
    uint32_t count = ReadI32(base + offsetof(ChoiceListRecord, entryCount));
    j["entryCount"] = count;
    j["defaultValue"] = ReadI32(base + offsetof(ChoiceListRecord, defaultValue));
    // The whole entries that fit after the fixed part; the size check above keeps the subtraction
    // from wrapping. With an entryCount of 5 and room for 3, the output says 5 and lists 3.
    size_t held = (size - sizeof(ChoiceListRecord)) / sizeof(ChoiceEntry);
    // Starts as an array so that a list without entries prints as [] and not as null.
    json entries = json::array();
    for (size_t i = 0; i < count && i < held; ++i) {
      const uint8_t* e = base + sizeof(ChoiceListRecord) + i * sizeof(ChoiceEntry);
      entries.push_back({{"label", FieldText(reinterpret_cast<const char*>(e), 32)},
                         {"value", ReadI32(e + offsetof(ChoiceEntry, value))}});
    }
    j["entries"] = std::move(entries);
  } else if ((record->kind == CAP_RANGE || record->kind == CAP_SIGNED_RANGE) &&
             size >= sizeof(RangeRecord)) {
    j["minimum"] = ReadI32(base + offsetof(RangeRecord, minimum));
    j["maximum"] = ReadI32(base + offsetof(RangeRecord, maximum));
    j["defaultValue"] = ReadI32(base + offsetof(RangeRecord, defaultValue));
  } else {
    size_t at = offsetof(NamedValueRecord, value);
    // Compared with the value's own end rather than the size of NamedValueRecord, since a short
    // value type needs fewer bytes than the whole record.
    if (size >= at + ValueSize(record->kind)) j["value"] = ValueJson(record->kind, base + at);
  }
  return j;
}

json ToJson(const HostFileRef& ref) {
  return {{"kind", ref.kind}, {"drive", ref.drive}, {"path", Text(ref.path)}};
}

json FileRefListJson(const HostFileRef* list, int32_t count) {
  json entries = json::array();
  // A null list or a count of zero or less gives no entries, yet the count is still reported as it
  // came.
  for (int32_t i = 0; list && i < count; ++i) entries.push_back(ToJson(list[i]));
  return {{"count", count}, {"entries", std::move(entries)}};
}

std::string DumpJson(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace kavlo::cli
