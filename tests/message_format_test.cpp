// The message format: header bytes, status mapping, bounded field reads, tag lists, BCD dates.

#include "commands/message_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kavlo/records.h"
#include "kavlo/results.h"

namespace kavlo {
namespace {

using Bytes = std::vector<uint8_t>;

// The length field counts the bytes that follow it, so it holds totalLength minus 4: 16 becomes
// 0x0C and 120 becomes 0x74. The command goes big-endian into bytes 8 and 9. The last row uses
// values with distinct bytes, 0x01020304 - 4 = 0x01020300, so a swapped byte order can't pass
// unnoticed.
TEST(MessageFormatHeader, BuildCommandHeaderBytes) {
  struct Case {
    uint32_t totalLength;
    uint16_t command;
    Bytes expected;
  };
  const Case cases[] = {
      {16, kCmdGetFeatures, {0x00, 0x00, 0x00, 0x0C, 0x01, 0, 0, 0, 0x00, 0x11, 0x00, 0x00}},
      {12, kCmdGetError, {0x00, 0x00, 0x00, 0x08, 0x01, 0, 0, 0, 0x00, 0x78, 0x00, 0x00}},
      {120, kCmdSendIdentity, {0x00, 0x00, 0x00, 0x74, 0x01, 0, 0, 0, 0x00, 0x05, 0x00, 0x00}},
      {0x01020304, 0xABCD, {0x01, 0x02, 0x03, 0x00, 0x01, 0, 0, 0, 0xAB, 0xCD, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    // The 0xEE fill shows that the zero bytes of the header are really written and that nothing
    // past byte 11 is touched.
    Bytes buffer(16, 0xEE);
    BuildCommandHeader(buffer.data(), c.totalLength, c.command);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 12), c.expected) << c.totalLength;
    EXPECT_EQ(Bytes(buffer.begin() + 12, buffer.end()), Bytes(4, 0xEE)) << "body untouched";
  }
}

// FourCC puts the first character in the top byte, so a big-endian write sends 'b' (0x62) first
// and the code reads left to right on the wire.
TEST(MessageFormatHeader, FourCharacterCodesTravelInReadingOrder) {
  uint8_t wire[4];
  PutBe32(wire, FourCC("baud"));
  EXPECT_EQ(Bytes(wire, wire + 4), (Bytes{0x62, 0x61, 0x75, 0x64}));
  EXPECT_EQ(FourCC("baud"), 0x62617564u);
  uint32_t read = 0;
  ASSERT_TRUE(FieldReader(wire).Be32(0, &read));
  EXPECT_EQ(read, 0x62617564u);
  // The same buffer is reused; a 16-bit write covers its first two bytes, high byte first.
  PutBe16(wire, 0x0102);
  EXPECT_EQ(wire[0], 0x01);
  EXPECT_EQ(wire[1], 0x02);
}

// Zero is success. 1 to 999 map to -101000 minus the status, so 0x000C (12) gives -101012 and
// 0x03E7 (999) gives -101999. From 1000 up the word is a bad response, including values with the
// top bit set, which must not slip through as negative numbers.
TEST(MessageFormatStatus, StatusWordsMapToResults) {
  struct Case {
    uint8_t hi, lo;
    int32_t expected;
  };
  const Case cases[] = {
      {0x00, 0x00, 0},
      {0x00, 0x01, -101001},
      {0x00, 0x0C, -101012},
      {0x03, 0xE7, -101999},
      {0x03, 0xE8, RESULT_BAD_RESPONSE},
      {0x7F, 0xFF, RESULT_BAD_RESPONSE},
      {0x80, 0x00, RESULT_BAD_RESPONSE},
      {0xFF, 0xFF, RESULT_BAD_RESPONSE},
  };
  for (const Case& c : cases) {
    // A 12-byte answer whose status sits in the last two header bytes, 10 and 11. ResponseStatus
    // must find it there and map it just as MapCameraStatus maps the bare word.
    Bytes answer = {0, 0, 0, 8, 1, 0, 0, 0, 0, 3, c.hi, c.lo};
    EXPECT_EQ(MapCameraStatus(static_cast<uint16_t>(c.hi << 8 | c.lo)), c.expected)
        << int(c.hi) << " " << int(c.lo);
    EXPECT_EQ(ResponseStatus(answer), c.expected) << int(c.hi) << " " << int(c.lo);
  }
}

TEST(MessageFormatStatus, AnswerTooShortForAStatusIsBadResponse) {
  // Eleven bytes end in the middle of the status word. The length field (7 = 11 - 4) agrees with
  // the size, so the missing byte alone is the reason for refusal.
  const Bytes shortAnswer = {0, 0, 0, 7, 1, 0, 0, 0, 0, 3, 0};
  EXPECT_EQ(ResponseStatus(shortAnswer), RESULT_BAD_RESPONSE);
  EXPECT_EQ(ResponseStatus({}), RESULT_BAD_RESPONSE);
}

// With six bytes, a 32-bit read fits at offsets 0 to 2. The huge offsets guard against
// wrap-around: SIZE_MAX - 2 + 4 comes out as 1, so a bounds check that adds before comparing would
// accept it.
TEST(MessageFormatFieldReader, ReadsOnlyFieldsInsideTheMessage) {
  const Bytes message = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
  FieldReader r(message);
  struct Case {
    size_t offset;
    bool be32ok;
  };
  const Case cases[] = {
      {0, true},  {2, true},         {3, false},
      {4, false}, {5, false},        {6, false},
      {7, false}, {SIZE_MAX, false}, {SIZE_MAX - 2, false},
  };
  for (const Case& c : cases) {
    // A marker value, so a failed read that still stores something is noticed.
    uint32_t v32 = 0xAAAAAAAA;
    EXPECT_EQ(r.Be32(c.offset, &v32), c.be32ok) << c.offset;
    if (!c.be32ok) {
      EXPECT_EQ(v32, 0xAAAAAAAAu) << "output untouched";
    }
  }
  uint32_t v = 0;
  ASSERT_TRUE(r.Be32(2, &v));
  EXPECT_EQ(v, 0x30405060u);
  int32_t s = 0;
  // The signed overload reads the same four bytes as two's complement: 0xFFFFFFFE is -2.
  ASSERT_TRUE(FieldReader(Bytes{0xFF, 0xFF, 0xFF, 0xFE}).Be32(0, &s));
  EXPECT_EQ(s, -2);

  std::span<const uint8_t> bytes;
  EXPECT_TRUE(r.Bytes(4, 2, &bytes));
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), (Bytes{0x50, 0x60}));
  // An empty range may start right at the message end. The next two fail: 5 + 2 is one byte too
  // far, and 1 + SIZE_MAX wraps to 0, which must not count as fitting.
  EXPECT_TRUE(r.Bytes(6, 0, &bytes));
  EXPECT_FALSE(r.Bytes(5, 2, &bytes));
  EXPECT_FALSE(r.Bytes(1, SIZE_MAX, &bytes));
  uint8_t copy[3] = {0xAA, 0xAA, 0xAA};
  // Bytes 4 and 5 exist but byte 6 does not. The copy is all or nothing, so even the first output
  // byte keeps its marker.
  EXPECT_FALSE(r.CopyBytes(4, 3, copy));
  EXPECT_EQ(copy[0], 0xAA);
  EXPECT_TRUE(r.CopyBytes(3, 3, copy));
  EXPECT_EQ(Bytes(copy, copy + 3), (Bytes{0x40, 0x50, 0x60}));
}

