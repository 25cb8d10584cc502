// GetSpecification, GetStatus and GetError against the emulated camera, in virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "commands/message_format.h"
#include "identity_fixture.h"
#include "platform/alloc_testing.h"

namespace kavlo {
namespace {

using emu::TagItemData;

// Each test shapes the emulated camera's model, or overrides one command's answer, then makes a
// call on `ctrl` and checks the return value, the caller's record, the bytes sent or the open
// ports. The fixture supplies the shared `camera`, `ctrl` and `world`; the three derived classes
// add nothing and only group the tests by call. Records are often prefilled with a byte pattern,
// so that a zero proves a write and a surviving pattern proves none. Answer overrides stay in
// force until RestoreCommands, so order matters in the loops that use them.
class IdentitySpecTest : public CameraMemberFixture {};

// Fills every value byte directly, which leaves no terminator and lets a test check how a
// full-width text is cut.
TagItemData TextItemWithoutNul(uint32_t name, char fill) {
  TagItemData item{name, TAG_TEXT, {}};
  item.value.fill(uint8_t(fill));
  return item;
}

TEST_F(IdentitySpecTest, FillsTheRecordAndSendsThePackedIdentityMessage) {
  // The list omits fwrv, fwcn and ucrv, which must come back as zero or empty, and includes a
  // `blok` item that must not disturb the items after it.
  camera.Model().basic.identity = {
      TagItemData::Integer(FourCC("hwrv"), 0x00010002),
      TagItemData::Text(FourCC("vdid"), "Emulated Camera"),
      TagItemData::Text(FourCC("ptid"), "EMU-1"),
      TagItemData::Text(FourCC("ipcn"), "ipcn text"),
      TagItemData::Block16(FourCC("blok"), {1, 2, 3}),
      TagItemData::Integer(FourCC("hprs"), 0xFFFFFFFE),
      TagItemData::Integer(FourCC("sern"), 0x01020304),
  };
  camera.Model().identity.crst = 7;
  camera.Model().identity.crstText = std::string(32, 'c');  // no zero byte: all 32 kept
  ConnectFirst();

  SpecificationRecord info;
  // With 0xAB in every byte beforehand, the zero fields checked below can only come from the call
  // itself.
  std::memset(&info, 0xAB, sizeof info);
  ASSERT_EQ(ctrl.GetSpecification(&info), 0);
  EXPECT_EQ(info.recordVersion, 0x02000000u);
  EXPECT_EQ(info.hwrv, 0x00010002);
  EXPECT_EQ(info.fwrv, 0);
  EXPECT_STREQ(info.vdid, "Emulated Camera");
  EXPECT_STREQ(info.ptid, "EMU-1");
  EXPECT_STREQ(info.ipcn, "ipcn text");
  EXPECT_STREQ(info.fwcn, "");
  // 0xFFFFFFFE on the wire is read as a signed 32-bit number, hence -2.
  EXPECT_EQ(info.hprs, -2);
  EXPECT_EQ(info.sern, 0x01020304);
  EXPECT_EQ(info.ucrv, 0);
  EXPECT_EQ(info.crst, 7);
  // The length is given explicitly because this field may hold 32 characters with no terminator,
  // unlike vdid, which is always compared as a C string here.
  EXPECT_EQ(std::string(info.crstText, 32), std::string(32, 'c'));

  ASSERT_EQ(SentCodes(), (std::vector<uint16_t>{0x01, 0x05}));
  std::vector<uint8_t> vdid(32, 0), ptid(32, 0);
  std::memcpy(vdid.data(), "Emulated Camera", 15);
  std::memcpy(ptid.data(), "EMU-1", 5);
  // The leading length field does not count its own four bytes: 116 stands for a 120-byte message.
  const std::vector<uint8_t> expected = Concat({
      {0, 0, 0, 116, 1, 0, 0, 0, 0, 5, 0, 0},
      Be32Bytes(4),
      Be32Bytes(FourCC("vdid")),
      Be32Bytes(TAG_TEXT),
      vdid,
      Be32Bytes(FourCC("ptid")),
      Be32Bytes(TAG_TEXT),
      ptid,
      Be32Bytes(FourCC("sern")),
      Be32Bytes(TAG_INTEGER),
      Be32Bytes(0x01020304),  // offset 96
      Be32Bytes(FourCC("crst")),
      Be32Bytes(TAG_INTEGER),
      Be32Bytes(2),  // offset 108
  });
  // 12 header bytes, 4 for the count, two text items of 40 bytes (name, type, 32 of text) and two
  // integer items of 12 bytes give 120. Integers are not padded to the 40-byte stride that the
  // camera's own list uses.
  ASSERT_EQ(expected.size(), 120u);
  EXPECT_EQ(Sent()[1], expected);
}

// How the identity list is read, one case per row.
struct SpecCase {
  const char* what;
  std::vector<TagItemData> items;
  // When empty, the camera sends the true number of items; otherwise this value goes out in its
  // place, whatever the list holds.
  std::optional<uint32_t> countField;
  // Whether command 5 is expected to follow command 1.
  bool identitySent;
  std::string vdid;
  int32_t sern;
};

TEST_F(IdentitySpecTest, ReadsTheIdentityListAsTheCameraSendsIt) {
  // The count steers two separate decisions. Zero stops the call after command 1, even if items
  // are present. 0x80000001 is not zero, so command 5 still goes out, but no item is read, as for
  // a negative signed count. A count of 50 with one 40-byte item in the answer yields that one
  // item.
  const SpecCase cases[] = {
      {"count 0: nothing read, no identity message", {}, std::nullopt, false, "", 0},
      {"count 0 with items present", {TagItemData::Integer(FourCC("sern"), 5)}, 0u, false, "", 0},
      {"wrong types are skipped",
       {TagItemData::Text(FourCC("sern"), "12"), TagItemData::Integer(FourCC("vdid"), 9)},
       std::nullopt,
       true,
       "",
       0},
      {"a 32-byte text without NUL keeps 31 characters",
       {TextItemWithoutNul(FourCC("vdid"), 'v')},
       std::nullopt,
       true,
       std::string(31, 'v'),
       0},
      {"the second of two items wins",
       {TagItemData::Text(FourCC("vdid"), "first"), TagItemData::Text(FourCC("vdid"), "second")},
       std::nullopt,
       true,
       "second",
       0},
      {"a count larger than the message reads what arrived",
       {TagItemData::Integer(FourCC("sern"), 77)},
       50u,
       true,
       "",
       77},
      {"a count with the top bit set reads nothing but goes on",
       {TagItemData::Integer(FourCC("sern"), 77)},
       0x80000001u,
       true,
       "",
       0},
      {"other value types keep the 40-byte stride",
       {TagItemData::Block16(FourCC("sern"), {9, 9}), TagItemData::Integer(FourCC("junk"), 1, 5),
        TagItemData::Integer(FourCC("sern"), 42)},
       std::nullopt,
       true,
       "",
       42},
  };
  // Connecting before the loop keeps the opening traffic out of the first row's message count.
  ConnectFirst();
  for (const SpecCase& c : cases) {
    SCOPED_TRACE(c.what);
    camera.Model().basic.identity = c.items;
    camera.Model().basic.identityCountOverride = c.countField;
    // The log of sent messages grows across rows, so each row counts only what was added after
    // this mark.
    const size_t before = Sent().size();
    SpecificationRecord info;
    std::memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(ctrl.GetSpecification(&info), 0);
    EXPECT_EQ(info.recordVersion, 0x02000000u);
    EXPECT_EQ(std::string(info.vdid), c.vdid);
    EXPECT_EQ(info.sern, c.sern);
    const size_t sent = Sent().size() - before;
    EXPECT_EQ(sent, c.identitySent ? 2u : 1u);
    if (c.identitySent) {
      const std::vector<uint8_t> message = Sent().back();
      ASSERT_EQ(message.size(), 120u);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&message[24])), c.vdid);
      // Offset 55 ends the 32-byte text that starts at 24. It must be zero even for the row whose
      // camera text fills all 32 bytes, where 31 characters are kept.
      EXPECT_EQ(message[31 + 24], 0);  // the text field's last byte
      // The sern value follows the 16 leading bytes, two 40-byte text items and its own 8 bytes of
      // name and type: 16 + 80 + 8 = 104.
      EXPECT_EQ(std::vector<uint8_t>(message.begin() + 104, message.begin() + 108),
                Be32Bytes(uint32_t(c.sern)));
    } else {
      // Without command 5 there is no answer to take crst from, so it must be zeroed rather than
      // left at the 0x5A fill.
      EXPECT_EQ(info.crst, 0);
      EXPECT_STREQ(info.vdid, "");
    }
  }
}

