// GetFileInfo: seven tag reads and the file's entry, against the emulated camera.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "file_test_camera.h"
#include "platform/alloc_testing.h"

namespace kavlo {
namespace {

using emu::TagItemData;

class FileInfoTest : public FileTestCamera {
 protected:
  void SetUp() override {
    FileTestCamera::SetUp();
    emu::EmulatedFile& file = Fs().AddFile(1, "DCIM/", "IMG1.JPG", Bytes(1234, 7));
    // Date and time hold two decimal digits in each byte: 0x00123199 is month 12, day 31, year 99,
    // and 0x00235958 is 23:59:58. The top byte is unused.
    file.tags = {
        TagItemData::Integer(FourCC("imcn"), 0x4A504547),
        TagItemData::Integer(FourCC("imwd"), 640),
        TagItemData::Integer(FourCC("imht"), 480),
        TagItemData::Integer(FourCC("impn"), 3),
        TagItemData::Integer(FourCC("date"), 0x00123199),
        TagItemData::Integer(FourCC("time"), 0x00235958),
        TagItemData::Integer(FourCC("sdss"), 2),
    };
  }
  emu::EmulatedFile& File() { return Fs().files.front(); }
  // Takes only an array of five chars, that is a four-letter literal with its closing zero. The
  // result points into the file's own tag, so writing through it changes what the camera answers.
  TagItemData* Tag(const char (&name)[5]) { return File().Tag(FourCC(name)); }