// Text takes the shortest of three limits: the first NUL, the field size and the bytes left in the
// message. A start exactly at the end succeeds with empty text, while a start beyond it fails.
TEST(MessageFormatFieldReader, TextStopsAtNulFieldAndMessageEnd) {
  // The length is given because the string constructor would otherwise stop at the NUL at index 4
  // and lose everything after it.
  const std::string raw("xxAB\0CDEFGH", 11);
  const Bytes message(raw.begin(), raw.end());
  FieldReader r(message);
  struct Case {
    size_t offset, fieldSize;
    bool ok;
    std::string expected;
  };
  const Case cases[] = {
      {2, 16, true, "AB"},      // NUL ends it
      {5, 3, true, "CDE"},      // the field ends it
      {5, 32, true, "CDEFGH"},  // the message ends it
      {11, 32, true, ""},       // field starts at the very end
      {12, 32, false, ""},      // field starts beyond the message
  };
  for (const Case& c : cases) {
    // The marker tells the two empty-looking outcomes apart: success at offset 11 replaces it with
    // "", failure at offset 12 leaves it in place.
    std::string_view text = "untouched";
    EXPECT_EQ(r.Text(c.offset, c.fieldSize, &text), c.ok) << c.offset;
    EXPECT_EQ(std::string(text), c.ok ? c.expected : "untouched") << c.offset;
  }
}

