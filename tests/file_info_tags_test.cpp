// GetFileTag and SetFileTag against the emulated camera.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "file_test_camera.h"
#include "platform/alloc_testing.h"

namespace kavlo {
namespace {

using emu::TagItemData;

// Packs the first four characters into a number, first character highest: "imwd" gives 0x696D7764.
// The casts to uint8_t keep a negative char from spreading into the higher bytes. The name must
// have at least four characters.
uint32_t Code(const char* name) {
  return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 |
         uint32_t(uint8_t(name[2])) << 8 | uint8_t(name[3]);
}

class FileTagTest : public FileTestCamera {
 protected:
  void SetUp() override {
    FileTestCamera::SetUp();
    // A camera that answers only the tags the file holds: the lists below are the file's own.
    Fs().keepsInfoTags = false;
    Fs().AddFile(1, "DCIM/", "IMG1.JPG").tags = {
        TagItemData::Integer(FourCC("imwd"), 640),
        TagItemData::Block16(FourCC("blok"),
                             {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
        TagItemData::Text(FourCC("titl"), "Harbour at dusk"),
        TagItemData::Integer(FourCC("odd5"), 0xFFFFFFFEu, 5),
    };
  }
  emu::EmulatedFile& File() { return Fs().files.front(); }
  const HostFileRef file = Ref("1:DCIM/IMG1.JPG");
  // The 52 bytes that name the file, 4 + 32 + 16, which follow the header in both the read and the
  // write request.
  const Bytes fileBytes = Cat({Be32(1), Field("DCIM/", 32), Field("IMG1.JPG", 16)});
};

// A single tag comes back as an 8-byte head, code and type, followed by a value whose size depends
// on the type: 4 bytes for an integer, 16 for a block, 32 for a text. That gives blocks of 12, 24
// and 40 bytes. The unlisted type 5 is treated like an integer.
TEST_F(FileTagTest, OneTagBecomesAValueRecordOfItsTypesSize) {
  struct Row {
    const char* name;
    uint32_t type;
    size_t size;
  };
  const Row rows[] = {{"imwd", TAG_INTEGER, 12},
                      {"blok", TAG_BLOCK16, 24},
                      {"titl", TAG_TEXT, 40},
                      {"odd5", 5, 12}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MarkSent();
    AllocationScope scope;
    void* block = nullptr;
    const uint32_t code = Code(row.name);
    ASSERT_EQ(ctrl.GetFileTag(&file, static_cast<LONG>(code), &block), 0);
    EXPECT_TRUE(scope.Owns(0, 1));
    EXPECT_EQ(TaskBlockSize(block), row.size);
    const auto* record = static_cast<const FeatureValueRecord*>(block);
    EXPECT_EQ(record->featureCode, code);
    EXPECT_EQ(record->valueType, row.type);
    const TagItemData* tag = File().Tag(code);
    // Blocks and texts are copied byte for byte, while other values are turned from big-endian
    // into a host number: 640 arrives as 00 00 02 80 and must read as 0x02 * 256 + 0x80.
    if (row.type == TAG_BLOCK16 || row.type == TAG_TEXT)
      EXPECT_EQ(0, std::memcmp(record->value.block16, tag->value.data(), row.size - 8));
    else
      EXPECT_EQ(uint32_t(record->value.integer), uint32_t(tag->value[0]) << 24 |
                                                     tag->value[1] << 16 | tag->value[2] << 8 |
                                                     tag->value[3]);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Cat({Header(68, 0x48), fileBytes, Be32(code)})}));
    CoTaskMemFree(block);
  }
}

// Type -1 asks for all tags and is sent as tag 0. Unlike a single tag, the list is handed over as
// it arrived, with its numbers still big-endian: a 4-byte count and 40 bytes for each item, here 4
// + 4 * 40 = 164. The caller has to convert them.
TEST_F(FileTagTest, AllTagsHandBackTheReceivedList) {
  MarkSent();
  AllocationScope scope;
  void* block = nullptr;
  ASSERT_EQ(ctrl.GetFileTag(&file, -1, &block), 0);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Cat({Header(68, 0x48), fileBytes, Be32(0)})}));
  ASSERT_TRUE(scope.Owns(0, 1));
  ASSERT_EQ(TaskBlockSize(block), 4u + 40u * 4u);
  Bytes expected = Be32(4);
  for (const TagItemData& tag : File().tags)
    expected =
        Cat({expected, Be32(tag.name), Be32(tag.type), Bytes(tag.value.begin(), tag.value.end())});
  const auto* bytes = static_cast<const uint8_t*>(block);
  EXPECT_EQ(Bytes(bytes, bytes + 164), expected);
  CoTaskMemFree(block);
}