  // GetFileInfo on the file, checking that no block is left behind.
  LONG Info(FileInfo* info, const char* path = "1:DCIM/IMG1.JPG") {
    const HostFileRef file = Ref(path);
    AllocationScope scope;
    // Fills the record with 0xEE first, so a field that GetFileInfo leaves unwritten cannot pass
    // for a zero or a starting value.
    std::memset(info, 0xEE, sizeof *info);
    const LONG result = ctrl.GetFileInfo(&file, info);
    EXPECT_TRUE(scope.Balanced());
    return result;
  }
};

void ExpectDateTime(const HostDateTime& dt, std::array<int, 6> want) {
  EXPECT_EQ((std::array<int, 6>{dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second}), want);
  EXPECT_EQ(dt.reserved, 0);
}

// The record is put together from seven tag reads and one read of the file's entry. The single
// date and time pair fills both dateTime1 and dateTime2, and imcn is given twice, as a number and
// as its four letters: 4A 50 45 47 reads "JPEG".
TEST_F(FileInfoTest, EightExchangesFillTheRecord) {
  FileInfo info;
  ASSERT_EQ(Info(&info), 0);
  EXPECT_EQ(info.recordVersion, 0x02000000u);
  EXPECT_EQ(info.imcnCode, 0x4A504547u);
  EXPECT_STREQ(info.imcnText, "JPEG");
  EXPECT_EQ(info.fileLength, 1234);
  ExpectDateTime(info.dateTime1, {1999, 12, 31, 23, 59, 58});
  ExpectDateTime(info.dateTime2, {1999, 12, 31, 23, 59, 58});
  EXPECT_EQ(info.bitsPerPixel, 8u);  // impn 3
  EXPECT_EQ(info.imageWidth, 640u);
  EXPECT_EQ(info.imageHeight, 480u);
  EXPECT_EQ(info.fixedZero1, 0u);
  EXPECT_EQ(info.fixedZero2, 0u);
  EXPECT_EQ(info.fixedOne, 1u);
  // The tag holds 2: the flag tells only whether the value is non-zero.
  EXPECT_EQ(info.sdssFlag, 1u);
  EXPECT_STREQ(info.pathCopy, "1:DCIM/IMG1.JPG");

  const Bytes file = Cat({Be32(1), Field("DCIM/", 32), Field("IMG1.JPG", 16)});
  const std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 8u);
  // The order in which the tags must be requested. It decides which fields are already filled when
  // a read fails, and other tests count on it when they fail the second or the seventh request.
  const char* names[] = {"imcn", "imwd", "imht", "impn", "date", "time", "sdss"};
  for (size_t i = 0; i < 7; ++i) {
    const char* n = names[i];
    EXPECT_EQ(
        sent[i],
        Cat({Header(68, 0x48), file, {uint8_t(n[0]), uint8_t(n[1]), uint8_t(n[2]), uint8_t(n[3])}}))
        << n;
  }
  // Here the extra word stands before the file's 52 bytes, not after them as in a tag request. It
  // is 0 for one file's entry; a listing of all files sends 1.
  EXPECT_EQ(sent[7], Cat({Header(68, 0x40), Be32(0), file}));
}

TEST_F(FileInfoTest, TagValuesMapToFields) {
  struct Row {
    const char* what;
    uint32_t impn, date, time, sdss, imcn;
    uint32_t bitsPerPixel;
    std::array<int, 6> dateTime;
    const char* imcnText;
    uint32_t sdssFlag;
  };
  // Two-digit years below 70 belong to 2000 and the rest to 1900: 69 gives 2069, 70 gives 1970.
  // The FF top bytes in the last row must not matter. Only impn 1 means 24 bits. The text of imcn
  // stops at its first zero byte, so 4A 00 00 47 gives "J" and the last letter is lost.
  const Row rows[] = {
      {"year 05", 1, 0x00010205, 0x00000000, 0, 0x52415700, 24, {2005, 1, 2, 0, 0, 0}, "RAW", 0},
      {"year 69", 0, 0x00123169, 0x00120000, 1, 0x4A000047, 8, {2069, 12, 31, 12, 0, 0}, "J", 1},
      {"year 70", 2, 0xFF070170, 0xFF010203, 0, 0x54494646, 8, {1970, 7, 1, 1, 2, 3}, "TIFF", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Only the value is copied, so the 0 passed as a name is dropped and the tag keeps its own
    // name.
    Tag("impn")->value = TagItemData::Integer(0, row.impn).value;
    Tag("date")->value = TagItemData::Integer(0, row.date).value;
    Tag("time")->value = TagItemData::Integer(0, row.time).value;
    Tag("sdss")->value = TagItemData::Integer(0, row.sdss).value;
    Tag("imcn")->value = TagItemData::Integer(0, row.imcn).value;
    FileInfo info;
    ASSERT_EQ(Info(&info), 0);
    EXPECT_EQ(info.bitsPerPixel, row.bitsPerPixel);
    ExpectDateTime(info.dateTime1, row.dateTime);
    ExpectDateTime(info.dateTime2, row.dateTime);
    EXPECT_STREQ(info.imcnText, row.imcnText);
    EXPECT_EQ(info.sdssFlag, row.sdssFlag);
  }
}

// An answer with no payload is accepted and leaves the length at -1. One of 4 + 52 + 2 = 58 bytes
// is refused, since the length occupies bytes 56 to 59. The fields from the tag reads stay filled
// either way.
TEST_F(FileInfoTest, AnswerWithoutPayloadKeepsLengthUnknown) {
  Fs().emptyAnswers = {0x40};
  FileInfo info;
  ASSERT_EQ(Info(&info), 0);
  EXPECT_EQ(info.fileLength, -1);
  // A payload too short to hold the entry's length is refused.
  AnswerWith(0x40, Cat({Be32(1), Bytes(52, 0), {0, 0}}));
  EXPECT_EQ(Info(&info), RESULT_BAD_RESPONSE);
  EXPECT_EQ(info.fileLength, -1);
  EXPECT_EQ(info.imageWidth, 640u);
}

TEST_F(FileInfoTest, FileWithoutImageTagsIsDescribed) {
  // A text file holds no image tags: the camera answers each of them as an integer 0, and a file
  // stored without a date answers that as 0 too (BCD 00 00 00: the year reads as 2000).
  struct Row {
    const char* what;
    std::vector<TagItemData> tags;
    std::array<int, 6> dateTime;
  };
  const Row rows[] = {
      {"a date only",
       {TagItemData::Integer(FourCC("date"), 0x00020101),
        TagItemData::Integer(FourCC("time"), 0x00093000)},
       {2001, 2, 1, 9, 30, 0}},
      {"no tags at all", {}, {2000, 0, 0, 0, 0, 0}},
  };
  // Every answer to requests 72 and 64, as the camera framed it.
  std::vector<emu::CommandReply> answers;
  for (uint16_t code : {uint16_t{0x48}, uint16_t{0x40}}) {
    // The handler is copied before Add puts the recording one in its place. The new handler calls
    // that copy, so the camera behaves as before and each reply is kept on the way out.
    emu::CommandHandler original = *camera.Commands().Find(code);
    camera.Commands().Add(
        code, [original, &answers](const emu::CommandRequest& request, emu::CameraModel& model) {
          answers.push_back(original(request, model));
          return answers.back();
        });
  }
  const char names[7][5] = {"imcn", "imwd", "imht", "impn", "date", "time", "sdss"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Fs().files.clear();
    Fs().AddFile(1, "", "README.TXT", Bytes(41, 'x')).tags = row.tags;
    // The recording handlers hold a reference to this vector and keep adding to it, so it is
    // emptied before each row.
    answers.clear();
    MarkSent();
    FileInfo info;
    ASSERT_EQ(Info(&info, "1:README.TXT"), 0);
    ASSERT_EQ(answers.size(), 8u);
    for (size_t i = 0; i < 7; ++i) {
      const TagItemData* held = Fs().files.front().Tag(FourCC(names[i]));
      // A tag the file lacks must still be answered with status 0 and one item, whose 32 value
      // bytes are all zero. The whole payload is then 4 + 4 + 4 + 32 = 44 bytes.
      const Bytes value = held ? Bytes(held->value.begin(), held->value.end()) : Bytes(32, 0);
      EXPECT_EQ(answers[i].status, 0) << names[i];
      EXPECT_EQ(answers[i].payload, Cat({Be32(1), Be32(FourCC(names[i])), Be32(1), value}))
          << names[i];
    }
    // The file's entry: its reference and length; the last word is not read.
    ASSERT_GE(answers[7].payload.size(), 4u + 56u);
    EXPECT_EQ(Bytes(answers[7].payload.begin(), answers[7].payload.begin() + 60),
              Cat({Be32(1), Be32(1), Field("", 32), Field("README.TXT", 16), Be32(41)}));
    EXPECT_EQ(Sent().size(), 8u);
    EXPECT_EQ(info.imcnCode, 0u);
    EXPECT_STREQ(info.imcnText, "");
    EXPECT_EQ(info.imageWidth, 0u);
    EXPECT_EQ(info.imageHeight, 0u);
    EXPECT_EQ(info.bitsPerPixel, 8u);  // impn 0 is not a colour image
    ExpectDateTime(info.dateTime1, row.dateTime);
    ExpectDateTime(info.dateTime2, row.dateTime);
    EXPECT_EQ(info.sdssFlag, 0u);
    EXPECT_EQ(info.fileLength, 41);
    EXPECT_STREQ(info.pathCopy, "1:README.TXT");
  }
}

TEST_F(FileInfoTest, FailedSdssReadIsIgnored) {
  // Both steps are needed: while keepsInfoTags is set, the camera would answer the erased tag with
  // 0 and the read would not fail.
  auto dropSdss = [this] {
    Fs().keepsInfoTags = false;  // a camera that answers only the tags a file holds
    std::erase_if(File().tags, [](const TagItemData& t) { return t.name == FourCC("sdss"); });
  };
  const std::pair<const char*, std::function<void()>> rows[] = {
      {"empty list", dropSdss},
      {"camera status",
       [&] {
         Fs().missingTagStatus = 9;
         dropSdss();
       }},
      // The link goes down with the failed exchange and comes up again for the file's entry.
      {"exchange fails", [&] { FailExchangeOf(0x48, 7); }},
  };
  for (const auto& [what, shape] : rows) {
    SCOPED_TRACE(what);
    ASSERT_EQ(ctrl.Connect(TRUE), 0);
    shape();
    MarkSent();
    FileInfo info;
    ASSERT_EQ(Info(&info), 0);
    EXPECT_EQ(info.sdssFlag, 0u);
    EXPECT_EQ(info.fileLength, 1234);
    EXPECT_EQ(SentCodes().back(), 0x40);
    // The failed exchange closes the link, so one open port here shows that reading the file's
    // entry opened it again.
    EXPECT_EQ(world.OpenPorts(), std::vector<int>{1});
  }
}

TEST_F(FileInfoTest, FailedTagReadEndsWithItsCode) {
  auto drop = [this](const char(&name)[5]) {
    Fs().keepsInfoTags = false;  // a camera that answers only the tags a file holds
    std::erase_if(File().tags, [&](const TagItemData& t) { return t.name == FourCC(name); });
  };
  struct Row {
    const char* what;
    std::function<void()> shape;
    LONG result;
    size_t tagRequests;  // requests 72 sent, the failed one included
  };
  // Reads stop at the first failure, so a missing imwd gives two requests, imcn and imwd. The row
  // with a failed exchange counts three, because the failed request is sent a second time before
  // the call gives up.
  const Row rows[] = {
      {"imwd missing, camera status",
       [&] {
         Fs().missingTagStatus = 9;
         drop("imwd");
       },
       -101009, 2},
      {"imwd missing, empty list", [&] { drop("imwd"); }, RESULT_BAD_RESPONSE, 2},
      {"imwd exchange fails", [&] { FailExchangeOf(0x48, 2); }, RESULT_COMM_FAILED, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(ctrl.Connect(TRUE), 0);
    row.shape();
    MarkSent();
    FileInfo info;
    EXPECT_EQ(Info(&info), row.result);
    size_t tagRequests = 0;
    for (uint16_t code : SentCodes()) {
      EXPECT_NE(code, 0x40);
      tagRequests += code == 0x48;
    }
    EXPECT_EQ(tagRequests, row.tagRequests);
    EXPECT_EQ(info.imcnCode, 0x4A504547u);  // read before the failure
    EXPECT_STREQ(info.imcnText, "JPEG");
    EXPECT_EQ(info.imageWidth, 0u);  // starting values from there on
    EXPECT_EQ(info.bitsPerPixel, 24u);
    EXPECT_EQ(info.dateTime1.year, 0);
    EXPECT_EQ(info.fileLength, -1);
    EXPECT_EQ(info.fixedOne, 1u);
    Fs().missingTagStatus = 0;
    // Puts back the tag that drop took, so the next row fails for its own reason and not for a tag
    // still missing.
    Fs().files.front().tags.push_back(TagItemData::Integer(FourCC("imwd"), 640));
    emu::InstallFileCommands(camera.Commands());
  }
}

TEST_F(FileInfoTest, ArgumentsAndFolders) {
  FileInfo info;
  const HostFileRef file = Ref("1:DCIM/IMG1.JPG");
  // Called directly and not through Info(), which writes to the record before the call and so
  // cannot pass a null one.
  EXPECT_EQ(ctrl.GetFileInfo(nullptr, &info), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.GetFileInfo(&file, nullptr), RESULT_INVALID_ARG);
  EXPECT_TRUE(Sent().empty());
  // A folder stops at the first tag read, leaving only the starting values.
  EXPECT_EQ(Info(&info, "1:DCIM/"), RESULT_INVALID_ARG);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(info.fileLength, -1);
  EXPECT_EQ(info.bitsPerPixel, 24u);
  EXPECT_EQ(info.dateTime1.year, 0);
  EXPECT_STREQ(info.imcnText, "");
  // The path is copied before the first tag read, so it is filled in even when the reference is
  // refused.
  EXPECT_STREQ(info.pathCopy, "1:DCIM/");
}

TEST_F(FileInfoTest, OutOfMemoryInAnyTagRead) {
  // Task allocations 1 to 7 are the seven tag records; the first six end the member.
  for (uint64_t n = 1; n <= 7; ++n) {
    SCOPED_TRACE(n);
    FailNthAllocation(n, AllocKind::kTask);
    FileInfo info;
    // The seventh allocation belongs to sdss, the one tag whose failure is passed over, so running
    // out of memory there still ends in 0.
    EXPECT_EQ(Info(&info), n < 7 ? RESULT_OUT_OF_MEMORY : 0);
    ClearAllocationFailures();
  }
}

}  // namespace
}  // namespace kavlo