// A refusal of command 5 is not passed on as an error: the call returns 0, reports it through crst
// and keeps the items read from command 1.
TEST_F(IdentitySpecTest, ARefusedIdentityMessageGivesCrst2AndSuccess) {
  camera.Model().identity.answerStatus = 9;
  SpecificationRecord info;
  ASSERT_EQ(ctrl.GetSpecification(&info), 0);
  EXPECT_EQ(info.crst, 2);
  EXPECT_EQ(std::string(info.crstText, 32), std::string(32, '\0'));
  EXPECT_STREQ(info.vdid, "Emulated Camera");  // the default camera's list
  EXPECT_EQ(info.sern, 123456);
}

TEST_F(IdentitySpecTest, RefusalsAndFailuresLeaveTheRightState) {
  SpecificationRecord info;
  // The null check has to come before connecting, as the next line requires that nothing was sent.
  EXPECT_EQ(ctrl.GetSpecification(nullptr), RESULT_INVALID_ARG);
  EXPECT_TRUE(NothingSent());

  ConnectFirst();
  // Command 1 refused: mapped status, record untouched, link up.
  Answer(0x01, 6);
  std::memset(&info, 0x33, sizeof info);
  SpecificationRecord untouched = info;
  // A camera status of 6 maps to -101000 - 6.
  EXPECT_EQ(ctrl.GetSpecification(&info), -101006);
  EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);
  // An answer too short to hold a count: refused, record untouched.
  Answer(0x01, 0, {0, 0});
  EXPECT_EQ(ctrl.GetSpecification(&info), RESULT_BAD_RESPONSE);
  EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);
  // Refusals and malformed answers leave the port open; only a failed exchange closes it, as a
  // later test shows.
  ASSERT_EQ(world.OpenPorts(), std::vector<int>{1});
}

