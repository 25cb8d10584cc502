// The parts of the downloads that need no camera: picture dates from EXIF blocks and camera tags,
// name formats, patterns and --since dates, the camera's file list with lengths, and the status
// lines on the terminal.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "camera_listing.h"
#include "exif_test_files.h"
#include "name_format.h"
#include "output_file.h"
#include "picture_date.h"
#include "terminal_progress.h"
#include "transfers.h"

namespace kavlo::cli {
namespace {

// Builds an expected date from literals. Hour, minute and second default to midnight, and an
// absent offset means the date carries no zone, which the tests below keep apart from an offset of
// 0. Nothing is range-checked here, so a day such as 29 February 2001 can be built on purpose to
// see it refused later.
PictureDate Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0,
                 std::optional<int> offset = std::nullopt) {
  PictureDate date;
  date.year = y, date.month = mo, date.day = d, date.hour = h, date.minute = mi, date.second = s;
  date.offsetMinutes = offset;
  return date;
}

// --- EXIF dates ---

TEST(CliPictureDateTest, ExifDatesAreFoundAndOrderedByKind) {
  const std::string taken = "2003:04:05 06:07:08";
  // A minimal APP0 segment: marker FF E0, then a big-endian length of 4 that counts its own two
  // bytes and the two data bytes. Placed ahead of the EXIF segment, it makes the reader step over
  // a segment by its length.
  const std::vector<uint8_t> app0 = {0xFF, 0xE0, 0x00, 0x04, 'J', 'F'};
  // Each row differs from its neighbours in one respect. The order of preference is original, then
  // digitized, then the main image's date, and a date that is no real one falls through to the
  // next kind. An offset is kept in signed minutes, so "-03:30" becomes -(3 * 60 + 30) = -210,
  // while "03:30" without a sign is dropped and the date kept.
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    std::optional<PictureDate> date;
  } cases[] = {
      {"original, little-endian", JpegTakenAt(taken), Date(2003, 4, 5, 6, 7, 8)},
      {"original, big-endian", ExifJpeg(ExifTiff({}, {{kExifDateTimeOriginal, taken}}, true)),
       Date(2003, 4, 5, 6, 7, 8)},
      {"after another segment", ExifJpeg(ExifTiff({}, {{kExifDateTimeOriginal, taken}}), app0),
       Date(2003, 4, 5, 6, 7, 8)},
      {"original before digitized and modified",
       ExifJpeg(ExifTiff(
           {{kExifDateTime, "2010:01:01 00:00:00"}},
           {{kExifDateTimeDigitized, "2009:01:01 00:00:00"}, {kExifDateTimeOriginal, taken}})),
       Date(2003, 4, 5, 6, 7, 8)},
      {"digitized when there is no original",
       ExifJpeg(ExifTiff({{kExifDateTime, "2010:01:01 00:00:00"}},
                         {{kExifDateTimeDigitized, "2009:02:03 04:05:06"}})),
       Date(2009, 2, 3, 4, 5, 6)},
      {"the main image's date alone", ExifJpeg(ExifTiff({{kExifDateTime, taken}}, {})),
       Date(2003, 4, 5, 6, 7, 8)},
      {"with its offset",
       ExifJpeg(
           ExifTiff({}, {{kExifDateTimeOriginal, taken}, {kExifOffsetTimeOriginal, "-03:30"}})),
       Date(2003, 4, 5, 6, 7, 8, -210)},
      {"an offset that is no offset",
       ExifJpeg(ExifTiff({}, {{kExifDateTimeOriginal, taken}, {kExifOffsetTimeOriginal, "03:30"}})),
       Date(2003, 4, 5, 6, 7, 8)},
      {"a clock never set, then a good one",
       ExifJpeg(
           ExifTiff({{kExifDateTime, taken}}, {{kExifDateTimeOriginal, "0000:00:00 00:00:00"}})),
       Date(2003, 4, 5, 6, 7, 8)},
      {"blanks for an unknown date", JpegTakenAt("    :  :     :  :  "), std::nullopt},
      {"31 February", JpegTakenAt("2003:02:31 06:07:08"), std::nullopt},
      {"25 o'clock", JpegTakenAt("2003:04:05 25:07:08"), std::nullopt},
      {"a date cut short", JpegTakenAt("2003:04:05 06:07"), std::nullopt},
      {"no EXIF block", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F', 0xFF, 0xD9}, std::nullopt},
      {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a'}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ExifPictureDate(c.file), c.date);
  }
}

// Every length, count and offset of the block is the file's say: none may lead a read outside
// the file (the sanitizer build checks each read; the fuzz target tries every shape).
TEST(CliPictureDateTest, LyingLengthsAndOffsetsAreReadWithinTheFile) {
  const std::vector<uint8_t> good = JpegTakenAt("2003:04:05 06:07:08");
  const PictureDate taken = Date(2003, 4, 5, 6, 7, 8);
  // These positions mirror the layout JpegTakenAt produces, so a change to that helper must be
  // followed here, or the patches below would hit other fields. The TIFF header starts at 2 + 4 +
  // 6 = 12.
  const size_t tiffAt = 2 + 4 + 6;  // SOI, APP1 marker and length, "Exif\0\0"
  // The EXIF folder follows the 8-byte TIFF header and a first folder of one entry: a 2-byte
  // count, the 12-byte entry and the 4-byte link to a next folder. That gives 12 + 8 + 2 + 12 + 4
  // = 38.
  const size_t exifFolderAt = tiffAt + 8 + 2 + 12 + 4;
  // Returns a copy of the good file with some bytes overwritten in place. The size never changes,
  // so each case lies in exactly one field; `at` plus the number of bytes must stay within the
  // file, as std::copy does not check it.
  auto with = [&good](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> file = good;
    std::copy(bytes.begin(), bytes.end(), file.begin() + long(at));
    return file;
  };
  // Within a 12-byte folder entry the tag takes bytes 0-1, the type 2-3, the count 4-7 and the
  // value or offset 8-11, hence the + 4 and + 8 after the 2-byte folder count. The segment length
  // at 4 is big-endian, but the TIFF fields are little-endian here: {8, 0, 0, 0} is offset 8, the
  // first folder itself, which must yield no date rather than an endless walk.
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    std::optional<PictureDate> date;
  } cases[] = {
      {"segment longer than the file", with(4, {0xFF, 0xFF}), std::nullopt},
      {"segment length below 2", with(4, {0x00, 0x01}), std::nullopt},
      {"first folder past the end", with(tiffAt + 4, {0xF0, 0xFF, 0xFF, 0x7F}), std::nullopt},
      // The whole entries are read; the ones the count promises beyond the block are not.
      {"entry count past the end", with(tiffAt + 8, {0xFF, 0xFF}), taken},
      {"EXIF folder past the end", with(tiffAt + 8 + 2 + 8, {0xFF, 0xFF, 0xFF, 0xFF}),
       std::nullopt},
      {"EXIF folder is the first one", with(tiffAt + 8 + 2 + 8, {8, 0, 0, 0}), std::nullopt},
      {"text past the end", with(exifFolderAt + 2 + 8, {0xF8, 0xFF, 0xFF, 0xFF}), std::nullopt},
      {"text count past the end", with(exifFolderAt + 2 + 4, {0xFF, 0xFF, 0xFF, 0x0F}),
       std::nullopt},
      {"wrong magic number", with(tiffAt + 2, {43, 0}), std::nullopt},
      {"no byte order", with(tiffAt, {'X', 'X'}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy has no spare capacity left over from building the case, so a read one byte too
    // far leaves the allocation and the sanitizer can see it.
    std::vector<uint8_t> exact(c.file);  // a buffer of exactly the file's size
    EXPECT_EQ(ExifPictureDate(exact), c.date);
  }
  // The file cut anywhere before the end of its EXIF block has no date, cut after it still has.
  const size_t blockEnd = 4 + (size_t(good[4]) << 8 | good[5]);
  // The bound is inclusive, so both the empty file and the whole one are tried.
  for (size_t size = 0; size <= good.size(); ++size) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(size));
    // Keeps the buffer as tight as the cut, for the same reason as the exact copy above.
    cut.shrink_to_fit();
    EXPECT_EQ(ExifPictureDate(cut), size < blockEnd ? std::nullopt : std::optional(taken)) << size;
  }
}

TEST(CliPictureDateTest, CameraTagsFollowTheYearRule) {
  // Both tags are BCD with the top byte reserved: month, day, two-digit year, and hour, minute,
  // second. 0x00123199 reads as month 12, day 31, year 99. Years 70 to 99 belong to the 1900s and
  // 00 to 69 to the 2000s, so the rows for 69 and 70 pin the boundary: 2069 and 1970. A missing
  // time means midnight, but a time that is present and invalid discards the date too.
  const struct {
    uint32_t date;
    std::optional<uint32_t> time;
    std::optional<PictureDate> expected;
  } cases[] = {
      {0x00123199, 0x00235958, Date(1999, 12, 31, 23, 59, 58)},
      {0x00010205, 0x00000000, Date(2005, 1, 2)},
      {0x00010269, std::nullopt, Date(2069, 1, 2)},
      {0x00010270, 0x00010203, Date(1970, 1, 2, 1, 2, 3)},
      {0xFF123199, 0xFF235958, Date(1999, 12, 31, 23, 59, 58)},  // the reserved byte is ignored
      {0x00000000, 0x00000000, std::nullopt},                    // a clock never set
      {0x00023101, 0x00000000, std::nullopt},                    // 31 February
      {0x001A0101, 0x00000000, std::nullopt},                    // not BCD
      {0x00010101, 0x00240000, std::nullopt},                    // 24 o'clock
      {0x00010101, 0x0000005A, std::nullopt},
  };
  for (const auto& c : cases) {
    // The trace prints the tag in decimal, so 0x00010270 shows up as 66160 in a failure.
    SCOPED_TRACE(c.date);
    EXPECT_EQ(CameraTagDate(c.date, c.time), c.expected);
  }
}

TEST(CliPictureDateTest, TimesWithAnOffsetAreExactAndOthersLocal) {
  EXPECT_EQ(PictureTime(Date(2001, 2, 3, 4, 5, 6, 0)), std::time_t(981173106));
  // An offset of 90 minutes means the local clock is ahead of UTC, so the same clock reading is 90
  // * 60 = 5400 seconds earlier.
  EXPECT_EQ(PictureTime(Date(2001, 2, 3, 4, 5, 6, 90)), std::time_t(981173106 - 5400));
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0, so 101 and 1 are February 2001. With tm_isdst at
  // -1 mktime decides about summer time itself, and the expected value holds in whatever zone the
  // test runs.
  local.tm_year = 101, local.tm_mon = 1, local.tm_mday = 3, local.tm_hour = 4;
  local.tm_min = 5, local.tm_sec = 6, local.tm_isdst = -1;
  EXPECT_EQ(PictureTime(Date(2001, 2, 3, 4, 5, 6)), std::mktime(&local));
  // 2001 is no leap year. The date must be refused, not carried over to 1 March as mktime would
  // do.
  EXPECT_EQ(PictureTime(Date(2001, 2, 29)), std::nullopt);
  EXPECT_EQ(PictureDateText(Date(2001, 2, 3, 4, 5, 6, -90)), "2001-02-03T04:05:06-01:30");
}

// --- Names, patterns, --since ---

TEST(CliNameFormatTest, FormatsAreCheckedAndExpandSafely) {
  // Refused at parsing, before there is a file to name: an empty format, an absolute path, an
  // unknown field, a lone % at the end, "." or ".." as a path part, and a format that ends in a
  // slash and so names no file.
  for (const char* bad : {"", "/abs/%f", "%q", "%", "a%", "../%f", "x/./%f", "%Y/", "%f/.."}) {
    NameFormat format;
    std::string error;
    EXPECT_FALSE(ParseNameFormat(bad, format, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  const PictureDate taken = Date(2001, 2, 3, 4, 5, 6);
  // Expansion can still fail for a format that parsed, since it depends on the file: a date field
  // without a date, or a folder or name that turns into "..". A slash or control character inside
  // a camera name becomes "_", and the two-byte control character C2 9B becomes a single one. %p
  // adds no doubled or leading slash: "A/B/" gives "2/A/B/X.JPG", and an empty folder just
  // "X.JPG".
  const struct {
    const char* format;
    CameraName name;
    std::optional<PictureDate> date;
    const char* local;  // null: refused
  } cases[] = {
      {"%Y%m%d-%H%M%S-%f", {1, "DCIM/", "PIC00001.JPG"}, taken, "20010203-040506-PIC00001.JPG"},
      {"%Y/%m/%n.%e", {1, "DCIM/", "PIC00001.JPG"}, taken, "2001/02/PIC00001.JPG"},
      {"%D/%p/%f", {2, "A/B/", "X.JPG"}, std::nullopt, "2/A/B/X.JPG"},
      {"%p/%f", {1, "", "X.JPG"}, std::nullopt, "X.JPG"},
      {"%n%%%e", {1, "", "NOEXT"}, std::nullopt, "NOEXT%"},
      {"%Y-%f", {1, "", "X.JPG"}, std::nullopt, nullptr},  // no date to name it by
      // Camera texts cannot climb out or send control characters.
      {"%f", {1, "", "A/B\x1b[2J"}, std::nullopt, "A_B_[2J"},
      {"%p/%f", {1, "../", "X"}, std::nullopt, nullptr},
      {"%n", {1, "", ".."}, std::nullopt, nullptr},
      {"%f",
       {1, "",
        "A\xc2\x9b"
        "B"},
       std::nullopt,
       "A_B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    NameFormat format;
    // The marker value shows whether a refused expansion left the caller's string alone; the
    // refused cases check for it below.
    std::string error, local = "untouched";
    ASSERT_TRUE(ParseNameFormat(c.format, format, error)) << error;
    const bool ok = ExpandNameFormat(format, c.name, c.date, local, error);
    if (c.local) {
      EXPECT_TRUE(ok) << error;
      EXPECT_EQ(local, c.local);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(local, "untouched");
    }
  }
}

TEST(CliNameFormatTest, PatternsSelectByPathFolderOrName) {
  const struct {
    const char* pattern;
    const char* path;
    bool selected;
  } cases[] = {
      {"*.JPG", "1:DCIM/TRIP/PIC00003.JPG", true},
      {"*.jpg", "1:DCIM/PIC00001.JPG", true},
      {"*.JPG", "1:README.TXT", false},
      {"PIC0000?.JPG", "1:DCIM/PIC00001.JPG", true},
      {"1:DCIM/*.JPG", "1:DCIM/PIC00001.JPG", true},
      {"1:DCIM/*.JPG", "1:DCIM/TRIP/P.JPG", false},
      {"2:DCIM/*.JPG", "1:DCIM/PIC00001.JPG", false},
      {"DCIM/*.JPG", "2:DCIM/X.JPG", true},
      {"DCIM/*", "1:DCIM/TRIP/X.JPG", false},
      {"1:DCIM/", "1:DCIM/TRIP/X.JPG", true},
      {"DCIM/TRIP/", "1:DCIM/TRIP/X.JPG", true},
      {"1:DCIM/", "1:DCIMX/Y.JPG", false},
      {"1:*", "1:README.TXT", true},
      {"[AB]*.TXT", "1:B.TXT", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesCameraPattern(c.pattern, c.path), c.selected) << c.pattern << " " << c.path;
}

TEST(CliNameFormatTest, SinceTakesADayOrATime) {
  // Fields need their full width, the day and time may be joined by T or a blank, and nothing may
  // follow. hasTime records whether a time was written, so that "2001-02-03" can be told from
  // midnight given explicitly; it is checked only for texts that parse.
  const struct {
    const char* text;
    std::optional<PictureDate> date;
    bool hasTime;
  } cases[] = {
      {"2001-02-03", Date(2001, 2, 3), false},
      {"2001-02-03T04:05", Date(2001, 2, 3, 4, 5), true},
      {"2001-02-03 04:05:06", Date(2001, 2, 3, 4, 5, 6), true},
      {"2001-02-29", std::nullopt, false},
      {"2001-2-3", std::nullopt, false},
      {"2001-02-03T4:05", std::nullopt, false},
      {"2001-02-03T04:05:", std::nullopt, false},
      {"2001-02-03x", std::nullopt, false},
      {"yesterday", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SinceDate since;
    std::string error;
    const bool ok = ParseSinceDate(c.text, since, error);
    EXPECT_EQ(ok, c.date.has_value()) << error;
    if (ok) {
      EXPECT_EQ(since.date, *c.date);
      EXPECT_EQ(since.hasTime, c.hasTime);
    } else {
      // The message has to name the option, as the bad text alone would not tell the user which
      // argument it came from.
      EXPECT_NE(error.find("--since"), std::string::npos);
    }
  }
}

// --- The camera's file list ---

TEST(CliCameraListingTest, EachFileIsKeptOnceWithItsListedLength) {
  auto entry = [](const char* path, int32_t length) {
    // The value-initialized entry is all zeros, so copying at most one byte less than the path
    // field holds leaves a terminating null even for a path that is too long.
    FileListEntry e{};
    e.file.kind = 1;
    e.file.drive = int16_t(path[0] - '0');
    std::strncpy(e.file.path, path, sizeof e.file.path - 1);
    e.fileLength = length;
    return e;
  };
  // The first and last entries are the same file, so three entries must give two files, in the
  // order of their first appearance.
  const FileListEntry entries[] = {entry("1:DCIM/A.JPG", 1000), entry("2:/B.TXT", -1),
                                   entry("1:DCIM/A.JPG", 1000)};
  std::vector<CameraFile> files;
  CameraFilesFrom(entries, 3, files);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, "1:DCIM/A.JPG");
  EXPECT_EQ(files[0].size, 1000u);
  EXPECT_EQ(files[1].path, "2:/B.TXT");
  EXPECT_EQ(files[1].size, std::nullopt);  // a negative length is no length
  EXPECT_EQ(files[1].ref.drive, 2);
  // The vector still holds the two files from above: the call replaces the list instead of
  // appending to it, and a null array is accepted with a count of 0.
  CameraFilesFrom(nullptr, 0, files);
  EXPECT_TRUE(files.empty());
}

// --- The terminal ---

TEST(CliStatusAreaTest, RunLineStaysAboveTheBarAndMessagesGoAboveBoth) {
  std::vector<std::string> writes;
  // The area writes through this callback, so each redraw is captured as one string. The 30 is the
  // terminal width in columns, which the cut-off check near the end relies on.
  StatusArea area([&writes](const std::string& s) { writes.push_back(s); }, 30);
  area.SetLine(0, "files 0/2");
  // A lone line is drawn over itself: \r returns to the first column and \x1b[K wipes what a
  // longer previous text left behind.
  EXPECT_EQ(writes.back(), "\rfiles 0/2\x1b[K");
  area.SetLine(1, "A.JPG [----]");
  // Going from one line to two clears from the cursor to the end of the screen with \x1b[J. The
  // cursor is still on the run line, so there is no move up yet.
  EXPECT_EQ(writes.back(), "\r\x1b[Jfiles 0/2\nA.JPG [----]");
  area.SetLine(1, "A.JPG [##--]");
  // Now the cursor rests on the bar, the second row, so \x1b[1A must first bring it back to the
  // run line. Without it each redraw would slide one row down the screen.
  EXPECT_EQ(writes.back(), "\r\x1b[1A\x1b[Jfiles 0/2\nA.JPG [##--]");
  area.Print("downloading B");
  // Printing takes two writes: the area is erased and the message put in its place with a newline,
  // then both lines are drawn again. The redraw has no move up, since the newline left the cursor
  // on a fresh row.
  EXPECT_EQ(writes[writes.size() - 2], "\r\x1b[1A\x1b[Jdownloading B\n");
  EXPECT_EQ(writes.back(), "\r\x1b[Jfiles 0/2\nA.JPG [##--]");
  const size_t before = writes.size();
  area.SetLine(1, "A.JPG [##--]");  // unchanged: not drawn again
  EXPECT_EQ(writes.size(), before);
  area.SetLine(1, "");
  EXPECT_EQ(writes.back(), "\r\x1b[1A\x1b[Jfiles 0/2");
  area.SetLine(0, std::string(40, 'x'));  // never the last column
  // 40 characters are cut to 30 - 1 = 29, because a character in the last column can make a
  // terminal wrap and would upset the row count behind the moves up.
  EXPECT_EQ(writes.back(), "\r" + std::string(29, 'x') + "\x1b[K");
  area.Clear();
  EXPECT_EQ(writes.back(), "\r\x1b[K");
  EXPECT_FALSE(area.Drawn());
}

TEST(CliStatusAreaTest, RunLineEstimatesTheTimeLeft) {
  // The values are files done, files in all, bytes done, bytes left if known, and elapsed
  // milliseconds. With nothing done yet there is no rate to go by, so no time is given.
  EXPECT_EQ(RunLine({0, 10, 0, 5000000, 0}), "files 0/10, 0 B so far");
  // By bytes: 1 MB in 10 s, 3 MB to go.
  EXPECT_EQ(RunLine({2, 10, 1000000, 3000000, 10000}), "files 2/10, 1.0 MB so far, 0:30 left");
  // Sizes unknown: by files, 4 in 20 s, 6 to go.
  EXPECT_EQ(RunLine({4, 10, 1000000, std::nullopt, 20000}), "files 4/10, 1.0 MB so far, 0:30 left");
  // Nothing is left to fetch, so the estimate disappears instead of showing 0:00.
  EXPECT_EQ(RunLine({10, 10, 1000000, 0, 20000}), "files 10/10, 1.0 MB so far");
}

// The control sets the range from the first answer: a file below one step has the range 0 to 0,
// and is complete once shown; a larger one is complete at the end of its range.
TEST(CliStatusAreaTest, TransferBarsReachTheirEndWithTheirTotal) {
  TerminalProgressBar small(ProgressOutput{});
  small.SetRange(0, 0);
  small.SetTransfer(true, 39);
  small.SetText("Downloading A.TXT");
  EXPECT_EQ(small.Line(), "Downloading A.TXT [####################] 39 B / 39 B");
  TerminalProgressBar large(ProgressOutput{});
  // One step stands for 4000 bytes, and 11947 bytes hold two whole steps, hence the range 0 to 2.
  // After the second step the count by steps would be 8000, but the end of the range means
  // complete, so the bar shows the full 11.9 kB.
  large.SetRange(0, 2);
  large.SetTransfer(true, 11947);
  large.SetText("Downloading B.JPG");
  large.StepIt();
  EXPECT_EQ(large.BytesDone(), 4000u);
  large.StepIt();
  EXPECT_EQ(large.Line(), "Downloading B.JPG [####################] 11.9 kB / 11.9 kB");
}

// --- Local files ---

TEST(CliDownloadFolderTest, FolderIsCheckedAndTheFileGetsItsDate) {
  // mkdtemp fills in the X's in place, so this has to be a writable array, and the path may be
  // copied only after the call.
  char pattern[] = "/tmp/kavlo_cli_dl_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::ofstream(dir + "/file") << "x";
  std::string error;
  EXPECT_TRUE(CheckDownloadFolder(dir, 10, error)) << error;
  EXPECT_TRUE(CheckDownloadPath(dir + "/new.jpg", std::nullopt, error)) << error;
  EXPECT_FALSE(CheckDownloadFolder(dir + "/none", std::nullopt, error));
  EXPECT_EQ(error, dir + "/none does not exist");
  EXPECT_FALSE(CheckDownloadFolder(dir + "/file", std::nullopt, error));
  EXPECT_EQ(error, dir + "/file is not a folder");
  EXPECT_FALSE(CheckDownloadPath(dir, std::nullopt, error));
  EXPECT_EQ(error, dir + " is a folder (give the name of a file to write)");
  // 2^62 bytes is more than a disk can be expected to have free. Only the start of the message is
  // compared, since the free space it goes on to report differs between machines.
  EXPECT_FALSE(CheckDownloadFolder(dir, uint64_t(1) << 62, error));
  EXPECT_EQ(error.rfind("not enough space in " + dir + ": 4611686018427387904 bytes needed, ", 0),
            0u)
      << error;

  std::unique_ptr<OutputFile> out = OutputFile::Open(dir + "/dated.jpg", false, error);
  ASSERT_TRUE(out) << error;
  // The time is set before any data is written. Writing normally updates a file's modification
  // time, so the check after Commit shows that the requested date survives it.
  out->SetModificationTime(981173106);
  const uint8_t bytes[] = {1, 2, 3};
  ASSERT_TRUE(out->Write(bytes, error) && out->Commit(error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/dated.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 981173106);
  EXPECT_EQ(st.st_size, 3);

  // A write that fails (here: past the file size limit) is reported under the user's name for
  // the file, and leaves nothing.
  struct rlimit previous {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  // Exceeding the file size limit raises SIGXFSZ, whose default action ends the process. With the
  // signal ignored, the write fails with an error that the code under test can report.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  out = OutputFile::Open(dir + "/big.jpg", false, error);
  ASSERT_TRUE(out) << error;
  struct rlimit small = previous;
  // Only the soft limit is lowered. An unprivileged process can raise it again up to the hard
  // limit, which is what makes restoring it possible. The 3 bytes written next exceed the limit of
  // 2.
  small.rlim_cur = 2;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = out->Write(bytes, error);
  ::setrlimit(RLIMIT_FSIZE, &previous);
  // The limit and the handler are put back before any expectation runs, as they apply to the whole
  // process and would also affect files written by the test framework.
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(written);
  EXPECT_EQ(error.rfind(dir + "/big.jpg: write failed: ", 0), 0u) << error;
  EXPECT_EQ(error.find(".part"), std::string::npos) << error;
  // The unfinished output is dropped without Commit, and only then is the folder inspected, so
  // that whatever cleanup its destruction does has taken place.
  out.reset();
  EXPECT_FALSE(std::filesystem::exists(dir + "/big.jpg"));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  // Directory iteration has no defined order, so the names are sorted before comparing. Comparing
  // the full list also catches a leftover under some temporary name, which the check for big.jpg
  // alone would miss.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dated.jpg", "file"}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kavlo::cli