// An answer holding a TagList with the given items (name, type, 32 value bytes).
struct TagRow {
  uint32_t name, type;
  Bytes value;  // up to 32 bytes, zero-padded
};
// Builds the 12-byte header, the count at offset 12, then items of 40 bytes from offset 16: name,
// type and 32 value bytes. The count is written as given and need not match the items, so tests
// can announce too many or too few. A cutTo below the full size shortens the message, but it must
// leave at least the 12 bytes the header needs.
Bytes TagAnswer(uint32_t itemCount, const std::vector<TagRow>& items, size_t cutTo = SIZE_MAX) {
  Bytes m(16 + 40 * items.size(), 0);
  PutBe32(m.data() + 12, itemCount);
  for (size_t i = 0; i < items.size(); ++i) {
    uint8_t* item = m.data() + 16 + 40 * i;
    PutBe32(item, items[i].name);
    PutBe32(item + 4, items[i].type);
    // The copy is not bounded here: a value longer than 32 bytes would run into the next item or
    // off the buffer. Shorter ones keep the zero padding.
    std::memcpy(item + 8, items[i].value.data(), items[i].value.size());
  }
  if (cutTo < m.size()) m.resize(cutTo);
  // The answer's header (the code is not looked at) announces what is left after the cut.
  BuildCommandHeader(m.data(), static_cast<uint32_t>(m.size()), kCmdGetFeatures);
  // Asks to give back the space left by a cut, so that a read past the end is more likely to leave
  // the heap block, where a memory checker can report it.
  m.shrink_to_fit();
  return m;
}

Bytes IntegerValue(uint32_t v) {
  Bytes b(32, 0x99);  // bytes 12 to 39 of an integer item are never read
  PutBe32(b.data(), v);
  return b;
}

// The three types use 4, 32 and 16 value bytes, yet each item takes 40. A reader that advanced by
// the size in use would find the second name at the wrong place.
TEST(MessageFormatTagList, ItemsAtFixedStrideWhateverTheirType) {
  Bytes block(16);
  for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(0xB0 + i);
  const std::string name = "Model 12 with a name of 32 chars";  // exactly 32, no NUL
  const Bytes answer = TagAnswer(3, {{FourCC("sern"), TAG_INTEGER, IntegerValue(0x01020304)},
                                     {FourCC("vdid"), TAG_TEXT, Bytes(name.begin(), name.end())},
                                     {FourCC("blck"), TAG_BLOCK16, block}});
  TagListReader list(answer);
  ASSERT_TRUE(list.HasCount());
  ASSERT_EQ(list.Count(), 3u);
  auto a = list.Item(0), b = list.Item(1), c = list.Item(2);
  // Item gives an empty result when refused, so all three are checked before they are
  // dereferenced.
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->Name(), FourCC("sern"));
  EXPECT_EQ(a->Type(), TAG_INTEGER);
  EXPECT_EQ(a->Value32(), 0x01020304u);
  EXPECT_EQ(b->Name(), FourCC("vdid"));
  EXPECT_EQ(b->Text(), name) << "a 32-byte text without NUL ends with its field";
  EXPECT_EQ(c->Name(), FourCC("blck"));
  // The begin and end come from two separate calls. They form one range only because both results
  // view the same message bytes instead of copies.
  EXPECT_EQ(Bytes(c->Block16().begin(), c->Block16().end()), block);
  // The views point at message offsets 16, 56 and 96.
  EXPECT_EQ(a->Block16().data(), answer.data() + 16 + 8);
  // The 8 skips the item's name and type, four bytes each.
  EXPECT_EQ(b->Block16().data(), answer.data() + 56 + 8);
  EXPECT_EQ(c->Block16().data(), answer.data() + 96 + 8);
  EXPECT_FALSE(list.Item(3));
}

