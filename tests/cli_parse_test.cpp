// Parsers of the values given on the command line.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fstream>

#include "parse_values.h"

namespace kavlo::cli {
namespace {

// A text that reads as a number is taken as one before the four-character form is tried: "1000"
// has four characters and still gives 1000, while "12ab" is no number and becomes a FourCC. The
// trailing blank of "JPG " counts as its fourth character. Four characters are not enough by
// themselves, since "ba\tu" is refused for its tab, and 4294967296 is 2^32, one more than a
// uint32_t holds.
TEST(CliParseTest, Codes) {
  const struct {
    const char* text;
    bool ok;
    uint32_t code;
  } cases[] = {
      {"baud", true, FourCC("baud")},
      {"JPG ", true, FourCC("JPG ")},
      {"12ab", true, FourCC("12ab")},
      {"1000", true, 1000},
      {"0", true, 0},
      {"0x62617564", true, 0x62617564},
      {"0XFFFFFFFF", true, 0xFFFFFFFF},
      {"4294967296", false, 0},
      {"-1", false, 0},
      {"bau", false, 0},
      {"bauds", false, 0},
      {"", false, 0},
      {"ba\tu", false, 0},
      {"0x", false, 0},
  };
  for (const auto& c : cases) {
    uint32_t code = 0;
    std::string error;
    EXPECT_EQ(ParseCode(c.text, code, error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(code, c.code) << c.text;
    } else {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

TEST(CliParseTest, IntegersWithRanges) {
  // Both ends of the range belong to it: with 0 to 10, 10 passes and 11 fails. The whole text has
  // to be the number, so "7x" fails, and so does " 7", whose blank strtoll would skip. The
  // twenty-digit row is above INT64_MAX, so it must be refused as an overflow and not clamped to
  // the maximum that the row allows. INT64_MIN has no positive counterpart in int64_t, so parsing
  // the digits first and negating them afterwards would not reach it.
  const struct {
    const char* text;
    int64_t min, max;
    bool ok;
    int64_t value;
  } cases[] = {
      {"0", 0, 10, true, 0},
      {"10", 0, 10, true, 10},
      {"11", 0, 10, false, 0},
      {"-1", 0, 10, false, 0},
      {"-5", -10, 10, true, -5},
      {"0x10", 0, 100, true, 16},
      {"+7", 0, 10, true, 7},
      {"7x", 0, 10, false, 0},
      {" 7", 0, 10, false, 0},
      {"", 0, 10, false, 0},
      {"-", 0, 10, false, 0},
      {"99999999999999999999", 0, INT64_MAX, false, 0},
      {"-9223372036854775808", INT64_MIN, 0, true, INT64_MIN},
  };
  for (const auto& c : cases) {
    int64_t v = 0;
    std::string error;
    EXPECT_EQ(ParseInteger(c.text, c.min, c.max, v, error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    } else {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

TEST(CliParseTest, HexBytes) {
  // Blanks and line ends between pairs are skipped, but the digits must come out even: "abc" has
  // three. An empty text is a success with no bytes, and a 0x prefix is refused because x is no
  // hex digit.
  const struct {
    const char* text;
    bool ok;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"", true, {}},
      {"00ff1A", true, {0x00, 0xFF, 0x1A}},
      {"00 ff  1a\n", true, {0x00, 0xFF, 0x1A}},
      {"abc", false, {}},
      {"a bc", false, {}},
      {"0g", false, {}},
      {"zz", false, {}},
      {"0x12", false, {}},
  };
  for (const auto& c : cases) {
    // The leftover 9 shows that a successful parse replaces what the vector held: the empty row
    // expects no bytes at all, which appending would not give.
    std::vector<uint8_t> bytes{9};
    std::string error;
    EXPECT_EQ(ParseHex(c.text, bytes, error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}

TEST(CliParseTest, BytesFromAFile) {
  std::string path = ::testing::TempDir() + "cli_parse_bytes.bin";
  // The length 4 is needed because the text begins with a zero byte, at which a plain C string
  // would end. The temporary stream closes at the end of the statement, so the bytes are on disk
  // before they are read back.
  std::ofstream(path, std::ios::binary) << std::string("\x00\x01zz", 4);
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(ParseBytesArgument("@" + path, 16, bytes, error)) << error;
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 1, 'z', 'z'}));
  EXPECT_FALSE(ParseBytesArgument("@" + path, 3, bytes, error));  // larger than allowed
  EXPECT_FALSE(ParseBytesArgument("@" + path + ".missing", 16, bytes, error));
  EXPECT_FALSE(ParseBytesArgument("@", 16, bytes, error));
  // The limit counts decoded bytes, not characters: "0102" is four characters but two bytes, so it
  // fails with a limit of 1 and passes with 2.
  EXPECT_FALSE(ParseBytesArgument("0102", 1, bytes, error));
  ASSERT_TRUE(ParseBytesArgument("0102", 2, bytes, error));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2}));
  std::remove(path.c_str());
}

TEST(CliParseTest, DatesAndNow) {
  HostDateTime t{};
  std::string error;
  ASSERT_TRUE(ParseDateTime("2024-02-29T23:59:58", t, error)) << error;
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.hour, 23);
  EXPECT_EQ(t.minute, 59);
  EXPECT_EQ(t.second, 58);
  EXPECT_EQ(t.reserved, 0);
  // The calendar is checked as well as the layout: 2023 is no leap year and April has 30 days.
  // Years run from 1970 to 2069, and the first and last second of that span are accepted below.
  // Fields need their full width, and neither a blank for the T nor a trailing Z is taken.
  for (const char* bad :
       {"2023-02-29T00:00:00", "2024-04-31T00:00:00", "1969-12-31T23:59:59", "2070-01-01T00:00:00",
        "2024-13-01T00:00:00", "2024-00-10T00:00:00", "2024-01-01T24:00:00", "2024-01-01T00:60:00",
        "2024-01-01T00:00:60", "2024-01-01 00:00:00", "2024-1-01T00:00:00", "2024-01-01T00:00:00Z",
        "yesterday", ""}) {
    EXPECT_FALSE(ParseDateTime(bad, t, error)) << bad;
    EXPECT_FALSE(error.empty());
  }
  ASSERT_TRUE(ParseDateTime("1970-01-01T00:00:00", t, error));
  ASSERT_TRUE(ParseDateTime("2069-12-31T23:59:59", t, error));

  // The second may change while "now" is parsed, so the clock is read on both sides and either
  // reading may match. The comparison covers the whole struct, including its reserved field.
  std::time_t before = std::time(nullptr);
  ASSERT_TRUE(ParseDateTime("now", t, error)) << error;
  std::time_t after = std::time(nullptr);
  HostDateTime a = LocalDateTime(before), b = LocalDateTime(after);
  EXPECT_TRUE(std::memcmp(&t, &a, sizeof t) == 0 || std::memcmp(&t, &b, sizeof t) == 0);
}

TEST(CliParseTest, TimeLapseParameter) {
  // The second number fills the low 16 bits, the third the byte above them and the first the top
  // byte: 5,100,3 gives 5 << 24 | 3 << 16 | 100, which is 0x05030064. A number too large for its
  // field is refused, since it would otherwise spill into its neighbour.
  const struct {
    const char* text;
    bool ok;
    uint32_t packed;
  } cases[] = {
      {"5,100,3", true, 0x05030064},
      {"0,0,0", true, 0},
      {"255,65535,255", true, 0xFFFFFFFF},
      {"256,1,1", false, 0},
      {"1,65536,1", false, 0},
      {"1,1,256", false, 0},
      {"1,-1,1", false, 0},
      {"1,2", false, 0},
      {"1,2,3,4", false, 0},
      {"1,,3", false, 0},
      {"a,b,c", false, 0},
  };
  for (const auto& c : cases) {
    uint32_t packed = 0;
    std::string error;
    EXPECT_EQ(ParseTimeLapse(c.text, packed, error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(packed, c.packed) << c.text;
    } else {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

TEST(CliParseTest, PortBindings) {
  int port = 0;
  std::string path, error;
  ASSERT_TRUE(ParsePortBinding("3=/dev/pts/7", port, path, error));
  EXPECT_EQ(port, 3);
  EXPECT_EQ(path, "/dev/pts/7");
  // Port numbers 0 and 7 are out of range, and both sides of the equals sign must be present.
  for (const char* bad : {"0=/dev/x", "7=/dev/x", "3=", "=/dev/x", "3", "x=/dev/y"})
    EXPECT_FALSE(ParsePortBinding(bad, port, path, error)) << bad;
}

}  // namespace
}  // namespace kavlo::cli
