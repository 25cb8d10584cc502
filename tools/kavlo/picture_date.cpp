#include "picture_date.h"

#include <cstdio>
#include <cstring>

namespace kavlo::cli {

namespace {

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// A packed BCD byte as a number, or -1 when a nibble is not a decimal digit.
int Bcd(uint32_t byte) {
  const uint32_t high = (byte >> 4) & 15, low = byte & 15;
  return high > 9 || low > 9 ? -1 : int(high * 10 + low);
}

// --- The EXIF reader ---

// The TIFF structure inside an EXIF block: every read checks its bound, and a read that would
// leave the block fails.
class TiffReader {
 public:
  explicit TiffReader(std::span<const uint8_t> tiff) : tiff_(tiff) {}

  // Reads the byte order and the magic number. False when this is no TIFF header.
  bool Start() {
    if (tiff_.size() < 8) return false;
    if (tiff_[0] == 'I' && tiff_[1] == 'I') {
      little_ = true;
    } else if (tiff_[0] != 'M' || tiff_[1] != 'M') {
      return false;
    }
    uint16_t magic = 0;
    return U16(2, magic) && magic == 42;
  }

  bool U16(uint64_t offset, uint16_t& value) const {
    if (offset + 2 > tiff_.size()) return false;
    const uint8_t* p = tiff_.data() + offset;
    value = little_ ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
    return true;
  }

  bool U32(uint64_t offset, uint32_t& value) const {
    if (offset + 4 > tiff_.size()) return false;
    const uint8_t* p = tiff_.data() + offset;
    value =
        little_
            ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
            : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    return true;
  }

  // The bytes of an ASCII entry whose value field stands at `field` (inline up to 4 bytes, else
  // at the offset the field holds). Empty when they do not lie inside the block.
  std::span<const uint8_t> Ascii(uint64_t field, uint32_t count) const {
    uint64_t at = field;
    if (count > 4) {
      uint32_t offset = 0;
      if (!U32(field, offset)) return {};
      at = offset;
    }
    if (at + count > tiff_.size()) return {};
    return tiff_.subspan(size_t(at), count);
  }

  // Calls `visit(tag, type, count, valueField)` for each whole entry of the IFD at `offset`.
  template <typename Visit>
  void ForEachEntry(uint64_t offset, Visit visit) const {
    uint16_t entries = 0;
    if (!U16(offset, entries)) return;
    for (uint32_t i = 0; i < entries; ++i) {
      const uint64_t entry = offset + 2 + 12 * uint64_t(i);
      uint16_t tag = 0, type = 0;
      uint32_t count = 0;
      if (!U16(entry, tag) || !U16(entry + 2, type) || !U32(entry + 4, count) ||
          entry + 12 > tiff_.size())
        return;
      visit(tag, type, count, entry + 8);
    }
  }