// The count is the smaller of what was announced and what fits whole: a message cut to 135 bytes
// holds (135 - 16) / 40 = 2 items. An announced count with its top bit set yields 0 instead of
// being cut to 3.
TEST(MessageFormatTagList, CountIsCutToTheWholeItemsThatArrived) {
  const std::vector<TagRow> three = {
      {1, 1, IntegerValue(1)}, {2, 1, IntegerValue(2)}, {3, 1, IntegerValue(3)}};
  struct Case {
    const char* what;
    uint32_t itemCount;
    size_t cutTo;
    // False when the message ends before byte 16. Count() is 0 then too, so HasCount() is what
    // separates a missing count from an empty list.
    bool hasCount;
    uint32_t count;
  };
  const Case cases[] = {
      {"exact", 3, SIZE_MAX, true, 3},
      {"fewer announced than sent", 2, SIZE_MAX, true, 2},
      {"more announced than sent", 1000, SIZE_MAX, true, 3},
      {"last item cut short", 3, 16 + 40 * 2 + 39, true, 2},
      {"largest count", 0x7FFFFFFF, SIZE_MAX, true, 3},
      {"top bit set", 0x80000001, SIZE_MAX, true, 0},
      {"all bits set", 0xFFFFFFFF, SIZE_MAX, true, 0},
      {"count only", 5, 16, true, 0},
      {"count cut short", 5, 15, false, 0},
      {"header only", 5, 12, false, 0},
  };
  for (const Case& c : cases) {
    // The answer is kept in a named variable because the items point into its bytes and must not
    // outlive it.
    const Bytes answer = TagAnswer(c.itemCount, three, c.cutTo);
    TagListReader list(answer);
    EXPECT_EQ(list.HasCount(), c.hasCount) << c.what;
    EXPECT_EQ(list.Count(), c.count) << c.what;
    for (uint32_t i = 0; i < c.count; ++i) {
      auto item = list.Item(i);
      ASSERT_TRUE(item) << c.what;
      // Item i holds i + 1, so a reader that returned the same item for each index would fail.
      EXPECT_EQ(item->Value32(), i + 1) << c.what;
    }
    // The first index past the count is refused even when its bytes arrived, as with two announced
    // and three sent.
    EXPECT_FALSE(list.Item(c.count)) << c.what;
  }
}

// ItemInMessage goes by the bytes present: this answer announces 0 items but carries one, which
// Item would refuse.
TEST(MessageFormatTagList, ItemInMessageIgnoresTheCountButNotTheMessageEnd) {
  const Bytes answer = TagAnswer(0, {{FourCC("date"), TAG_INTEGER, IntegerValue(7)}});
  TagListReader list(answer);
  EXPECT_EQ(list.Count(), 0u);
  ASSERT_TRUE(list.ItemInMessage(0));
  EXPECT_EQ(list.ItemInMessage(0)->Value32(), 7u);
  EXPECT_FALSE(list.ItemInMessage(1));
  // The offset arithmetic would wrap here: 16 + 40 * SIZE_MAX + 40 comes out as 16, which looks as
  // if it lay inside the 56-byte message.
  EXPECT_FALSE(list.ItemInMessage(SIZE_MAX));
  // One item needs 16 + 40 = 56 bytes, so 55 is one short although the count announces it.
  EXPECT_FALSE(TagListReader(TagAnswer(1, {{1, 1, IntegerValue(7)}}, 55)).ItemInMessage(0));
}