TEST_F(IdentitySpecTest, NoTaskMemoryForTheIdentityMessage) {
  ConnectFirst();
  // Armed after connecting, so that the first task allocation counted is one made by
  // GetSpecification.
  FailNthAllocation(1, AllocKind::kTask);
  SpecificationRecord info;
  EXPECT_EQ(ctrl.GetSpecification(&info), RESULT_OUT_OF_MEMORY);
  EXPECT_EQ(SentCodes(), (std::vector<uint16_t>{0x01}));
  EXPECT_STREQ(info.vdid, "Emulated Camera");  // the items already read stay
  // Starts at 0 so that the 1 expected below must have been written by IsConnected.
  BOOL connected = 0;
  ctrl.IsConnected(&connected);
  EXPECT_EQ(connected, 1);
}

TEST_F(IdentitySpecTest, AFailedIdentityExchangeDropsTheLinkAndFreesTheMessage) {
  ConnectFirst();
  SilenceAfter(1);  // command 1 answered, command 5 never
  SpecificationRecord info;
  EXPECT_EQ(ctrl.GetSpecification(&info), RESULT_COMM_FAILED);
  EXPECT_TRUE(world.OpenPorts().empty());
  EXPECT_TRUE(ctrl.ShowProgress());
}

class IdentityStatusTest : public CameraMemberFixture {};