TEST_F(FileTagTest, AllTagsNeverHandBackMoreThanArrived) {
  struct Row {
    uint32_t count;  // as the camera sends it, with four items behind it
    uint32_t kept;
  };
  // A count above the four items received is cut to four, and a lower one is obeyed. With the top
  // bit set the count is taken as none. Even then the caller gets a block, 4 bytes long with a
  // count of 0, and must free it.
  for (const Row& row : {Row{4, 4}, Row{3, 3}, Row{1000, 4}, Row{0x80000004u, 0}, Row{0, 0}}) {
    SCOPED_TRACE(row.count);
    Fs().countOverride = {{0x48, row.count}};
    AllocationScope scope;
    void* block = nullptr;
    ASSERT_EQ(ctrl.GetFileTag(&file, -1, &block), 0);
    ASSERT_EQ(TaskBlockSize(block), 4u + 40u * row.kept);
    const auto* bytes = static_cast<const uint8_t*>(block);
    EXPECT_EQ(Bytes(bytes, bytes + 4), Be32(row.kept));  // says what the block holds
    CoTaskMemFree(block);
    EXPECT_TRUE(scope.Balanced());
  }
}

TEST_F(FileTagTest, RefusalsLeaveThePointerAlone) {
  // A marker that is compared and not dereferenced. Any write to the output on a failing path
  // would replace it.
  void* const untouched = reinterpret_cast<void*>(0x1234);
  const HostFileRef folder = Ref("1:DCIM/");
  const HostFileRef bad = Ref("1:DCIM/TOOLONGNAME.JPG");
  const HostFileRef missing = Ref("1:DCIM/NONE.JPG");
  struct Row {
    const char* what;
    const HostFileRef* ref;
    LONG type;
    std::function<void()> shape;
    LONG result;
    bool sends;
  };
  // A missing tag can show in two ways: an empty list gives RESULT_BAD_RESPONSE, and a status of 6
  // gives -101006. The out-of-memory rows expect a request to have been sent, because the block is
  // allocated only once the answer is in.
  const Row rows[] = {
      {"tag 0", &file, 0, [] {}, RESULT_INVALID_ARG, false},
      {"no file", nullptr, FourCC("imwd"), [] {}, RESULT_INVALID_ARG, false},
      {"a folder", &folder, FourCC("imwd"), [] {}, RESULT_INVALID_ARG, false},
      {"not 8.3", &bad, FourCC("imwd"), [] {}, RESULT_INVALID_ARG, false},
      {"missing tag, empty list", &file, FourCC("none"), [] {}, RESULT_BAD_RESPONSE, true},
      {"missing tag, status", &file, FourCC("none"), [&] { Fs().missingTagStatus = 6; }, -101006,
       true},
      {"a folder, all tags", &folder, -1, [] {}, RESULT_INVALID_ARG, false},
      {"no such file", &missing, -1, [] {}, -101000 - emu::kFsStatusNotFound, true},
      {"no payload", &file, -1, [&] { Fs().emptyAnswers = {0x48}; }, RESULT_BAD_RESPONSE, true},
      {"out of memory, one", &file, FourCC("titl"), [] { FailNthAllocation(1, AllocKind::kTask); },
       RESULT_OUT_OF_MEMORY, true},
      {"out of memory, all", &file, -1, [] { FailNthAllocation(1, AllocKind::kTask); },
       RESULT_OUT_OF_MEMORY, true},
      {"exchange fails", &file, FourCC("imwd"), [&] { FailNextExchange(); }, RESULT_COMM_FAILED,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(ctrl.Connect(TRUE), 0);
    MarkSent();
    AllocationScope scope;
    row.shape();
    void* block = untouched;
    EXPECT_EQ(ctrl.GetFileTag(row.ref, row.type, &block), row.result);
    EXPECT_EQ(block, untouched);
    EXPECT_TRUE(scope.Balanced());
    EXPECT_EQ(!Sent().empty(), row.sends);
    // The camera's altered answers outlast a row, so they are put back here; otherwise the rows
    // after "no payload" would get no payload either.
    Fs().emptyAnswers.clear();
    Fs().missingTagStatus = 0;
  }
  EXPECT_EQ(ctrl.GetFileTag(&file, FourCC("imwd"), nullptr), RESULT_INVALID_ARG);
}

// The record's type decides how much of its value is sent: 32 bytes for a text, 16 for a block, 4
// for an integer. Added to 12 + 52 + 4 = 68 bytes of header, file and tag code, this gives lengths
// of 100, 84 and 72.
TEST_F(FileTagTest, SetFileTagSendsTheValueBySize) {
  FeatureValueRecord text{FourCC("titl"), TAG_TEXT, {}};
  std::memcpy(text.value.text, "Quay", 4);
  FeatureValueRecord block{FourCC("blok"), TAG_BLOCK16, {}};
  for (int i = 0; i < 16; ++i) block.value.block16[i] = uint8_t(0xA0 + i);
  FeatureValueRecord integer{FourCC("imwd"), TAG_INTEGER, {}};
  // Four different bytes show the order on the wire: the request must end in 01 02 03 04.
  integer.value.integer = 0x01020304;
  struct Row {
    const FeatureValueRecord* record;
    LONG lFeatureType;  // any non-zero value: the record's own code is sent
    Bytes value;
  };
  const Row rows[] = {
      {&text, FourCC("xxxx"), Field("Quay", 32)},
      {&block, 1, Bytes(block.value.block16, block.value.block16 + 16)},
      {&integer, -1, Be32(0x01020304)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.record->valueType);
    MarkSent();
    AllocationScope scope;
    ASSERT_EQ(ctrl.SetFileTag(&file, row.lFeatureType, row.record), 0);
    EXPECT_TRUE(scope.Balanced());
    const uint32_t length = 68 + uint32_t(row.value.size());
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Cat({Header(length, 0x49), fileBytes,
                                               Be32(row.record->featureCode), row.value})}));
    const TagItemData* stored = File().Tag(row.record->featureCode);
    ASSERT_NE(stored, nullptr);
    // Only the bytes that were sent are compared, since the stored value can be longer than a 4-
    // or 16-byte one.
    EXPECT_EQ(Bytes(stored->value.begin(), stored->value.begin() + long(row.value.size())),
              row.value);
  }
  // MarkSent ran at the start of each row, so the front message is the integer's: 68 + 4 bytes.
  EXPECT_EQ(Sent().front().size(), 72u);
}

// The first four calls each spoil one argument and must send nothing. After that the two kinds of
// failure part: a camera status leaves the port open, a failed exchange closes it.
TEST_F(FileTagTest, SetFileTagRefusals) {
  FeatureValueRecord integer{FourCC("imwd"), TAG_INTEGER, {}};
  const HostFileRef folder = Ref("1:DCIM/");
  const HostFileRef missing = Ref("1:DCIM/NONE.JPG");
  EXPECT_EQ(ctrl.SetFileTag(&file, 0, &integer), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.SetFileTag(nullptr, 1, &integer), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.SetFileTag(&file, 1, nullptr), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.SetFileTag(&folder, 1, &integer), RESULT_INVALID_ARG);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(ctrl.SetFileTag(&missing, 1, &integer), -101000 - emu::kFsStatusNotFound);
  EXPECT_EQ(world.OpenPorts(), std::vector<int>{1});
  FailNextExchange();
  EXPECT_EQ(ctrl.SetFileTag(&file, 1, &integer), RESULT_COMM_FAILED);
  EXPECT_TRUE(world.OpenPorts().empty());
}

}  // namespace
}  // namespace kavlo