// A record is 8 bytes of code and type plus a value whose size follows the type: 4 for an integer,
// 16 for a block, 32 for text. Type 5 is stored like an integer. The buffer has just that size, so
// a longer write would overrun it.
TEST(MessageFormatTagList, ValueRecordsAreWrittenAtTheirExactSize) {
  Bytes block(16);
  for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(i + 1);
  Bytes text(32, 'T');
  struct Case {
    TagRow tag;
    size_t size;
    int32_t integer;  // the host-order value of a 12-byte record
  };
  const Case cases[] = {
      {{FourCC("iso "), TAG_INTEGER, IntegerValue(0xFFFFFF9C)}, 12, -100},
      {{FourCC("oddt"), 5, IntegerValue(0x00000102)}, 12, 258},
      {{FourCC("blk "), TAG_BLOCK16, block}, 24, 0},
      {{FourCC("name"), TAG_TEXT, text}, 40, 0},
  };
  for (const Case& c : cases) {
    const Bytes answer = TagAnswer(1, {c.tag});
    auto item = TagListReader(answer).Item(0);
    ASSERT_TRUE(item);
    Bytes record(c.size);  // exactly the block a member hands out
    item->CopyToValueRecord(reinterpret_cast<FeatureValueRecord*>(record.data()));
    // The fields are copied out with memcpy because the record lives in a plain byte buffer. They
    // must already be in host order, unlike the item they came from.
    uint32_t code, type;
    std::memcpy(&code, record.data(), 4);
    std::memcpy(&type, record.data() + 4, 4);
    EXPECT_EQ(code, c.tag.name);
    EXPECT_EQ(type, c.tag.type);
    // Integers are swapped to host order, 0xFFFFFF9C becoming -100, so they are compared as
    // numbers. Blocks and text must keep their bytes unchanged.
    if (c.size == 12) {
      int32_t value;
      std::memcpy(&value, record.data() + 8, 4);
      EXPECT_EQ(value, c.integer);
    } else {
      EXPECT_EQ(Bytes(record.begin() + 8, record.end()),
                Bytes(c.tag.value.begin(), c.tag.value.begin() + (c.size - 8)));
    }
    // Back into a request: the same value bytes as they travelled.
    Bytes wire(c.size - 8);
    // No size is passed, so the type in the record decides how many bytes are written. Integers
    // must be turned back to big-endian here.
    PutFeatureValue(wire.data(), reinterpret_cast<const FeatureValueRecord*>(record.data()));
    EXPECT_EQ(wire, Bytes(c.tag.value.begin(), c.tag.value.begin() + (c.size - 8)));
  }
}

TEST(MessageFormatBcd, ConversionsFollowTheDigitRules) {
  struct Case {
    uint8_t bcd;
    int value;
  };
  // The result is high nibble times ten plus low nibble, with no check for decimal digits: 0xA5
  // gives 10 * 10 + 5 = 105 and 0xFF gives 150 + 15 = 165.
  const Case toInt[] = {{0x00, 0}, {0x07, 7}, {0x45, 45}, {0x99, 99}, {0xA5, 105}, {0xFF, 165}};
  for (const Case& c : toInt) EXPECT_EQ(BcdToInt(c.bcd), c.value) << int(c.bcd);
  const Case toBcd[] = {{0x00, 0}, {0x07, 7}, {0x10, 10}, {0x45, 45}, {0x99, 99}};
  for (const Case& c : toBcd) EXPECT_EQ(IntToBcd(c.value), c.bcd) << c.value;
  // Every value 0 to 99: tens in the high nibble, units in the low one.
  for (int v = 0; v <= 99; ++v) {
    EXPECT_EQ(IntToBcd(v), uint8_t((v / 10) << 4 | v % 10)) << v;
    EXPECT_EQ(BcdToInt(uint8_t((v / 10) << 4 | v % 10)), v) << v;
  }
}

// Takes plain ints so the tables stay readable. The casts are needed because narrowing an int
// inside braces does not compile. The trailing 0 is the reserved field.
HostDateTime Dt(int y, int mo, int d, int h, int mi, int s) {
  return HostDateTime{
      uint16_t(y), uint16_t(mo), uint16_t(d), uint16_t(h), uint16_t(mi), uint16_t(s), 0};
}