TEST_F(IdentityStatusTest, DecodesTheStateWords) {
  struct Row {
    uint32_t word0;
    int32_t level;
    uint32_t bit20, bit21, bit24, bit25;
  };
  // In these rows bit 16 makes the level negative and bit 26 selects a magnitude of 1 instead of
  // 255: 0x04010000 has both and gives -1, while 0x00010000 has only the sign and gives -255.
  // 0x03300000 sets bits 20, 21, 24 and 25 without touching the level.
  const Row rows[] = {
      {0x04010000, -1, 0, 0, 0, 0}, {0x00000000, 255, 0, 0, 0, 0}, {0x00010000, -255, 0, 0, 0, 0},
      {0x04000000, 1, 0, 0, 0, 0},  {0x03300000, 255, 1, 1, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.word0);
    camera.Model().basic.stateWords = {row.word0, 0xA0000000, 0x12345678};
    camera.Model().basic.extraWords = {0x11111111, 0x22222222};
    StatusRecord s;
    std::memset(&s, 0xEE, sizeof s);
    ASSERT_EQ(ctrl.GetStatus(&s), 0);
    EXPECT_EQ(s.recordVersion, 0x02000000u);
    EXPECT_EQ(s.signedLevel, row.level);
    EXPECT_EQ(s.w0Bit20, row.bit20);
    EXPECT_EQ(s.w0Bit21, row.bit21);
    EXPECT_EQ(s.w0Bit24, row.bit24);
    EXPECT_EQ(s.w0Bit25, row.bit25);
    // 0xA0000000 has bits 31 and 29 set and bit 30 clear, so a swapped or shifted bit would show.
    EXPECT_EQ(s.w1Bit31, 1u);
    EXPECT_EQ(s.w1Bit30, 0u);
    EXPECT_EQ(s.w1Bit29, 1u);
    EXPECT_EQ(s.stateWord0, row.word0);
    EXPECT_EQ(s.stateWord1, 0xA0000000u);
    EXPECT_EQ(s.stateWord2, 0x12345678u);
    EXPECT_EQ(s.extraWord0, 0x11111111u);
    EXPECT_EQ(s.extraWord1, 0x22222222u);
    for (uint32_t r : s.reserved) EXPECT_EQ(r, 0u);
  }
}

// GetStatus needs both answers before it may write anything: a failure on 0x44 must leave the
// record untouched even though 0x03 has already succeeded.
TEST_F(IdentityStatusTest, ARefusalOrShortAnswerOnEitherCommandLeavesTheRecord) {
  struct Row {
    uint16_t code;
    uint16_t status;
    std::vector<uint8_t> payload;
    int32_t result;
  };
  // Three state words need 12 payload bytes and two extra words need 8, so 8 and 4 are too short.
  // Status 1000 is reported as a bad response instead of being mapped to -102000.
  const Row rows[] = {
      {0x03, 5, {}, -101005},
      {0x44, 3, {}, -101003},
      {0x03, 0, std::vector<uint8_t>(8), RESULT_BAD_RESPONSE},
      {0x44, 0, std::vector<uint8_t>(4), RESULT_BAD_RESPONSE},
      {0x44, 1000, {}, RESULT_BAD_RESPONSE},
  };
  ConnectFirst();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    // Undoes the previous row's override; otherwise the refusal of 0x03 in the first row would
    // still decide the result of the 0x44 rows.
    RestoreCommands();
    Answer(row.code, row.status, row.payload);
    StatusRecord s;
    std::memset(&s, 0x77, sizeof s);
    const StatusRecord before = s;
    EXPECT_EQ(ctrl.GetStatus(&s), row.result);
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
    EXPECT_EQ(world.OpenPorts(), std::vector<int>{1});
  }
  EXPECT_EQ(ctrl.GetStatus(nullptr), RESULT_INVALID_ARG);
}

class IdentityErrorTest : public CameraMemberFixture {};

