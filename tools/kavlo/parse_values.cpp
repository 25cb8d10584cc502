/*
 * Turns command-line text into checked values: integers, four-character codes, bytes, dates,
 * time-lapse settings and port bindings. ParseInteger does the number work for the codes,
 * time-lapse fields and port numbers, and ParseBytesArgument chooses between hex text and a local
 * file. The parsers share one convention: they return false with a message in `error`, and write
 * their result only once the whole input has been accepted.
 */
#include "parse_values.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kavlo::cli {

namespace {

bool Fail(std::string& error, std::string text) {
  error = std::move(text);
  return false;
}

std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  quoted += text;
  quoted += '\'';
  return quoted;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Exactly `digits` decimal digits at text[at...].
bool FixedDigits(std::string_view text, size_t at, size_t digits, int& value) {
  // The bounds are tested at each digit, so a short text fails instead of being read past its end.
  // Signs and blanks are not digits and fail too.
  value = 0;
  for (size_t i = at; i < at + digits; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// `month` must be 1 to 12, as it indexes the table. 2000 is a leap year through the rule of 400,
// whereas 2001 is not.
int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

bool ParseInteger(std::string_view text, int64_t minimum, int64_t maximum, int64_t& value,
                  std::string& error) {
  std::string_view digits = text;
  bool negative = digits.starts_with('-');
  // Only one sign is taken off. In "--5" the second one reaches from_chars, which accepts no minus
  // for an unsigned type, so the text is refused.
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  int base = 10;
  // from_chars does not take a "0x" prefix itself. Since the sign is already gone, "-0x10" gives
  // -16.
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    base = 16;
    digits.remove_prefix(2);
  }
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  // The comparison of `end` refuses trailing text such as "12abc", and the empty test catches "",
  // "-" and "0x". A number too big for 64 bits still has all its digits consumed, so it passes on
  // to the range message below.
  if (digits.empty() || ec == std::errc::invalid_argument || end != digits.data() + digits.size())
    return Fail(error, Quoted(text) + " is not a number");
  constexpr uint64_t kLimit = uint64_t(INT64_MAX);
  // The negative side reaches one further: 9223372036854775808 is accepted only with a minus sign.
  if (ec == std::errc::result_out_of_range || magnitude > kLimit + (negative ? 1 : 0))
    return Fail(error, Quoted(text) + " is out of range");
  // The subtraction is done unsigned, where it wraps: for 5 it gives 2^64 - 5, which converts to
  // -5. Negating a signed value would overflow for the smallest int64_t.
  int64_t v = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
  if (v < minimum || v > maximum)
    return Fail(error, Quoted(text) + " is out of range (" + std::to_string(minimum) + " to " +
                           std::to_string(maximum) + ")");
  value = v;
  return true;
}

bool ParseCode(std::string_view text, uint32_t& code, std::string& error) {
  // Four digits such as "1234", and short hex such as "0x1F", are also four characters long; these
  // tests make them numbers and not codes.
  bool allDigits = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  bool hex = text.starts_with("0x") || text.starts_with("0X");
  if (text.size() == 4 && !allDigits && !hex) {
    uint32_t c = 0;
    for (char ch : text) {
      if (ch < 0x20 || ch > 0x7e)
        return Fail(error, Quoted(text) + " is not a four-character code");
      // The first character ends up in the highest byte: "abcd" gives 0x61626364.
      c = (c << 8) | uint8_t(ch);
    }
    code = c;
    return true;
  }
  int64_t value;
  if (!ParseInteger(text, 0, UINT32_MAX, value, error))
    return Fail(error, Quoted(text) + " is neither a four-character code nor a number (0 to " +
                           "0xFFFFFFFF)");
  code = uint32_t(value);
  return true;
}

// Blanks may stand between pairs but not inside one: "0a 1B" gives the bytes 10 and 27, while "a
// b" is refused. Empty or blank text succeeds with no bytes.
bool ParseHex(std::string_view text, std::vector<uint8_t>& bytes, std::string& error) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < text.size()) {
    if (IsBlank(text[i])) {
      ++i;
      continue;
    }
    int hi = HexDigit(text[i]);
    if (hi < 0) return Fail(error, "hex bytes hold a character that is not a hex digit");
    if (i + 1 >= text.size() || IsBlank(text[i + 1]))
      return Fail(error, "hex bytes must come in pairs of digits");
    int lo = HexDigit(text[i + 1]);
    if (lo < 0) return Fail(error, "hex bytes hold a character that is not a hex digit");
    out.push_back(uint8_t(hi << 4 | lo));
    i += 2;
  }
  bytes = std::move(out);
  return true;
}

bool ReadLocalFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                   std::string& error) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return Fail(error, path + ": " + std::strerror(errno));
  std::vector<uint8_t> out;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
    // Tested before the chunk is added, so the buffer never grows past the limit. A file of
    // exactly `maxBytes` passes.
    if (out.size() + n > maxBytes)
      return Fail(error, path + ": larger than " + std::to_string(maxBytes) + " bytes");
    out.insert(out.end(), chunk, chunk + n);
  }
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  if (std::ferror(f.get())) return Fail(error, path + ": read failed");
  bytes = std::move(out);
  return true;
}

