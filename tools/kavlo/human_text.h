// The camera's records as a person reads them: labelled lines with units and dates, in the
// order that tells most first. The JSON forms (json_records.h) keep the records' field names.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "kavlo/records.h"

namespace kavlo::cli {

// Labels and their values, in the order shown.
using Lines = std::vector<std::pair<std::string, std::string>>;

// "Label: value" lines with the values in one column; a pair with an empty value is left out.
std::string LabelledLines(const Lines& lines);

// "2026-12-25 16:35:38"; empty for a record that holds no date (every field 0).
std::string DateTimeText(const HostDateTime& t);
// A file's size for a table: "512 B", "11.9 kB", "2.1 MB" (decimal units, as the progress
// display shows them).
std::string ShortSize(int64_t bytes);
// A memory size: "512 bytes", "8 MiB", "1.5 KiB".
std::string MemorySize(int64_t bytes);
// "4 bytes: 00 11 22 33" (the count, then the bytes in hex; "0 bytes" alone).
std::string BytesLine(const uint8_t* bytes, size_t count);
// A revision number kept as major << 16 | minor: 0x00010002 gives "1.2".
std::string RevisionText(uint32_t revision);

// What a camera file is, in words, by its name: "folder" for a path that ends in '/', else by
// its extension "picture", "sound", "movie", "script", "text", or "file".
std::string KindOf(const std::string& path);

// The labelled lines of identity, status, error, clock and file information.
Lines IdentityLines(const SpecificationRecord& r);
Lines StatusLines(const StatusRecord& r);
Lines ErrorLines(const ErrorRecord& r);
Lines ClockLines(const HostDateTime& t);
Lines FileInfoLines(const std::string& path, const FileInfo& r);

// A feature or tag value in its JSON form ({featureCode, valueType, value}) as one line:
// "flsh: 1", "ownr: \"Ann\"" for a text, the hex of a 16-byte block.
std::string ValueLine(const nlohmann::json& value);
// A capability in its JSON form (CapabilityJson) as lines: the caption and code, then the
// choices one per line with the default marked, or the range, or the value.
std::string CapabilityText(const nlohmann::json& capability);

}  // namespace kavlo::cli