TEST_F(IdentityErrorTest, ReadsTheErrorTheCameraReports) {
  struct Row {
    uint16_t year;
    std::string text;
    std::string expectedText;
  };
  // A 64-character text loses its last character, because the 64-byte field always keeps room for
  // a terminator.
  const Row rows[] = {
      {1999, "lens cap", "lens cap"},
      {2005, std::string(64, 'e'), std::string(63, 'e')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.year);
    camera.Model().basic.error =
        emu::CameraError{{row.year, 12, 31, 23, 59, 58}, 0x8000FFFF, row.text};
    ErrorRecord e;
    std::memset(&e, 0xCD, sizeof e);
    ASSERT_EQ(ctrl.GetError(&e), 0);
    EXPECT_EQ(e.errorTime.year, row.year);
    EXPECT_EQ(e.errorTime.month, 12);
    EXPECT_EQ(e.errorTime.day, 31);
    EXPECT_EQ(e.errorTime.hour, 23);
    EXPECT_EQ(e.errorTime.minute, 59);
    EXPECT_EQ(e.errorTime.second, 58);
    EXPECT_EQ(e.errorTime.reserved, 0);
    EXPECT_EQ(e.reserved, 0xCDCD);  // never written
    EXPECT_EQ(e.errorCode, int32_t(0x8000FFFF));
    EXPECT_EQ(std::string(e.errorText), row.expectedText);
    // Everything after the text must be zero, not just one terminator: "lens cap" takes 8 bytes
    // and leaves 56 zeros.
    EXPECT_EQ(std::string(e.errorText + row.expectedText.size(), 64 - row.expectedText.size()),
              std::string(64 - row.expectedText.size(), '\0'));
  }
  // 0x78 being last shows that the clock is not requested when the camera reports an error.
  EXPECT_EQ(SentCodes().back(), 0x78);
}

// With no error to report, a second command, 0x70, supplies the time, while the code and the whole
// text field are zeroed.
TEST_F(IdentityErrorTest, NoErrorGivesTheCameraClock) {
  camera.Model().basic.clock = {2012, 6, 7, 8, 9, 10};
  ConnectFirst();
  ErrorRecord e;
  std::memset(&e, 0xCD, sizeof e);
  ASSERT_EQ(ctrl.GetError(&e), 0);
  EXPECT_EQ(SentCodes(), (std::vector<uint16_t>{0x78, 0x70}));
  EXPECT_EQ(e.errorTime.year, 2012);
  EXPECT_EQ(e.errorTime.month, 6);
  EXPECT_EQ(e.errorTime.day, 7);
  EXPECT_EQ(e.errorTime.hour, 8);
  EXPECT_EQ(e.errorTime.minute, 9);
  EXPECT_EQ(e.errorTime.second, 10);
  EXPECT_EQ(e.errorTime.reserved, 0);
  EXPECT_EQ(e.errorCode, 0);
  EXPECT_EQ(std::string(e.errorText, 64), std::string(64, '\0'));
}

TEST_F(IdentityErrorTest, RefusedShortAndFailedAnswers) {
  EXPECT_EQ(ctrl.GetError(nullptr), RESULT_INVALID_ARG);
  EXPECT_TRUE(NothingSent());
  ConnectFirst();
  struct Row {
    uint16_t code;
    uint16_t status;
    std::vector<uint8_t> payload;
    int32_t result;
  };
  // The 0x70 rows rely on 0x78 answering normally with no error, since only then is the clock
  // requested. In the third row the 8 bytes cover the date and time words, and the error number
  // would start right after them.
  const Row rows[] = {
      {0x78, 4, {}, -101004},
      {0x70, 2, {}, -101002},
      // Claims an error (more than 4 payload bytes) but stops before its number.
      {0x78, 0, std::vector<uint8_t>(8, 0x11), RESULT_BAD_RESPONSE},
      // No error, and a clock answer without its time word.
      {0x70, 0, std::vector<uint8_t>(4), RESULT_BAD_RESPONSE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.result);
    RestoreCommands();
    Answer(row.code, row.status, row.payload);
    ErrorRecord e;
    std::memset(&e, 0x42, sizeof e);
    const ErrorRecord before = e;
    EXPECT_EQ(ctrl.GetError(&e), row.result);
    // Holds for the 0x70 rows too, so the record may be filled only after the clock answer has
    // been accepted.
    EXPECT_EQ(std::memcmp(&e, &before, sizeof e), 0);
  }
  SilenceAfter(1);  // 120 answered, 112 never
  RestoreCommands();
  ErrorRecord e;
  EXPECT_EQ(ctrl.GetError(&e), RESULT_COMM_FAILED);
  // Unlike the refused and short answers above, a missing answer closes the port.
  EXPECT_TRUE(world.OpenPorts().empty());
}

}  // namespace
}  // namespace kavlo
