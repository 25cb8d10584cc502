// The program's output for people, in process: results in words, the records as labelled
// lines, the listing's table and patterns, camera paths as people type them, the command line
// (global options in any position, an example for every command) and --version.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <cstring>
#include <string>
#include <vector>

#include "camera_paths.h"
#include "human_text.h"
#include "kavlo/results.h"
#include "kavlo/version.h"
#include "listing.h"
#include "program.h"
#include "result_words.h"

namespace kavlo::cli {
namespace {

TEST(CliResultWords, EveryResultIsSaidInWordsWithItsNameAndNumber) {
  // Every code of the library's table has words of its own, not the library's bare sentence.
#define KAVLO_CHECK_WORDS(name, value, text)                          \
  EXPECT_FALSE(ResultWords(value).empty()) << #name;                  \
  if ((value) != RESULT_OK && (value) != RESULT_CAMERA_STATUS_BASE) { \
    EXPECT_NE(ResultWords(value), ResultMessage(value)) << #name;     \
  }                                                                   \
  EXPECT_EQ(ResultReference(value).rfind(std::string(#name) + ", " + #value, 0), 0u) << #name;
  // The macro is expanded once for each row of the library's table, so a code added there without
  // words here fails at once. The number expected in the reference is the table's own spelling
  // turned into text. RESULT_OK and the status base need only have some words; they may share the
  // library's sentence.
  KAVLO_RESULT_CODES(KAVLO_CHECK_WORDS)
#undef KAVLO_CHECK_WORDS

  const struct {
    // A camera status is folded into the result by subtraction: the base is -101000, so status 12
    // becomes -101012 and status 999 becomes -101999. The reference takes the status out again and
    // prints both.
    int32_t result;
    // What the command was dealing with, which chooses the advice: RESULT_INVALID_ARG speaks of
    // 8.3 names for a file and of permitted values for a feature, though its reference stays the
    // same.
    Topic topic;
    const char* words;
    const char* reference;
  } rows[] = {
      {RESULT_CAMERA_STATUS_BASE - 12, Topic::kFile,
       "the camera is busy: wait a moment and try again",
       "camera status 12; RESULT_CAMERA_STATUS_BASE, -101012"},
      {RESULT_CAMERA_STATUS_BASE - 7, Topic::kFile,
       "the camera refused: check the name and that the file or folder is there (kavlo ls), then "
       "try again",
       "camera status 7; RESULT_CAMERA_STATUS_BASE, -101007"},
      {RESULT_CAMERA_STATUS_BASE - 5, Topic::kFeature,
       "the camera refused: check the code and the value (kavlo features, kavlo caps CODE), then "
       "try again",
       "camera status 5; RESULT_CAMERA_STATUS_BASE, -101005"},
      {RESULT_CAMERA_STATUS_BASE - 999, Topic::kCamera,
       "the camera refused the command: check what was asked and try again",
       "camera status 999; RESULT_CAMERA_STATUS_BASE, -101999"},
      {RESULT_COMM_FAILED, Topic::kCamera,
       "the line to the camera failed: check the cable and that the camera is on, then try again",
       "RESULT_COMM_FAILED, -100001"},
      {RESULT_NO_CAMERA, Topic::kFile,
       "no camera answered: is it on and connected? see kavlo ports", "RESULT_NO_CAMERA, -100002"},
      {RESULT_INVALID_ARG, Topic::kFile,
       "the control cannot use that name: file names are 8.3 (at most 8 characters, a dot and 3, "
       "as in PIC00001.JPG), folders end in / and hold at most 31 characters",
       "RESULT_INVALID_ARG, -100008"},
      {RESULT_INVALID_ARG, Topic::kFeature,
       "the control cannot use that value: kavlo caps CODE shows the values a setting takes",
       "RESULT_INVALID_ARG, -100008"},
      // Outside the table: the library's own words, and its name for an unknown result.
      {-1, Topic::kCamera, "an unknown result", "RESULT_UNKNOWN, -1"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ResultWords(row.result, row.topic), row.words) << row.result;
    EXPECT_EQ(ResultReference(row.result), row.reference) << row.result;
  }
}

TEST(CliHumanText, NumbersSizesAndDates) {
  EXPECT_EQ(DateTimeText({2026, 12, 25, 16, 35, 38, 0}), "2026-12-25 16:35:38");
  EXPECT_EQ(DateTimeText({2001, 2, 3, 4, 5, 6, 0}), "2001-02-03 04:05:06");
  // A date of all zeros counts as no date and gives an empty text; the file record further down
  // prints "none" for it.
  EXPECT_EQ(DateTimeText({}), "");
  // The two forms divide differently. ShortSize counts in thousands: 11947 / 1000 gives 11.9 kB.
  // MemorySize counts in 1024s: 11947 / 1024 gives 11.7 KiB. So 1000 is already 1.0 kB in the
  // first and still 1000 bytes in the second, and a whole number of units there drops its
  // decimals, as 8 MiB does. The cast on the last row is needed because 3 << 30 does not fit in a
  // 32-bit int.
  const struct {
    int64_t bytes;
    const char* shortSize;
    const char* memory;
  } sizes[] = {
      {0, "0 B", "0 bytes"},          {1, "1 B", "1 byte"},
      {999, "999 B", "999 bytes"},    {1000, "1.0 kB", "1000 bytes"},
      {11947, "11.9 kB", "11.7 KiB"}, {8 << 20, "8.4 MB", "8 MiB"},
      {1536, "1.5 kB", "1.5 KiB"},    {int64_t(3) << 30, "3.2 GB", "3 GiB"},
  };
  for (const auto& s : sizes) {
    EXPECT_EQ(ShortSize(s.bytes), s.shortSize) << s.bytes;
    EXPECT_EQ(MemorySize(s.bytes), s.memory) << s.bytes;
  }
  const uint8_t bytes[] = {0x00, 0x1b, 0xff};
  EXPECT_EQ(BytesLine(bytes, 3), "3 bytes: 00 1b ff\n");
  EXPECT_EQ(BytesLine(bytes, 1), "1 byte: 00\n");
  // With no bytes to show, the colon goes too.
  EXPECT_EQ(BytesLine(bytes, 0), "0 bytes\n");
  // The upper 16 bits are the number before the dot and the lower 16 the one after it, both in
  // decimal: 0x000a0000 is 10.0.
  EXPECT_EQ(RevisionText(0x00010002), "1.2");
  EXPECT_EQ(RevisionText(0x000a0000), "10.0");

  // The kind is read from the path alone. A closing slash makes a folder, the extension counts in
  // either case, and only a dot in the last part begins an extension: 1:A.B/NAME has its dot in
  // the folder, so it is a plain file.
  const struct {
    const char* path;
    const char* kind;
  } kinds[] = {
      {"1:DCIM/", "folder"},         {"1:DCIM/PIC00001.JPG", "picture"},
      {"1:DCIM/pic.jpg", "picture"}, {"1:SOUND.WAV", "sound"},
      {"1:STARTUP.SCR", "script"},   {"2:SYSTEM/HELLO.CSM", "script"},
      {"1:README.TXT", "text"},      {"2:SYSTEM/CAMERA.CFG", "settings"},
      {"1:CLIP.AVI", "movie"},       {"1:DATA.BIN", "file"},
      {"1:NOEXT", "file"},           {"1:A.B/NAME", "file"},
  };
  for (const auto& k : kinds) EXPECT_EQ(KindOf(k.path), k.kind) << k.path;
}

TEST(CliHumanText, RecordsAsLabelledLines) {
  // The braces set every field to zero, so whatever a test does not fill in reads as 0 or as an
  // empty text.
  SpecificationRecord identity{};
  identity.hwrv = 0x00010002;
  identity.fwrv = 0x00030004;
  std::strcpy(identity.vdid, "Emulated Camera");
  std::strcpy(identity.ptid, "EMU-1");
  std::strcpy(identity.fwcn, "Emulated firmware 3.4");
  identity.pcnt = 4;
  identity.rams = 8 << 20;
  identity.hprs = 512;
  identity.sern = 123456;
  identity.crst = 1;
  std::strcpy(identity.crstText, "host accepted");
  // Values start two spaces after the longest label of the record: "Host parameter memory:" has 22
  // characters, so they begin after 24. The record below with a single line needs only the width
  // of its own label.
  EXPECT_EQ(LabelledLines(IdentityLines(identity)),
            "Camera:                 Emulated Camera\n"
            "Model:                  EMU-1\n"
            "Serial number:          123456\n"
            "Hardware revision:      1.2\n"
            "Firmware:               3.4 (Emulated firmware 3.4)\n"
            "Memory:                 8 MiB\n"
            "Host parameter memory:  512 bytes\n"
            "Other values:           pcnt 4\n"
            "Host identity:          1, host accepted\n");
  // A camera that refused the host's identity, and told nothing else.
  SpecificationRecord bare{};
  // Fields left at zero or empty give no line at all, so a record with nothing but the refusal
  // prints one line.
  bare.crst = 2;
  EXPECT_EQ(LabelledLines(IdentityLines(bare)), "Host identity:  refused by the camera (2)\n");

  StatusRecord status{};
  status.signedLevel = -255;
  // The flags line does not come from this word. It has bits 16, 20, 21, 24 and 25 set, but only
  // the bits whose own fields are set are named, and word 1 bit 31 is named while word 1 itself
  // prints as zero.
  status.stateWord0 = 0x03310000;
  status.w0Bit20 = status.w0Bit24 = status.w1Bit31 = 1;
  EXPECT_EQ(LabelledLines(StatusLines(status)),
            "Level:        -255\n"
            "Flags set:    word 0 bit 20, word 0 bit 24, word 1 bit 31\n"
            "State words:  0x03310000 0x00000000 0x00000000\n"
            "Extra words:  0x00000000 0x00000000\n");

  ErrorRecord error{};
  // The same time field is read in two ways: with error code 0 it is shown as the camera's clock,
  // and with any other code as the time of that error.
  error.errorTime = {2004, 5, 6, 7, 0, 0, 0};
  EXPECT_EQ(LabelledLines(ErrorLines(error)),
            "Last error:  none (camera clock 2004-05-06 07:00:00)\n");
  error.errorCode = 3;
  std::strcpy(error.errorText, "lens cap on");
  EXPECT_EQ(LabelledLines(ErrorLines(error)),
            "Last error:  3, lens cap on (2004-05-06 07:00:00)\n");
  EXPECT_EQ(LabelledLines(ClockLines({2026, 12, 25, 16, 35, 38, 0})),
            "Clock:  2026-12-25 16:35:38\n");

  FileInfo info{};
  // The length appears twice, exact and in the short form, since the short form rounds 11947 to
  // 11.9 kB.
  info.fileLength = 11947;
  info.dateTime1 = {2001, 2, 3, 4, 6, 6, 0};
  info.bitsPerPixel = 24;
  info.imageWidth = 640;
  info.imageHeight = 480;
  // This text goes in brackets after the kind, which itself comes from the file's name.
  std::strcpy(info.imcnText, "JPEG");
  EXPECT_EQ(LabelledLines(FileInfoLines("1:DCIM/PIC00001.JPG", info)),
            "File:       1:DCIM/PIC00001.JPG\n"
            "Kind:       picture (JPEG)\n"
            "Size:       11947 bytes (11.9 kB)\n"
            "Date:       2001-02-03 04:06:06\n"
            "Picture:    640 x 480 pixels, 24 bits per pixel\n"
            "sdss flag:  not set\n");
  FileInfo unknown{};
  // A length of -1 means the camera gave none. The zero width and height leave out the picture
  // line, and the zero date becomes "none", while the kind is still known from the name.
  unknown.fileLength = -1;
  EXPECT_EQ(LabelledLines(FileInfoLines("1:NOTE.TXT", unknown)),
            "File:       1:NOTE.TXT\n"
            "Kind:       text\n"
            "Size:       unknown (the camera did not say)\n"
            "Date:       none\n"
            "sdss flag:  not set\n");
}

TEST(CliHumanText, SettingsAndTheirValues) {
  using nlohmann::json;
  // The value type decides the form: type 8 is text and gets quotation marks, while type 7 is also
  // a JSON string but prints its hex digits bare. A feature code may be a number as well as four
  // letters.
  EXPECT_EQ(ValueLine({{"featureCode", "flsh"}, {"valueType", 1}, {"value", 2}}), "flsh: 2\n");
  EXPECT_EQ(ValueLine({{"featureCode", "ownr"}, {"valueType", 8}, {"value", "Ann"}}),
            "ownr: \"Ann\"\n");
  EXPECT_EQ(ValueLine({{"featureCode", "ckey"}, {"valueType", 7}, {"value", "00ff"}}),
            "ckey: 00ff\n");
  EXPECT_EQ(ValueLine({{"featureCode", 1}, {"valueType", 1}, {"value", -1}}), "1: -1\n");
  // A list of kind 9 keeps the order of its entries and pads the values to the widest, 115200. The
  // default is marked by comparing values: 9600 equals the second entry's.
  EXPECT_EQ(CapabilityText(
                {{"featureCode", "baud"},
                 {"kind", 9},
                 {"caption", "Baud rates"},
                 {"entryCount", 2},
                 {"defaultValue", 9600},
                 {"entries",
                  {{{"label", "fast"}, {"value", 115200}}, {{"label", "slow"}, {"value", 9600}}}}}),
            "Baud rates (baud): one of\n"
            "  115200  fast\n"
            "  9600    slow  (default)\n");
  // Kind 1 is a range and fits on one line, limits first and the default after them.
  EXPECT_EQ(CapabilityText({{"featureCode", "evts"},
                            {"kind", 1},
                            {"caption", "Delay"},
                            {"minimum", 200},
                            {"maximum", 3000},
                            {"defaultValue", 500}}),
            "Delay (evts): 200 to 3000, default 500\n");
  // A record cut short shows what it holds.
  EXPECT_EQ(CapabilityText({{"featureCode", "zoom"}, {"kind", 9}, {"caption", ""}}), "zoom\n");
}

// Builds a reference of kind 1. The path must already start with the same drive as the number and
// must fit the reference's array with its closing zero, since strcpy copies it whole.
HostFileRef Ref(int16_t drive, const char* path) {
  HostFileRef ref{};
  ref.kind = 1;
  ref.drive = drive;
  std::strcpy(ref.path, path);
  return ref;
}

// The whole-camera listing names top folders, then the camera's folders, then the files: each
// path shows once, the drives' top folders not at all, in order of drive and path.
TEST(CliListing, EachItemOnceInOrder) {
  // Eleven references go in and eight items come out: 1:DCIM/ and 2:SYSTEM/ each appear twice, and
  // 1:/ is a drive's top folder.
  const HostFileRef list[] = {
      Ref(1, "1:DCIM/"),
      Ref(1, "1:/"),
      Ref(2, "2:SYSTEM/"),
      Ref(1, "1:DCIM/"),
      Ref(1, "1:DCIM/TRIP/"),
      Ref(2, "2:SYSTEM/"),
      Ref(1, "1:DCIM/B.JPG"),
      Ref(1, "1:DCIM/A.JPG"),
      Ref(1, "1:DCIM/TRIP/C.JPG"),
      Ref(1, "1:README.TXT"),
      Ref(2, "2:SYSTEM/HELLO.CSM"),
  };
  std::vector<std::string> paths;
  std::vector<bool> folders;
  for (const ListedItem& item : ListedItems(list, int32_t(std::size(list)))) {
    paths.push_back(item.path);
    folders.push_back(item.folder);
  }
  // A folder's path is the beginning of its contents' paths, so sorting by path puts each folder
  // directly before what it holds. That also moves A.JPG ahead of B.JPG, against the order given.
  EXPECT_EQ(paths, (std::vector<std::string>{"1:DCIM/", "1:DCIM/A.JPG", "1:DCIM/B.JPG",
                                             "1:DCIM/TRIP/", "1:DCIM/TRIP/C.JPG", "1:README.TXT",
                                             "2:SYSTEM/", "2:SYSTEM/HELLO.CSM"}));
  EXPECT_EQ(folders, (std::vector<bool>{true, false, false, true, false, false, true, false}));
  // A null list or a negative count gives an empty listing, whatever the other argument says.
  EXPECT_TRUE(ListedItems(nullptr, 5).empty());
  EXPECT_TRUE(ListedItems(list, -1).empty());
}

TEST(CliListing, PatternsMatchAsTheShellDoes) {
  const struct {
    const char* pattern;
    const char* path;
    bool matches;
  } rows[] = {
      {"1:DCIM/*.JPG", "1:DCIM/PIC00001.JPG", true},
      {"1:DCIM/*.jpg", "1:DCIM/PIC00001.JPG", true},        // either case
      {"1:DCIM/*.JPG", "1:DCIM/TRIP/PIC00003.JPG", false},  // '*' stays in one folder
      {"1:DCIM/*", "1:DCIM/TRIP/", true},                   // a folder's closing '/' is not matched
      {"1:*/*.JPG", "1:DCIM/PIC00001.JPG", true},
      {"1:*/*.JPG", "2:SYSTEM/PIC.JPG", false},
      {"1:DCIM/PIC0000?.JPG", "1:DCIM/PIC00002.JPG", true},
      {"1:DCIM/PIC0000[13].JPG", "1:DCIM/PIC00002.JPG", false},
      {"1:DCIM/PIC0000[13].JPG", "1:DCIM/PIC00003.JPG", true},
      {"1:*.TXT", "1:README.TXT", true},
      {"1:*.TXT", "1:DCIM/NOTE.TXT", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(MatchesPattern(row.pattern, row.path), row.matches) << row.pattern << " " << row.path;
  // A star or a bracket makes the text a pattern; the colon, the slash and the dot of an ordinary
  // path do not.
  EXPECT_TRUE(HasPattern("1:DCIM/*.JPG"));
  EXPECT_TRUE(HasPattern("1:DCIM/PIC[12].JPG"));
  EXPECT_FALSE(HasPattern("1:DCIM/PIC00001.JPG"));
}

TEST(CliListing, TablesShortAndLong) {
  // A row gives name, kind, size, date and pixels in that order, while the long table prints the
  // kind after the date.
  const std::vector<ListRow> rows = {
      {"PIC00001.JPG", "picture", "11.9 kB", "2001-02-03 04:06:06", "640 x 480"},
      {"NOTE.TXT", "text", "?", "?", ""},
      {"TRIP/", "folder", "-", "-", ""},
  };
  EXPECT_EQ(ListTable(rows, false),
            "PIC00001.JPG  picture\n"
            "NOTE.TXT      text\n"
            "TRIP/         folder\n");
  // Sizes are aligned to the right and the rest to the left. The name column is 12 characters plus
  // 2 spaces, the size column 7 for "11.9 kB". A row without pixels ends at its kind, with no
  // spaces trailing.
  EXPECT_EQ(ListTable(rows, true),
            "NAME             SIZE  DATE                 KIND     PIXELS\n"
            "PIC00001.JPG  11.9 kB  2001-02-03 04:06:06  picture  640 x 480\n"
            "NOTE.TXT            ?  ?                    text\n"
            "TRIP/               -  -                    folder\n");
  // An empty list prints nothing, not even the header.
  EXPECT_EQ(ListTable({}, true), "");
}

TEST(CliCameraPaths, WithAndWithoutADrive) {
  // The list of paths without a drive belongs to the whole process and may already hold some from
  // elsewhere, so the checks count from its present size.
  const size_t noted = DrivelessPaths().size();
  // The drive must be a number that fits 16 bits: -1 and 12 pass, 99999 and x do not, nor does an
  // empty one before the colon. The two long rows come to the same 64 characters, one as typed and
  // the other once "1:" is put in front, and both are refused.
  const struct {
    std::string text;
    bool ok;
    int16_t drive;
    const char* path;  // as sent to the control
    bool driveless;
  } rows[] = {
      {"1:DCIM/PIC00001.JPG", true, 1, "1:DCIM/PIC00001.JPG", false},
      {"12:A.JPG", true, 12, "12:A.JPG", false},
      {"-1:A.JPG", true, -1, "-1:A.JPG", false},
      {"DCIM/PIC00001.JPG", true, 1, "1:DCIM/PIC00001.JPG", true},
      {"README.TXT", true, 1, "1:README.TXT", true},
      {"", false, 0, "", false},
      {":A.JPG", false, 0, "", false},
      {"x:A.JPG", false, 0, "", false},
      {"99999:A.JPG", false, 0, "", false},
      {"1:" + std::string(62, 'A'), false, 0, "", false},
      // Without a drive, the "1:" in front must fit too.
      {std::string(62, 'A'), false, 0, "", true},
  };
  size_t expectNoted = noted;
  for (const auto& row : rows) {
    HostFileRef ref;
    std::string error;
    const std::string& text = row.text;
    EXPECT_EQ(ParseCameraPath(text, ref, error), row.ok) << text;
    if (row.ok) {
      EXPECT_EQ(ref.kind, 1);
      EXPECT_EQ(ref.drive, row.drive) << text;
      EXPECT_STREQ(ref.path, row.path) << text;
      // Only an accepted path is noted, so the overlong name without a drive adds nothing.
      if (row.driveless) ++expectNoted;
    } else {
      EXPECT_FALSE(error.empty()) << text;
    }
    // NamesNoDrive only looks for a colon. The empty text therefore names no drive and ":A.JPG"
    // counts as naming one, though parsing refuses both.
    EXPECT_EQ(NamesNoDrive(text), text.find(':') == std::string::npos);
  }
  // Each path given without a drive is noted for the check of the camera's drives.
  ASSERT_EQ(DrivelessPaths().size(), expectNoted);
  // The path is noted as it was typed, without the "1:" that was sent. The size is asserted just
  // above because back() on an empty list is undefined.
  EXPECT_EQ(DrivelessPaths().back(), "README.TXT");

  // Where only the 8.3 name reaches the camera, a bare name is taken whatever the drives.
  const size_t before = DrivelessPaths().size();
  // ParseCameraName takes the bare name, one with a folder and one with a drive, and adds none of
  // them to the noted paths; the count at the end of this test would reveal it.
  for (const char* name : {"STARTUP.SCR", "SYSTEM/HELLO.CSM", "2:SYSTEM/HELLO.CSM"}) {
    HostFileRef ref;
    std::string error;
    EXPECT_TRUE(ParseCameraName(name, ref, error)) << name << ": " << error;
    EXPECT_EQ(ref.kind, 1);
  }
  HostFileRef bare;
  std::string error;
  ASSERT_TRUE(ParseCameraName("STARTUP.SCR", bare, error));
  EXPECT_STREQ(bare.path, "STARTUP.SCR");  // no drive: the control sends the name alone
  // An empty name is still refused, since there is nothing to send.
  EXPECT_FALSE(ParseCameraName("", bare, error));
  EXPECT_EQ(DrivelessPaths().size(), before);
}

TEST(CliCameraPaths, DrivesOfTheCamerasFolders) {
  // The zeroed reference and a copy of at most one byte less than the array leave a closing zero
  // in place, however long the text is.
  auto folder = [](int16_t drive, const std::string& text) {
    HostFileRef ref{};
    ref.kind = 1;
    ref.drive = drive;
    const std::string path = std::to_string(drive) + ":" + text;
    std::memcpy(ref.path, path.data(), std::min(path.size(), sizeof ref.path - 1));
    return ref;
  };
  // The drives come back in rising order and once each, whatever the order of the folders: 2, 3, 1
  // gives 1 and 3. SYSTEM on drive 2 does not count, nor does anything below it, but the name must
  // match in full, so SYSTEMS does count.
  const struct {
    const char* what;
    std::vector<HostFileRef> folders;
    std::vector<int32_t> drives;
  } rows[] = {
      {"one drive", {folder(1, "DCIM/"), folder(1, "DCIM/TRIP/")}, {1}},
      {"the system folder on drive 2 is the camera's own",
       {folder(1, "DCIM/"), folder(2, "SYSTEM/"), folder(2, "SYSTEM/SUB/")},
       {1}},
      {"a folder of the owner's on drive 2 makes it a drive",
       {folder(2, "SYSTEM/"), folder(3, "DCIM/"), folder(1, "DCIM/")},
       {1, 3}},
      {"SYSTEMS is not the system folder", {folder(1, "DCIM/"), folder(2, "SYSTEMS/")}, {1, 2}},
      {"a single drive that is not 1", {folder(3, "DCIM/")}, {3}},
      {"no folders", {}, {}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(DrivesOfFolders(row.folders.data(), LONG(row.folders.size())), row.drives)
        << row.what;
  // A null list is fine with a count of 0.
  EXPECT_TRUE(DrivesOfFolders(nullptr, 0).empty());
}

// The program's command line, defined as main defines it.
struct Program {
  // Members are initialised in the order they are declared, and the command set is built on the
  // app, so the app has to stay first.
  CLI::App app{"", "kavlo"};
  ProgramArguments arguments;
  CommandSet commands{app, {}, true};
  // The build details are made up and fixed, so nothing parsed here depends on how the tests were
  // built.
  Program() { DefineProgram(app, arguments, commands, {"9.8.7", "abc123", "Debug", "GCC 1"}); }

  // Parses `words` (without the program's name); true when CLI11 took them.
  bool Parse(std::vector<std::string> words) {
    std::reverse(words.begin(), words.end());  // CLI11 takes them last first
    try {
      app.parse(words);
      return true;
    } catch (const CLI::ParseError&) {
      // CLI11 also reports a request for help by throwing a ParseError, so false means that
      // parsing stopped, not always that the words were wrong.
      return false;
    }
  }
};

TEST(CliProgram, GlobalOptionsStandBeforeOrAfterTheCommand) {
  // The same options in five arrangements: all in front, all behind, split around the command, and
  // with the value joined by an equals sign. Each must leave the same settings.
  const std::vector<std::vector<std::string>> positions = {
      {"--port", "/dev/ttyX", "--json", "--baud", "57600", "--quiet", "clock"},
      {"clock", "--port", "/dev/ttyX", "--json", "--baud", "57600", "--quiet"},
      {"--json", "clock", "--port", "/dev/ttyX", "--quiet", "--baud", "57600"},
      {"--port=/dev/ttyX", "--baud=57600", "clock", "--json", "--quiet"},
      {"--quiet", "--baud", "57600", "clock", "--json", "--port", "/dev/ttyX"},
  };
  for (const auto& words : positions) {
    std::string joined;
    for (const std::string& w : words) joined += w + " ";
    // Parsed values stay in the program's arguments, so each command line gets a new one.
    Program program;
    ASSERT_TRUE(program.Parse(words)) << joined;
    // The check has to run before the settings are read: parsing accepts even "--baud fast", and
    // it is this step that refuses it.
    ASSERT_EQ(CheckGlobalOptions(program.arguments), kExitOk) << joined;
    const GlobalOptions& o = program.arguments.options;
    EXPECT_EQ(o.port, "/dev/ttyX") << joined;
    EXPECT_TRUE(o.json) << joined;
    EXPECT_TRUE(o.quiet) << joined;
    EXPECT_EQ(o.baud, 57600) << joined;
    // Parsing only picks the command; the test asks whether one was picked and does not run it.
    EXPECT_TRUE(bool(program.commands.chosen)) << joined;
  }
  // The command's own options and arguments stay the command's, wherever the global ones are.
  Program get;
  // Global options stand between and after the command's own here. The --com value must land in
  // the global arguments, while PATH and -o are read back from the get command itself.
  ASSERT_TRUE(get.Parse({"get", "--json", "1:DCIM/A.JPG", "-o", "a.jpg", "--com", "2=/dev/ttyY"}));
  EXPECT_TRUE(get.arguments.options.json);
  EXPECT_EQ(get.arguments.comBindings, (std::vector<std::string>{"2=/dev/ttyY"}));
  EXPECT_EQ(get.app.get_subcommand("get")->get_option("PATH")->as<std::string>(), "1:DCIM/A.JPG");
  EXPECT_EQ(get.app.get_subcommand("get")->get_option("-o")->as<std::string>(), "a.jpg");

  // The same checks after the command as before it.
  const std::vector<std::vector<std::string>> refused = {
      {"--port", "/a", "ls", "--port", "/b"},  // given twice
      {"ls", "--no-such-option"},
  };
  // These fail in the parser, on a repeated option and on an unknown one. The next group passes
  // the parser and is refused by CheckGlobalOptions with the usage status.
  for (const auto& words : refused) EXPECT_FALSE(Program().Parse(words)) << words.back();
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"ls", "--baud", "fast"},
        std::vector<std::string>{"ls", "--emulated", "--port", "/a"},
        std::vector<std::string>{"--com", "9=/dev/x", "ls"}}) {
    Program program;
    // Parsing must succeed here, so that the refusal below is known to come from the check.
    ASSERT_TRUE(program.Parse(words)) << words[1];
    EXPECT_EQ(CheckGlobalOptions(program.arguments), kExitUsage) << words[1];
  }
}

TEST(CliProgram, EveryCommandHasAnExampleThatParses) {
  Program program;
  // An empty filter makes CLI11 return every command defined; the call without an argument would
  // return only those found while parsing, here none.
  for (CLI::App* command : program.app.get_subcommands({})) {
    const std::string name = command->get_name();
    EXPECT_NE(command->get_footer().find("Example"), std::string::npos) << name;
    const std::vector<std::string>& examples = CommandExamples(name);
    for (const std::string& example : examples) {
      // The example's words, quotes taken off as the shell would.
      std::vector<std::string> words;
      std::string word;
      // "quoted" is true between two quotation marks, where a space belongs to the word. "any"
      // tells that a word has begun, so '' gives an empty word while several spaces in a row give
      // none. For example, kavlo ls '1:MY DIR/' splits into three words.
      bool quoted = false, any = false;
      for (char c : example) {
        if (c == '\'') {
          quoted = !quoted;
          any = true;
        } else if (c == ' ' && !quoted) {
          if (any) words.push_back(word);
          word.clear();
          any = false;
        } else {
          word += c;
          any = true;
        }
      }
      // The last word has no space after it to end it, so it is added here.
      if (any) words.push_back(word);
      ASSERT_EQ(words.front(), "kavlo") << example;
      // The parser expects the words without the program's name.
      words.erase(words.begin());
      Program fresh;
      EXPECT_TRUE(fresh.Parse(words)) << example;
      EXPECT_TRUE(bool(fresh.commands.chosen)) << example;
    }
  }
}

TEST(CliProgram, VersionNamesTheProgramTheLibraryAndTheBuild) {
  // The library's version is asked of the library, so a new release does not break this. The text
  // ends without a newline.
  EXPECT_EQ(VersionText({"9.8.7", "abc123", "Debug", "GCC 1"}),
            "kavlo 9.8.7\nlibkavlo " + std::string(LibraryVersion()) +
                "\nbuild: commit abc123, Debug, GCC 1");
  // With no build details at all, the last line says "unknown" instead of showing empty places
  // between commas.
  EXPECT_EQ(VersionText({"9.8.7", "", "", ""}),
            "kavlo 9.8.7\nlibkavlo " + std::string(LibraryVersion()) + "\nbuild: unknown");
}

}  // namespace
}  // namespace kavlo::cli
