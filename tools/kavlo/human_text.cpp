/*
 * Formats camera records and JSON values as plain text. The record functions turn fields into
 * label and value pairs, where an empty value means there is nothing to say, and LabelledLines
 * later drops such pairs while aligning the rest. The small formatters therefore return an empty
 * string, or the record functions substitute a phrase such as "none", depending on whether the
 * line should vanish or stay. BytesLine, ValueLine and CapabilityText skip the pairs and return
 * finished text ending in a newline. Nothing is kept between calls except constant tables.
 */
#include "human_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "json_records.h"

namespace kavlo::cli {

namespace {

// Takes the field by array reference, so N is the field's real size and cannot drift from the
// record's declaration; a plain pointer does not compile here.
template <size_t N>
std::string Text(const char (&field)[N]) {
  return FieldText(field, N);
}

std::string Hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

// `value` with one decimal, "11.9".
std::string OneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

std::string LabelledLines(const Lines& lines) {
  // Only pairs that will be printed count towards the width, so a long label without a value does
  // not push the column out. With "sdss flag" (9) as the longest, "Size" gets a colon and 9 - 4 +
  // 2 = 7 spaces, and both values start after 12 characters.
  size_t width = 0;
  for (const auto& [label, value] : lines)
    if (!value.empty()) width = std::max(width, label.size());
  std::string out;
  for (const auto& [label, value] : lines) {
    // Must skip exactly the pairs the width loop skipped: a printed label longer than width would
    // make the unsigned subtraction below wrap round.
    if (value.empty()) continue;
    out += label + ":" + std::string(width - label.size() + 2, ' ') + value + "\n";
  }
  return out;
}

std::string DateTimeText(const HostDateTime& t) {
  // Only an entirely zero date counts as absent; a partly filled one is printed as it stands,
  // zeros included.
  if (t.year == 0 && t.month == 0 && t.day == 0 && t.hour == 0 && t.minute == 0 && t.second == 0)
    return {};
  char text[48];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned(t.year),
                unsigned(t.month), unsigned(t.day), unsigned(t.hour), unsigned(t.minute),
                unsigned(t.second));
  return text;
}

// The unit is chosen from the exact count, before rounding: 11900 gives "11.9 kB", and 999999 is
// still below the MB limit and gives "1000.0 kB".
std::string ShortSize(int64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  if (bytes < 1000 * 1000) return OneDecimal(double(bytes) / 1e3) + " kB";
  if (bytes < int64_t(1000) * 1000 * 1000) return OneDecimal(double(bytes) / 1e6) + " MB";
  return OneDecimal(double(bytes) / 1e9) + " GB";
}

std::string MemorySize(int64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB"};
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  double value = double(bytes);
  size_t unit = 0;
  // Divides once to reach KiB, then again while the value is 1024 or more. 8388608 becomes 8192,
  // then 8 with unit 1, so "8 MiB". The bound on unit keeps the index inside kUnits, so larger
  // sizes stay in GiB.
  for (value /= 1024; value >= 1024 && unit + 1 < std::size(kUnits); ++unit) value /= 1024;
  std::string number = OneDecimal(value);
  if (number.ends_with(".0")) number.resize(number.size() - 2);
  return number + " " + kUnits[unit];
}

// With a count of 0 the loop never reads through bytes, so the pointer may then be null.
std::string BytesLine(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = std::to_string(count) + (count == 1 ? " byte" : " bytes");
  for (size_t i = 0; i < count; ++i) {
    out += i == 0 ? ": " : " ";
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out + "\n";
}

std::string RevisionText(uint32_t revision) {
  return std::to_string(revision >> 16) + "." + std::to_string(revision & 0xffff);
}

std::string KindOf(const std::string& path) {
  if (!path.empty() && path.back() == '/') return "folder";
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("/:");
  // A dot before the last separator belongs to a folder's name, not to an extension:
  // "1:DCIM/100.X/README" is a "file".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "file";
  std::string extension = path.substr(dot + 1);
  // The table holds upper case only, so "a.jpg" must become "JPG" to match. The unsigned char cast
  // is needed because toupper is undefined for negative values other than EOF.
  for (char& c : extension) c = char(std::toupper(static_cast<unsigned char>(c)));
  static const std::pair<const char*, std::vector<std::string>> kKinds[] = {
      {"picture", {"JPG", "JPEG", "JPE", "BMP", "TIF", "TIFF", "PNG", "GIF", "FPX"}},
      {"sound", {"WAV", "AU", "AIF", "AIFF", "SND", "MP3"}},
      {"movie", {"AVI", "MOV", "MPG", "QT"}},
      {"script", {"CSM", "SCR"}},
      {"text", {"TXT", "LOG"}},
      {"settings", {"CFG", "INI"}},
  };
  for (const auto& [kind, extensions] : kKinds)
    if (std::find(extensions.begin(), extensions.end(), extension) != extensions.end()) return kind;
  return "file";
}

Lines IdentityLines(const SpecificationRecord& r) {
  // Zero becomes an empty string here, which makes LabelledLines leave the line out.
  const auto number = [](int64_t v) { return v == 0 ? std::string() : std::to_string(v); };
  const auto memory = [](int32_t v) { return v <= 0 ? std::string() : MemorySize(v); };
  // The cast to unsigned keeps the major part from turning negative when the top bit is set.
  // Revision and text together read "1.2 (text)"; either one alone stands without brackets.
  std::string firmware = r.fwrv == 0 ? std::string() : RevisionText(uint32_t(r.fwrv));
  const std::string firmwareText = Text(r.fwcn);
  if (!firmwareText.empty())
    firmware = firmware.empty() ? firmwareText : firmware + " (" + firmwareText + ")";
  // The camera's other identity values, whose meaning is the camera's own: shown by their
  // codes when they hold anything.
  std::string other;
  const auto add = [&other](const char* code, const std::string& value) {
    if (!value.empty()) other += (other.empty() ? "" : ", ") + std::string(code) + " " + value;
  };
  add("cccn", Text(r.cccn));
  add("cacn", Text(r.cacn));
  add("ipcn", Text(r.ipcn));
  add("ucrv", number(r.ucrv));
  add("ccsv", number(r.ccsv));
  add("carv", number(r.carv));
  add("iprn", number(r.iprn));
  add("pcnt", number(r.pcnt));
  add("scnt", number(r.scnt));
  const std::string answer = Text(r.crstText);
  std::string host = std::to_string(r.crst) + (answer.empty() ? "" : ", " + answer);
  // Only a 2 without an answer text is put into words; otherwise the number is shown, followed by
  // the text if there is one. The value is never empty, so this line is always printed.
  if (r.crst == 2 && answer.empty()) host = "refused by the camera (2)";
  return Lines{
      {"Camera", Text(r.vdid)},
      {"Model", Text(r.ptid)},
      {"Serial number", number(r.sern)},
      {"Hardware revision", r.hwrv == 0 ? std::string() : RevisionText(uint32_t(r.hwrv))},
      {"Firmware", firmware},
      {"Memory", memory(r.rams)},
      {"Host parameter memory", memory(r.hprs)},
      {"Other values", other},
      {"Host identity", host},
  };
}

Lines StatusLines(const StatusRecord& r) {
  const std::pair<const char*, uint32_t> flags[] = {
      {"word 0 bit 20", r.w0Bit20}, {"word 0 bit 21", r.w0Bit21}, {"word 0 bit 24", r.w0Bit24},
      {"word 0 bit 25", r.w0Bit25}, {"word 1 bit 29", r.w1Bit29}, {"word 1 bit 30", r.w1Bit30},
      {"word 1 bit 31", r.w1Bit31}};
  std::string set;
  // Any nonzero value counts as set, not just 1.
  for (const auto& [name, value] : flags)
    if (value != 0) set += (set.empty() ? "" : ", ") + std::string(name);
  return Lines{
      {"Level", std::to_string(r.signedLevel)},
      {"Flags set", set.empty() ? "none" : set},
      {"State words", Hex32(r.stateWord0) + " " + Hex32(r.stateWord1) + " " + Hex32(r.stateWord2)},
      {"Extra words", Hex32(r.extraWord0) + " " + Hex32(r.extraWord1)},
  };
}

Lines ErrorLines(const ErrorRecord& r) {
  const std::string when = DateTimeText(r.errorTime);
  // A zero code with a text is still reported as an error, "0, text". Only when both are missing
  // is the time labelled as the camera's clock instead of the time of an error.
  if (r.errorCode == 0 && Text(r.errorText).empty())
    return {{"Last error", "none" + (when.empty() ? "" : " (camera clock " + when + ")")}};
  std::string error = std::to_string(r.errorCode);
  if (!Text(r.errorText).empty()) error += ", " + Text(r.errorText);
  if (!when.empty()) error += " (" + when + ")";
  return {{"Last error", error}};
}

Lines ClockLines(const HostDateTime& t) {
  const std::string when = DateTimeText(t);
  // An empty value would make the line disappear, so an all-zero clock gets words.
  return {{"Clock", when.empty() ? "not set (all zero)" : when}};
}

Lines FileInfoLines(const std::string& path, const FileInfo& r) {
  std::string kind = KindOf(path);
  const std::string format = Text(r.imcnText);
  if (!format.empty()) kind += " (" + format + ")";
  std::string size = "unknown (the camera did not say)";
  // A negative length means unknown, while 0 is a real size. From 1000 up the short form is added,
  // "11900 bytes (11.9 kB)"; below that it would only repeat the count.
  if (r.fileLength >= 0) {
    size = std::to_string(r.fileLength) + (r.fileLength == 1 ? " byte" : " bytes");
    if (r.fileLength >= 1000) size += " (" + ShortSize(r.fileLength) + ")";
  }
  std::string picture;
  if (r.imageWidth != 0 || r.imageHeight != 0)
    picture = std::to_string(r.imageWidth) + " x " + std::to_string(r.imageHeight) + " pixels, " +
              std::to_string(r.bitsPerPixel) + " bits per pixel";
  const std::string date = DateTimeText(r.dateTime1);
  return Lines{
      {"File", path},       {"Kind", kind},
      {"Size", size},       {"Date", date.empty() ? "none" : date},
      {"Picture", picture}, {"sdss flag", r.sdssFlag ? "set" : "not set"},
  };
}

// Expects a JSON object: value() throws on other types. The contains() checks come first because
// operator[] on a const object must not be given a missing key.
std::string ValueLine(const nlohmann::json& value) {
  const nlohmann::json& code = value.contains("featureCode") ? value["featureCode"] : nullptr;
  const std::string name = code.is_string() ? code.get<std::string>() : DumpJson(code);
  const nlohmann::json& v = value.contains("value") ? value["value"] : nullptr;
  std::string text;
  // Quotes mark real texts only; other values that JSON carries as strings are printed bare.
  if (value.value("valueType", 0) == TAG_TEXT && v.is_string())
    text = "\"" + v.get<std::string>() + "\"";
  else if (v.is_string())
    text = v.get<std::string>();
  else
    text = DumpJson(v);
  return name + ": " + text + "\n";
}

// Tries the forms in order: a list of entries, a range, a single value, then the name alone. A
// range is recognised by "minimum"; a missing maximum or default shows as "?".
std::string CapabilityText(const nlohmann::json& capability) {
  const auto number = [&capability](const char* key) {
    return capability.contains(key) ? DumpJson(capability[key]) : std::string("?");
  };
  const nlohmann::json& code = capability.value("featureCode", nlohmann::json());
  const std::string name = code.is_string() ? code.get<std::string>() : DumpJson(code);
  const std::string caption = capability.value("caption", "");
  std::string out = (caption.empty() ? name : caption + " (" + name + ")");
  if (capability.contains("entries")) {
    out += ": one of\n";
    // A missing default becomes null, which matches no entry that has a non-null value, so none of
    // those is marked.
    const nlohmann::json& chosen = capability.value("defaultValue", nlohmann::json());
    // Measures the same dumped text that is printed below, so the padding cannot go negative. For
    // values 1 and 10 the width is 2, and "1" gets 3 spaces where "10" gets 2.
    size_t width = 0;
    for (const nlohmann::json& entry : capability["entries"])
      width = std::max(width, DumpJson(entry.value("value", nlohmann::json())).size());
    for (const nlohmann::json& entry : capability["entries"]) {
      const nlohmann::json& v = entry.value("value", nlohmann::json());
      const std::string value = DumpJson(v);
      out += "  " + value + std::string(width - value.size() + 2, ' ') + entry.value("label", "") +
             (v == chosen ? "  (default)" : "") + "\n";
    }
    return out;
  }
  if (capability.contains("minimum"))
    return out + ": " + number("minimum") + " to " + number("maximum") + ", default " +
           number("defaultValue") + "\n";
  if (capability.contains("value")) return out + ": " + DumpJson(capability["value"]) + "\n";
  return out + "\n";
}

}  // namespace kavlo::cli