bool ParseBytesArgument(std::string_view text, size_t maxBytes, std::vector<uint8_t>& bytes,
                        std::string& error) {
  // '@' cannot begin hex text, so the two forms are never confused.
  if (text.starts_with('@')) {
    if (text.size() == 1) return Fail(error, "'@' must be followed by a file name");
    return ReadLocalFile(std::string(text.substr(1)), maxBytes, bytes, error);
  }
  std::vector<uint8_t> out;
  if (!ParseHex(text, out, error)) return false;
  if (out.size() > maxBytes)
    return Fail(error, "more than " + std::to_string(maxBytes) + " bytes given");
  bytes = std::move(out);
  return true;
}

HostDateTime LocalDateTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm counts years from 1900 and months from 0: February 2001 is held as 101 and 1.
  return HostDateTime{uint16_t(tm.tm_year + 1900),
                      uint16_t(tm.tm_mon + 1),
                      uint16_t(tm.tm_mday),
                      uint16_t(tm.tm_hour),
                      uint16_t(tm.tm_min),
                      uint16_t(tm.tm_sec),
                      0};
}

bool ParseDateTime(std::string_view text, HostDateTime& value, std::string& error) {
  if (text == "now") {
    HostDateTime now = LocalDateTime(std::time(nullptr));
    if (now.year < 1970 || now.year > 2069)
      return Fail(error, "the local clock lies outside the camera clock's years 1970 to 2069");
    value = now;
    return true;
  }
  int y, mo, d, h, mi, s;
  // The length is tested first, which makes the fixed positions valid to read. The six numbers are
  // all set only when the whole chain holds, so nothing may use them before the test of `shape`.
  bool shape = text.size() == 19 && text[4] == '-' && text[7] == '-' && text[10] == 'T' &&
               text[13] == ':' && text[16] == ':' && FixedDigits(text, 0, 4, y) &&
               FixedDigits(text, 5, 2, mo) && FixedDigits(text, 8, 2, d) &&
               FixedDigits(text, 11, 2, h) && FixedDigits(text, 14, 2, mi) &&
               FixedDigits(text, 17, 2, s);
  if (!shape) return Fail(error, Quoted(text) + " is not 'now' or YYYY-MM-DDTHH:MM:SS");
  if (y < 1970 || y > 2069) return Fail(error, "year must lie between 1970 and 2069");
  if (mo < 1 || mo > 12) return Fail(error, "month must lie between 01 and 12");
  // Must follow the month check, because DaysInMonth indexes its table by month. "2001-02-29"
  // fails here, as that February has 28 days.
  if (d < 1 || d > DaysInMonth(y, mo)) return Fail(error, Quoted(text) + " has no such day");
  // No lower bounds are needed, since FixedDigits cannot give a negative number. A leap second
  // written as 60 is refused.
  if (h > 23 || mi > 59 || s > 59) return Fail(error, Quoted(text) + " has no such time");
  value = HostDateTime{
      uint16_t(y), uint16_t(mo), uint16_t(d), uint16_t(h), uint16_t(mi), uint16_t(s), 0};
  return true;
}

bool ParseTimeLapse(std::string_view text, uint32_t& packed, std::string& error) {
  size_t first = text.find(',');
  // Without a first comma npos is passed on, because npos + 1 would wrap to 0 and start the search
  // again at the beginning.
  size_t second = first == std::string_view::npos ? first : text.find(',', first + 1);
  if (second == std::string_view::npos || text.find(',', second + 1) != std::string_view::npos)
    return Fail(error, Quoted(text) + " is not COUNT,DELAY,SIZE");
  int64_t count, delay, size;
  std::string why;
  if (!ParseInteger(text.substr(0, first), 0, 255, count, why))
    return Fail(error, "time-lapse count: " + why);
  if (!ParseInteger(text.substr(first + 1, second - first - 1), 0, 65535, delay, why))
    return Fail(error, "time-lapse delay: " + why);
  if (!ParseInteger(text.substr(second + 1), 0, 255, size, why))
    return Fail(error, "time-lapse size: " + why);
  // The packed order differs from the typed one: count in the top byte, then size, then delay in
  // the low 16 bits. "3,10,1" gives 0x0301000A. The ranges checked above keep the parts from
  // overlapping.
  packed = uint32_t(count) << 24 | uint32_t(size) << 16 | uint32_t(delay);
  return true;
}

bool ParsePortBinding(std::string_view text, int& port, std::string& path, std::string& error) {
  // The first '=' divides the text, so the path may hold others: "2=/tmp/a=b" gives port 2 and
  // "/tmp/a=b". A missing number is left for ParseInteger to refuse.
  size_t equals = text.find('=');
  if (equals == std::string_view::npos || equals + 1 == text.size())
    return Fail(error, Quoted(text) + " is not N=PATH");
  int64_t n;
  std::string why;
  if (!ParseInteger(text.substr(0, equals), 1, 6, n, why)) return Fail(error, "COM port: " + why);
  port = int(n);
  path = std::string(text.substr(equals + 1));
  return true;
}

}  // namespace kavlo::cli