 private:
  std::span<const uint8_t> tiff_;
  bool little_ = false;
};

constexpr uint16_t kTypeAscii = 2;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeIfd = 13;
constexpr uint16_t kTagDateTime = 0x0132;
constexpr uint16_t kTagExifIfd = 0x8769;
constexpr uint16_t kTagDateTimeOriginal = 0x9003;
constexpr uint16_t kTagDateTimeDigitized = 0x9004;
constexpr uint16_t kTagOffsetTime = 0x9010;
constexpr uint16_t kTagOffsetTimeOriginal = 0x9011;
constexpr uint16_t kTagOffsetTimeDigitized = 0x9012;

bool Digits(std::span<const uint8_t> text, size_t at, size_t count, int& value) {
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// "YYYY:MM:DD HH:MM:SS" (the separators are not looked at). Nothing unless all six fields are
// digits and the date is valid.
std::optional<PictureDate> ParseExifDate(std::span<const uint8_t> text) {
  PictureDate date;
  if (!Digits(text, 0, 4, date.year) || !Digits(text, 5, 2, date.month) ||
      !Digits(text, 8, 2, date.day) || !Digits(text, 11, 2, date.hour) ||
      !Digits(text, 14, 2, date.minute) || !Digits(text, 17, 2, date.second))
    return std::nullopt;
  if (!IsValidPictureDate(date)) return std::nullopt;
  return date;
}

// "+HH:MM" or "-HH:MM" as minutes east of UTC.
std::optional<int> ParseExifOffset(std::span<const uint8_t> text) {
  int hours = 0, minutes = 0;
  if (text.size() < 6 || (text[0] != '+' && text[0] != '-') || !Digits(text, 1, 2, hours) ||
      text[3] != ':' || !Digits(text, 4, 2, minutes) || minutes > 59)
    return std::nullopt;
  const int offset = hours * 60 + minutes;
  return text[0] == '-' ? -offset : offset;
}

// The dates an EXIF block names, as their texts (empty when absent).
struct ExifDates {
  std::span<const uint8_t> original, digitized, modified;
  std::span<const uint8_t> originalOffset, digitizedOffset, modifiedOffset;
};

std::optional<PictureDate> TiffPictureDate(std::span<const uint8_t> tiff) {
  TiffReader reader(tiff);
  uint32_t ifd0 = 0;
  if (!reader.Start() || !reader.U32(4, ifd0)) return std::nullopt;
  ExifDates dates;
  uint32_t exifIfd = 0;
  auto visit = [&](uint16_t tag, uint16_t type, uint32_t count, uint64_t field) {
    if ((tag == kTagExifIfd) && (type == kTypeLong || type == kTypeIfd) && count == 1) {
      reader.U32(field, exifIfd);
      return;
    }
    if (type != kTypeAscii) return;
    std::span<const uint8_t>* text = nullptr;
    switch (tag) {
      case kTagDateTime:
        text = &dates.modified;
        break;
      case kTagDateTimeOriginal:
        text = &dates.original;
        break;
      case kTagDateTimeDigitized:
        text = &dates.digitized;
        break;
      case kTagOffsetTime:
        text = &dates.modifiedOffset;
        break;
      case kTagOffsetTimeOriginal:
        text = &dates.originalOffset;
        break;
      case kTagOffsetTimeDigitized:
        text = &dates.digitizedOffset;
        break;
      default:
        return;
    }
    *text = reader.Ascii(field, count);
  };
  reader.ForEachEntry(ifd0, visit);
  // Only the one EXIF folder the main image points to is read, and only once: no offset can
  // lead the reader round in a loop.
  if (exifIfd != 0 && exifIfd != ifd0) reader.ForEachEntry(exifIfd, visit);

  const std::pair<std::span<const uint8_t>, std::span<const uint8_t>> kinds[] = {
      {dates.original, dates.originalOffset},
      {dates.digitized, dates.digitizedOffset},
      {dates.modified, dates.modifiedOffset}};
  for (const auto& [text, offset] : kinds) {
    std::optional<PictureDate> date = ParseExifDate(text);
    if (!date) continue;
    date->offsetMinutes = ParseExifOffset(offset);
    return date;
  }
  return std::nullopt;
}

}  // namespace

bool IsValidPictureDate(const PictureDate& date) {
  if (date.year < 1970 || date.year > 2999 || date.month < 1 || date.month > 12) return false;
  if (date.day < 1 || date.day > DaysInMonth(date.year, date.month)) return false;
  if (date.hour < 0 || date.hour > 23 || date.minute < 0 || date.minute > 59 || date.second < 0 ||
      date.second > 59)
    return false;
  return !date.offsetMinutes || (*date.offsetMinutes >= -18 * 60 && *date.offsetMinutes <= 18 * 60);
}

std::optional<std::time_t> PictureTime(const PictureDate& date) {
  if (!IsValidPictureDate(date)) return std::nullopt;
  if (date.offsetMinutes) {
    const int64_t seconds = DaysFromCivil(date.year, date.month, date.day) * 86400 +
                            date.hour * 3600 + date.minute * 60 + date.second -
                            int64_t(*date.offsetMinutes) * 60;
    return std::time_t(seconds);
  }
  std::tm local{};
  local.tm_year = date.year - 1900;
  local.tm_mon = date.month - 1;
  local.tm_mday = date.day;
  local.tm_hour = date.hour;
  local.tm_min = date.minute;
  local.tm_sec = date.second;
  local.tm_isdst = -1;  // whether summer time applied on that day is for the system to say
  const std::time_t t = std::mktime(&local);
  if (t == std::time_t(-1)) return std::nullopt;
  return t;
}

std::string PictureDateText(const PictureDate& date) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", date.year, date.month, date.day,
                date.hour, date.minute, date.second);
  std::string out = text;
  if (date.offsetMinutes) {
    const int offset = *date.offsetMinutes;
    const int magnitude = offset < 0 ? -offset : offset;
    std::snprintf(text, sizeof text, "%c%02d:%02d", offset < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    out += text;
  }
  return out;
}

std::optional<PictureDate> CameraTagDate(uint32_t dateWord, std::optional<uint32_t> timeWord) {
  PictureDate date;
  date.month = Bcd(dateWord >> 16 & 0xFF);
  date.day = Bcd(dateWord >> 8 & 0xFF);
  const int year = Bcd(dateWord & 0xFF);
  if (year < 0) return std::nullopt;
  date.year = 1900 + year < 1970 ? 2000 + year : 1900 + year;
  if (timeWord) {
    date.hour = Bcd(*timeWord >> 16 & 0xFF);
    date.minute = Bcd(*timeWord >> 8 & 0xFF);
    date.second = Bcd(*timeWord & 0xFF);
  }
  if (!IsValidPictureDate(date)) return std::nullopt;
  return date;
}

std::optional<PictureDate> ExifPictureDate(std::span<const uint8_t> file) {
  static const uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) return std::nullopt;
  size_t pos = 2;
  // The segments before the picture data: each names its own length, which is checked against
  // the file before anything in it is read.
  while (pos + 4 <= file.size()) {
    if (file[pos] != 0xFF) return std::nullopt;
    const uint8_t marker = file[pos + 1];
    if (marker == 0xFF) {  // a fill byte before the marker
      ++pos;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // markers without a length
      pos += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // the picture data, or its end
    const size_t length = size_t(file[pos + 2]) << 8 | file[pos + 3];
    if (length < 2 || pos + 2 + length > file.size()) return std::nullopt;
    const std::span<const uint8_t> body = file.subspan(pos + 4, length - 2);
    if (marker == 0xE1 && body.size() >= sizeof kExifHeader &&
        std::memcmp(body.data(), kExifHeader, sizeof kExifHeader) == 0) {
      if (std::optional<PictureDate> date = TiffPictureDate(body.subspan(sizeof kExifHeader)))
        return date;
    }
    pos += 2 + length;
  }
  return std::nullopt;
}

}  // namespace kavlo::cli