void ExpectSameDateTime(const HostDateTime& a, const HostDateTime& b, const std::string& what) {
  // Comparing raw memory includes the reserved field, so a conversion that leaves it unset fails.
  // It relies on the struct having no padding.
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0)
      << what << ": " << a.year << "-" << a.month << "-" << a.day << " " << a.hour << ":"
      << a.minute << ":" << a.second << " r" << a.reserved;
}

// The date word holds a reserved byte, month, day and two-digit year; the time word holds a
// reserved byte, hour, minute and second. Years 70 to 99 belong to the 1900s and 00 to 69 to the
// 2000s, so 0x69 gives 2069 and 0x70 gives 1970.
TEST(MessageFormatDate, ReadingWordsAppliesTheYearRule) {
  struct Case {
    uint8_t date[4], time[4];
    uint32_t dateValue, timeValue;  // the same words held as host-order tag values
    HostDateTime expected;
  };
  const Case cases[] = {
      {{0x00, 0x12, 0x31, 0x99},
       {0x00, 0x23, 0x59, 0x58},
       0x00123199,
       0x00235958,
       Dt(1999, 12, 31, 23, 59, 58)},
      {{0x00, 0x01, 0x01, 0x00}, {0x00, 0x00, 0x00, 0x00}, 0x00010100, 0, Dt(2000, 1, 1, 0, 0, 0)},
      {{0x00, 0x01, 0x01, 0x69}, {0x00, 0x00, 0x00, 0x00}, 0x00010169, 0, Dt(2069, 1, 1, 0, 0, 0)},
      {{0x00, 0x01, 0x01, 0x70}, {0x00, 0x00, 0x00, 0x00}, 0x00010170, 0, Dt(1970, 1, 1, 0, 0, 0)},
      // Reserved bytes are ignored and fields are not range-checked.
      {{0xEE, 0x13, 0x32, 0x05},
       {0xEE, 0x25, 0x61, 0xFF},
       0xEE133205,
       0xEE2561FF,
       Dt(2005, 13, 32, 25, 61, 165)},
  };
  for (const Case& c : cases) {
    ExpectSameDateTime(ReadCameraDateTime(c.date, c.time), c.expected, "words");
    ExpectSameDateTime(DateTimeFromTagValues(c.dateValue, c.timeValue), c.expected, "tag values");
  }
}

// Only the last two digits of the year are written, so 1999 becomes 0x99. Since reading maps them
// to 1970 to 2069, a year outside that range can't survive a round trip.
TEST(MessageFormatDate, WritingGivesTheWords) {
  struct Case {
    HostDateTime when;
    Bytes date, time;
    uint32_t dateValue, timeValue;
  };
  const Case cases[] = {
      {Dt(2000, 3, 5, 7, 8, 9),
       {0x00, 0x03, 0x05, 0x00},
       {0x00, 0x07, 0x08, 0x09},
       0x00030500,
       0x00070809},
      {Dt(1999, 7, 1, 0, 0, 0), {0x00, 0x07, 0x01, 0x99}, {0x00, 0x00, 0x00, 0x00}, 0x00070199, 0},
      {Dt(2069, 12, 31, 23, 59, 59),
       {0x00, 0x12, 0x31, 0x69},
       {0x00, 0x23, 0x59, 0x59},
       0x00123169,
       0x00235959},
  };
  for (const Case& c : cases) {
    // The fill shows that the reserved first byte of each word is written as zero, not skipped.
    uint8_t date[4] = {0xEE, 0xEE, 0xEE, 0xEE}, time[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    WriteCameraDateTime(c.when, date, time);
    EXPECT_EQ(Bytes(date, date + 4), c.date) << c.when.year;
    EXPECT_EQ(Bytes(time, time + 4), c.time) << c.when.year;
    uint32_t dateValue, timeValue;
    DateTimeToTagValues(c.when, &dateValue, &timeValue);
    EXPECT_EQ(dateValue, c.dateValue) << c.when.year;
    EXPECT_EQ(timeValue, c.timeValue) << c.when.year;
  }
}

}  // namespace
}  // namespace kavlo
