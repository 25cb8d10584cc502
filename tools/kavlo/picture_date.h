// The date a picture was taken, as the camera recorded it: from the JPEG's own EXIF block, or
// from the camera's date and time tags of the file. Plain data and pure functions on the standard
// library alone, so that the fuzz target can build the EXIF reader by itself.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>

namespace kavlo::cli {

// A wall-clock date and time as the camera's clock showed it. `offsetMinutes` is the clock's
// offset from UTC when the picture says so (EXIF OffsetTimeOriginal); otherwise the time is taken
// as the local time of this computer.
struct PictureDate {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to the month's last day
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::optional<int> offsetMinutes;

  bool operator==(const PictureDate&) const = default;
};

// True when every field is in range: year 1970 to 2999, a day the month has, 00:00:00 to
// 23:59:59, an offset within +-18 hours. An all-zero date ("0000:00:00", a clock never set) is
// not valid.
bool IsValidPictureDate(const PictureDate& date);

// The moment `date` names: with its offset when it has one, else as local time (mktime).
// Nothing for an invalid date.
std::optional<std::time_t> PictureTime(const PictureDate& date);

// "2001-02-03T04:05:06", with "+01:00" after it when the date has an offset.
std::string PictureDateText(const PictureDate& date);

// The date of the camera's `date` and `time` tags of a file (packed BCD in the low three bytes:
// month, day, year within the century; hour, minute, second), by the camera's year rule: 1900 + y,
// or 2000 + y when that is below 1970. Nothing when a byte is not BCD or a field is out of range.
// Without `timeWord` the time is 00:00:00.
std::optional<PictureDate> CameraTagDate(uint32_t dateWord, std::optional<uint32_t> timeWord);

// The date a JPEG file holds in its EXIF block (APP1 "Exif"): DateTimeOriginal, else
// DateTimeDigitized, else the main image's DateTime, each with its offset tag when present.
// Nothing when `file` is not a JPEG, has no EXIF block, or none of the dates is valid. `file` is
// untrusted: every offset is checked against the EXIF block and the file before it is read.
std::optional<PictureDate> ExifPictureDate(std::span<const uint8_t> file);

}  // namespace kavlo::cli
