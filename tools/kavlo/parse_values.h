// Parsers for the values given on the command line. Each returns false and a message fit to
// show the user (the program then exits with status 2) when the text cannot be used.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "kavlo/records.h"

namespace kavlo::cli {

// A signed integer in decimal ("-12") or hex ("0x1F"), within [minimum, maximum].
bool ParseInteger(std::string_view text, int64_t minimum, int64_t maximum, int64_t& value,
                  std::string& error);

// A feature, tag or data-type code: four characters of printable ASCII ("baud", "JPEG") give
// their four-character code; a decimal or 0x number gives itself (0 to 0xFFFFFFFF). Four
// digits ("1000") count as a number.
bool ParseCode(std::string_view text, uint32_t& code, std::string& error);

// Hex bytes ("0a1B", "0a 1b ff"): pairs of hex digits, spaces, tabs and line ends allowed
// between pairs. An empty text gives no bytes.
bool ParseHex(std::string_view text, std::vector<uint8_t>& bytes, std::string& error);

// The whole content of the file at `path`, at most `maxBytes` bytes.
bool ReadLocalFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                   std::string& error);

// A byte argument: "@FILE" gives the file's bytes as they are (at most `maxBytes`), anything
// else is parsed by ParseHex.
bool ParseBytesArgument(std::string_view text, size_t maxBytes, std::vector<uint8_t>& bytes,
                        std::string& error);

// "YYYY-MM-DDTHH:MM:SS" (a real calendar date, years 1970 to 2069, the camera clock's span) or
// "now" (the local time). The reserved field is 0.
bool ParseDateTime(std::string_view text, HostDateTime& value, std::string& error);

// The local time `t` as a HostDateTime (reserved 0).
HostDateTime LocalDateTime(std::time_t t);

// "COUNT,DELAY,SIZE" into the packed time-lapse parameter: count (0 to 255) in bits 24-31,
// size (0 to 255) in bits 16-23, delay (0 to 65535) in bits 0-15.
bool ParseTimeLapse(std::string_view text, uint32_t& packed, std::string& error);

// "N=PATH" for --com: a COM port number 1 to 6 and a non-empty device path.
bool ParsePortBinding(std::string_view text, int& port, std::string& path, std::string& error);

}  // namespace kavlo::cli
