// Every member of _DKavlo called through IDispatch::Invoke with the argument types of the type
// library, against the emulated camera: each dispatch id reaches its own member, with its
// arguments in order, shown by the commands on the wire, the records filled and the results.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alloc_scope.h"
#include "commands/pseudo_features.h"
#include "component/dispatch_table.h"
#include "emulator/emulated_world.h"
#include "emulator/file_system.h"
#include "emulator/protocol_engine.h"
#include "kavlo/com_server.h"
#include "platform/strings.h"
#include "server_test_support.h"
#include "transfer_fixture.h"

namespace kavlo {
namespace {

// Four-character codes travel through the dispatch interface as VT_I4, hence the cast to LONG. The
// parameter type accepts exactly four characters and their terminator; a literal of another length
// does not compile.
constexpr LONG Code(const char (&s)[5]) {
  return LONG(FourCC(s));
}

// A control behind its dispatch interface, on an emulated camera on COM1 that holds a few files.
class DispatchAllTest : public ::testing::Test {
 protected:
  // Ownership of the control moves into the COM object made here. The raw pointer `ctrl` stays
  // behind so that tests can call the control directly, and it is valid only until `dispatch` is
  // released.
  DispatchAllTest() {
    auto control = std::make_unique<CKavloCtrl>(world.Ports(), &world.Clock());
    // The raw pointer has to be taken before the move, which leaves the unique_ptr empty.
    ctrl = control.get();
    EXPECT_EQ(CreateKavloControlObject(std::move(control), IID_IDispatch,
                                       reinterpret_cast<void**>(&dispatch)),
              S_OK);
    emu::FileSystemModel& fs = camera.Model().files;
    fs.AddFolder(1, "DCIM/");
    emu::EmulatedFile& picture = fs.AddFile(1, "DCIM/", "A.JPG", PatternBytes(3000));
    picture.tags = emu::StandardImageTags(640, 480, {2001, 2, 3, 4, 5, 6});
    // This mark decides what the list of new files contains. OLD.JPG is added without it.
    picture.isNew = true;
    fs.AddFile(1, "DCIM/", "OLD.JPG", {1, 2, 3});
    fs.systemFiles = {"SYSTEM.BIN"};
    camera.Model().scripts.scriptNames["SHOW.CSM"] = "Slide show";
    auto& pram = camera.Model().settings.pram;
    // Each byte depends on its offset, so a read from a wrong place is noticed. Byte 4 holds 12,
    // and byte 100 holds 300 reduced to 44.
    for (size_t i = 0; i < pram.size(); ++i) pram[i] = uint8_t(i * 3);
  }
  ~DispatchAllTest() override {
    dispatch->Release();  // destroys the control
    // The balance is checked only after the control has gone, so that memory it frees in its
    // destructor is counted as returned.
    EXPECT_TRUE(allocations.Balanced());
  }

  // Invokes `id` with `args` in declaration order (they travel reversed, as the platform passes
  // them); the result is the member's result code.
  HRESULT Call(DISPID id, std::vector<VARIANT> args, VARIANT* result) {
    // DISPPARAMS holds the last argument first: for a, b, c the array is c, b, a. The index
    // reported in argErr therefore counts from the end of the declaration.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, UINT(reversed.size()), 0};
    // Reset before each call, so that an index left by an earlier call cannot pass for this one's.
    argErr = 12345;
    return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result,
                            nullptr, &argErr);
  }
  // Command codes the camera received since `mark`.
  std::vector<uint16_t> CodesSince(uint64_t mark) const {
    std::vector<uint16_t> codes;
    // The command code is the big-endian pair at bytes 8 and 9, so 00 70 reads as 0x70. A message
    // too short to hold one is listed as 0, which breaks the comparison instead of hiding the
    // message.
    for (const auto& m : camera.ReceivedSince(mark))
      codes.push_back(m.size() >= 10 ? uint16_t(m[8] << 8 | m[9]) : 0);
    return codes;
  }
  // Needs at least one received command, because back() on an empty vector is undefined. The
  // checks use it after a call that sent something.
  const std::vector<uint8_t>& Last() const { return camera.ReceivedCommands().back(); }
  static uint32_t Word(const std::vector<uint8_t>& m, size_t at) {
    // A message that is too short yields a marker that none of the expected values equals, so the
    // check fails without reading past the end. Offset 12 is the first word after the header and
    // 16 the second.
    if (m.size() < at + 4) return 0xDEADBEEF;
    return uint32_t(m[at]) << 24 | uint32_t(m[at + 1]) << 16 | uint32_t(m[at + 2]) << 8 | m[at + 3];
  }

  // Members are constructed in this order and destroyed in reverse, so the scope is open before
  // the world and the control exist. The camera reference needs `world` to be built already.
  AllocationScope allocations;
  RecordingHostProxy proxy;
  emu::EmulatedWorld world;
  emu::CameraEngine& camera = world.AttachCamera(1);
  CKavloCtrl* ctrl = nullptr;
  IDispatch* dispatch = nullptr;
  UINT argErr = 0;
};

// The table has one row per dispatch id. For each row the loop makes the call, compares the result
// and the exact commands the camera received, and then runs a check of the effect. The camera and
// the control are shared by the rows.
TEST_F(DispatchAllTest, EveryDispatchIdReachesItsMemberWithItsArguments) {
  const HostFileRef folder = HostRef("1:DCIM/");
  const HostFileRef picture = HostRef("1:DCIM/A.JPG");
  const HostFileRef old = HostRef("1:DCIM/OLD.JPG");
  const HostFileRef upload = HostRef("1:DCIM/UP.JPG");
  const HostFileRef newFolder = HostRef("1:NEW/");
  const HostFileRef script = HostRef("1:SCRIPTS/SHOW.CSM");
  const HostFileRef app = HostRef("1:APPS/RUN.BIN");
  const HostFileRef groupMembers[2] = {picture, old};
  const HostFileRef group = HostRef("1:DCIM/GRP");

  VARIANT_BOOL connected = VARIANT_FALSE;
  SpecificationRecord identity{};
  StatusRecord status{};
  ErrorRecord error{};
  LONG count = -1;
  // Slots that receive a pointer: room for a full pointer, as the caller must give on 64-bit.
  LONG* typeList = nullptr;
  CapabilityHead* capability = nullptr;
  FeatureValueRecord* value = nullptr;
  HostFileRef* files = nullptr;
  void* tagBlock = nullptr;
  HGLOBAL data = nullptr;
  LONG size = -1;
  FileInfo info{};
  // The value 3 differs from the 2 that the camera starts with, so the row that sets it causes a
  // change that can be seen.
  FeatureValueRecord quality{FourCC("qual"), TAG_INTEGER, {}};
  quality.value.integer = 3;
  FeatureValueRecord sound{FourCC("sndv"), TAG_INTEGER, {}};
  sound.value.integer = 7;
  FeatureValueRecord width{FourCC("imwd"), TAG_INTEGER, {}};
  width.value.integer = 1024;
  const std::vector<uint8_t> uploadBytes = {9, 8, 7, 6, 5, 4, 3, 2};
  // This block stays the test's property throughout. The upload only reads it, and it is freed
  // after the loop.
  HGLOBAL source = NewBlock(uploadBytes);
  HostDateTime clock{};
  const HostDateTime newClock{2010, 11, 12, 13, 14, 15, 0};
  uint8_t pram[16];
  // The buffer is larger than the 8 bytes requested, and the fill shows whether something was
  // written behind them.
  std::memset(pram, 0xEE, sizeof pram);
  const uint8_t pramOut[3] = {0xA1, 0xA2, 0xA3};
  LONG pramInSize = 8;
  LONG pramOutSize = 3;
  LONG appParam = 42;
  char scriptName[40];
  // The buffer is 40 bytes long while a name may use 32, so the last 8 must still hold this fill
  // afterwards.
  std::memset(scriptName, 0x7E, sizeof scriptName);
  const std::vector<uint8_t> direct = {0, 0, 0, 8, 1, 0, 0, 0, 0, 0x70, 0, 0};  // GetClock
  LONG directSize = LONG(direct.size());
  std::vector<uint8_t> received(64, 0xEE);
  LONG receivedSize = LONG(received.size());
  // Nothing is stored at this address; the number itself carries the parameters. Its top byte is
  // 5, the next one 3 and the low word 0x0064, or 100, and the check for id 23 finds 5, 100 and 3
  // on the camera.
  const auto tlap = reinterpret_cast<const void*>(uintptr_t(0x05030064));
  emu::FeatureModel& features = camera.Model().features;
  emu::FileSystemModel& fs = camera.Model().files;

  struct Row {
    DISPID id;
    // By-reference arguments point at the locals declared above, which must stay in place until
    // the loop has ended. By-value arguments are fixed when the table is built.
    std::vector<VARIANT> args;
    VARTYPE resultType;
    LONG result;                  // the member's result (scode or long)
    std::vector<uint16_t> codes;  // commands the camera received during the call
    std::function<void()> check;  // the member's effect
  };
  // The order of the rows matters. The capture of id 23 adds the picture that ids 25 and 30 list,
  // id 32 sets the mode that id 31 reads back, and id 27 erases OLD.JPG only after ids 25 and 34
  // have used it.
  const std::vector<Row> rows = {
      {2, {LongRef(&proxy)}, VT_ERROR, 0, {}, [&] { EXPECT_EQ(ctrl->HostProxy(), &proxy); }},
      {3, {Long(1), Long(2)}, VT_ERROR, 0, {}, [] {}},
      {4, {}, VT_ERROR, 0, {}, [&] { EXPECT_EQ(world.OpenPorts(), std::vector<int>{1}); }},
      {5, {Long(1), Long(2), Long(3), Long(4), Long(5)}, VT_ERROR, 0, {}, [] {}},
      {6, {}, VT_I4, 0x636D7261, {}, [] {}},
      {7, {}, VT_I4, 1515146049, {}, [] {}},
      {8, {}, VT_I4, 105, {}, [] {}},
      {9, {}, VT_I4, 1, {}, [] {}},
      {11, {Bool(false)}, VT_ERROR, 0, {}, [&] { EXPECT_TRUE(world.OpenPorts().empty()); }},
      {12, {BoolRef(&connected)}, VT_ERROR, 0, {}, [&] { EXPECT_EQ(connected, VARIANT_FALSE); }},
      {13,
       {LongRef(&identity)},
       VT_ERROR,
       0,
       {0x01, 0x05},
       [&] {
         EXPECT_EQ(identity.recordVersion, kRecordVersion);
         EXPECT_STREQ(identity.vdid, "Emulated Camera");
         EXPECT_EQ(identity.sern, 123456);
       }},
      {14,
       {LongRef(&status)},
       VT_ERROR,
       0,
       {0x03, 0x44},
       [&] {
         EXPECT_EQ(status.recordVersion, kRecordVersion);
         EXPECT_EQ(status.stateWord0, 0x04000000u);
       }},
      {15,
       {LongRef(&error)},
       VT_ERROR,
       0,
       {0x78, 0x70},
       [&] {
         EXPECT_EQ(error.errorTime.year, 2001);
         EXPECT_EQ(error.errorTime.second, 6);
       }},
      {16,
       {LongRef(&count), LongRef(&typeList)},
       VT_ERROR,
       0,
       {0x11},
       [&] {
         // The camera's features, then the control's own pseudo-features.
         ASSERT_EQ(count, LONG(features.features.size() + kPseudoFeatureCodes.size()));
         ASSERT_NE(typeList, nullptr);
         EXPECT_EQ(typeList[0], Code("flsh"));
         EXPECT_EQ(typeList[features.features.size() - 1], Code("tsiz"));
         EXPECT_EQ(typeList[count - 1], LONG(kPseudoFeatureCodes.back()));
         // The list is handed to the caller in task memory. Keeping it would upset the balance
         // checked in the fixture's destructor.
         CoTaskMemFree(typeList);
       }},
      {17,
       {Long(Code("expo")), LongRef(&capability)},
       VT_ERROR,
       0,
       {0x10},
       [&] {
         EXPECT_EQ(Word(Last(), 12), FourCC("expo"));
         ASSERT_NE(capability, nullptr);
         // The head comes first in the record, so its kind tells which record the pointer really
         // leads to. The range fields mean something only for CAP_SIGNED_RANGE.
         const auto* range = reinterpret_cast<const RangeRecord*>(capability);
         EXPECT_EQ(range->head.kind, CAP_SIGNED_RANGE);
         EXPECT_EQ(range->minimum, -10);
         EXPECT_EQ(range->maximum, 10);
         CoTaskMemFree(capability);
       }},
      {18,
       {Long(Code("qual")), LongRef(&value)},
       VT_ERROR,
       0,
       {0x11},
       [&] {
         ASSERT_NE(value, nullptr);
         EXPECT_EQ(value->featureCode, FourCC("qual"));
         // This is the camera's initial value. The next row changes it to 3, so the two rows
         // cannot be swapped.
         EXPECT_EQ(value->value.integer, 2);
         CoTaskMemFree(value);
         // The row for id 20 uses the same slot, and its null check means something only if the
         // old pointer is gone.
         value = nullptr;
       }},
      {19,
       {LongRef(&quality)},
       VT_ERROR,
       0,
       {0x12},
       [&] {
         EXPECT_EQ(Word(Last(), 12), FourCC("qual"));
         // The camera keeps the value as four big-endian bytes, so a small number such as 3 sits
         // in the last one, at index 3.
         EXPECT_EQ(features.Find(FourCC("qual"))->current.value[3], 3);
       }},
      // long, BOOL, long*: the default type (TRUE as 1) goes first, then the feature.
      {20,
       {Long(Code("sndv")), Bool(true), LongRef(&value)},
       VT_ERROR,
       0,
       {0x13},
       [&] {
         // A true VARIANT_BOOL is -1, but the camera has to receive 1.
         EXPECT_EQ(Word(Last(), 12), 1u);
         EXPECT_EQ(Word(Last(), 16), FourCC("sndv"));
         ASSERT_NE(value, nullptr);
         EXPECT_EQ(value->featureCode, FourCC("sndv"));
         EXPECT_EQ(value->value.integer, 5);
         CoTaskMemFree(value);
         value = nullptr;
       }},
      {21,
       {LongRef(&sound)},
       VT_ERROR,
       0,
       {0x14},
       [&] {
         EXPECT_EQ(Word(Last(), 16), FourCC("sndv"));
         EXPECT_EQ(features.Find(FourCC("sndv"))->defaults[2][3], 7);
       }},
      {22,
       {Long(Code("sndv")), Bool(false)},
       VT_ERROR,
       -101000 - features.noDefaultStatus,
       {0x15},
       [&] {
         // The command reaches the camera, which has no default to remove and answers with a
         // status. The member's result is -101000 minus that status, so a status of 5 would give
         // -101005. Invoke itself still returns S_OK, because the failure travels in the result.
         EXPECT_EQ(Word(Last(), 12), 0u);
         EXPECT_EQ(Word(Last(), 16), FourCC("sndv"));
       }},
      // The packed time-lapse parameter is the value of the pointer itself.
      {23,
       {Long(Code("tlap")), LongRef(tlap)},
       VT_ERROR,
       0,
       {0x30},
       [&] {
         // This capture leaves PIC00001.JPG on the camera, where later rows expect to find it.
         ASSERT_EQ(features.captures.size(), 1u);
         EXPECT_EQ(features.captures[0].mode, 3u);
         EXPECT_EQ(features.captures[0].parameters,
                   (std::vector<uint32_t>{FourCC("tlap"), 5, 100, 3}));
       }},
      {24,
       {Long(Code("stil")), LongRef(nullptr)},
       VT_ERROR,
       0,
       {0x31},
       [&] { EXPECT_EQ(features.stops, 1u); }},
      {25,
       {LongRef(&folder), LongRef(&count), LongRef(&files)},
       VT_ERROR,
       0,
       {0x4A},
       [&] {
         ASSERT_NE(files, nullptr);
         std::vector<std::string> paths;
         // `count` is shared by several rows, so it has to be used in the check that directly
         // follows its call.
         for (LONG i = 0; i < count; ++i) paths.emplace_back(files[i].path);
         EXPECT_EQ(paths, (std::vector<std::string>{"1:DCIM/A.JPG", "1:DCIM/OLD.JPG",
                                                    "1:DCIM/PIC00001.JPG"}));
         CoTaskMemFree(files);
         files = nullptr;
       }},
      // One tag request per tag the record needs, then the file's entry.
      {26,
       {LongRef(&picture), LongRef(&info)},
       VT_ERROR,
       0,
       {0x48, 0x48, 0x48, 0x48, 0x48, 0x48, 0x48, 0x40},
       [&] {
         EXPECT_EQ(info.recordVersion, kRecordVersion);
         // The length is that of the content given to AddFile, and the width comes from the tags
         // set for 640 by 480.
         EXPECT_EQ(info.fileLength, 3000);
         EXPECT_EQ(info.imageWidth, 640u);
       }},
      // long, long*, long, long*, long*: the file's bytes in a global block, and their count.
      {28,
       {Long(Code("file")), LongRef(&picture), Long(0), LongRef(&data), LongRef(&size)},
       VT_ERROR,
       0,
       {0x42},
       [&] {
         EXPECT_EQ(size, 3000);
         ASSERT_NE(data, nullptr);
         EXPECT_EQ(TransferHash(BlockBytes(data)), TransferHash(PatternBytes(3000)));
         // The data arrives in a global block, so GlobalFree has to release it, not the
         // CoTaskMemFree used for the lists.
         GlobalFree(data);
         data = nullptr;
       }},
      // lSize (5) is how much of the 8-byte block goes up.
      {29,
       {Long(Code("file")), LongRef(&upload), Long(0), LongRef(source), Long(5)},
       VT_ERROR,
       0,
       {0x47},
       [&] {
         const emu::EmulatedFile* up = fs.FindFile(1, "DCIM/", "UP.JPG");
         ASSERT_NE(up, nullptr);
         EXPECT_EQ(up->content, (std::vector<uint8_t>{9, 8, 7, 6, 5}));
         EXPECT_EQ(BlockBytes(source), uploadBytes);  // still the caller's
       }},
      {30,
       {LongRef(&count), LongRef(&files)},
       VT_ERROR,
       0,
       {0x41},
       [&] {
         ASSERT_EQ(count, 2);  // and the time-lapse capture's picture
         ASSERT_NE(files, nullptr);
         // OLD.JPG is still on the camera at this point but is absent here, since it was never
         // marked new.
         EXPECT_STREQ(files[0].path, "1:DCIM/A.JPG");
         EXPECT_STREQ(files[1].path, "1:DCIM/PIC00001.JPG");
         CoTaskMemFree(files);
         files = nullptr;
       }},
      {32, {Long(1)}, VT_ERROR, 0, {0x1E}, [&] { EXPECT_EQ(camera.Model().settings.s1Mode, 1u); }},
      {31, {LongRef(&count)}, VT_ERROR, 0, {0x1D}, [&] { EXPECT_EQ(count, 1); }},
      {33,
       {LongRef(&newFolder)},
       VT_ERROR,
       0,
       {0x45},
       [&] { EXPECT_TRUE(fs.FolderExists(1, "NEW/")); }},
      {34,
       {LongRef(&group), Long(2), LongRef(groupMembers)},
       VT_ERROR,
       0,
       {0x46},
       [&] {
         ASSERT_EQ(fs.groups.size(), 1u);
         ASSERT_EQ(fs.groups[0].members.size(), 2u);
         // The second member shows that both references of the array were read, and in their
         // order.
         EXPECT_EQ(fs.groups[0].members[1].name, "OLD.JPG");
       }},
      {35,
       {LongRef(&picture), Long(Code("imht")), LongRef(&tagBlock)},
       VT_ERROR,
       0,
       {0x48},
       [&] {
         ASSERT_NE(tagBlock, nullptr);
         // The returned block starts with a feature value record, here holding the height from the
         // 640 by 480 tags.
         const auto* tag = static_cast<const FeatureValueRecord*>(tagBlock);
         EXPECT_EQ(tag->featureCode, FourCC("imht"));
         EXPECT_EQ(tag->value.integer, 480);
         CoTaskMemFree(tagBlock);
       }},
      {36,
       {LongRef(&picture), Long(1), LongRef(&width)},
       VT_ERROR,
       0,
       {0x49},
       [&] {
         const emu::TagItemData* tag = fs.FindFile(1, "DCIM/", "A.JPG")->Tag(FourCC("imwd"));
         ASSERT_NE(tag, nullptr);
         // 1024 is 0x00000400, stored as 00 00 04 00, so the non-zero byte is at index 2.
         EXPECT_EQ(tag->value[2], 0x04);  // 1024 big-endian
       }},
      {37,
       {LongRef(&clock)},
       VT_ERROR,
       0,
       {0x70},
       [&] {
         EXPECT_EQ(clock.year, 2001);
         EXPECT_EQ(clock.month, 2);
         EXPECT_EQ(clock.second, 6);
       }},
      {38,
       {LongRef(&newClock)},
       VT_ERROR,
       0,
       {0x71},
       [&] {
         EXPECT_EQ(camera.Model().basic.clock.year, 2010);
         // The new second, 15, differs from the 6 read by the row before, so a clock left
         // unchanged would be noticed.
         EXPECT_EQ(camera.Model().basic.clock.second, 15);
       }},
      {39, {LongRef(&count)}, VT_ERROR, 0, {0x19}, [&] { EXPECT_EQ(count, 1); }},
      {40,
       {Long(0)},
       VT_ERROR,
       0,
       {0x1A},
       [&] { EXPECT_EQ(camera.Model().settings.powerCommands, 1u); }},
      // long, long*, long*: offset 4, then 8 bytes asked for.
      {41,
       {Long(4), LongRef(&pramInSize), LongRef(pram)},
       VT_ERROR,
       0,
       {0x80},
       [&] {
         EXPECT_EQ(Word(Last(), 12), 4u);
         EXPECT_EQ(Word(Last(), 16), 8u);
         EXPECT_EQ(pramInSize, 8);
         // Stored byte n is n times 3, so reading from offset 4 gives 12, 15 and so on up to 33 at
         // index 7. Indexes 8 to 15 must still hold the fill.
         for (size_t i = 0; i < sizeof pram; ++i)
           EXPECT_EQ(pram[i], i < 8 ? uint8_t((4 + i) * 3) : 0xEE) << i;
       }},
      {42,
       {Long(100), LongRef(&pramOutSize), LongRef(pramOut)},
       VT_ERROR,
       0,
       {0x81},
       [&] {
         EXPECT_EQ(Word(Last(), 12), 100u);
         EXPECT_EQ(Word(Last(), 16), 3u);
         // Writing starts at offset 100, so the second of the three bytes lands at 101.
         EXPECT_EQ(camera.Model().settings.pram[101], 0xA2);
         EXPECT_EQ(pramOutSize, 3);
       }},
      {43,
       {LongRef(&count), LongRef(&files)},
       VT_ERROR,
       0,
       {0xB0},
       [&] {
         ASSERT_EQ(count, 1);
         ASSERT_NE(files, nullptr);
         EXPECT_NE(std::string(files[0].path).find("SYSTEM.BIN"), std::string::npos);
         CoTaskMemFree(files);
         files = nullptr;
       }},
      {44,
       {LongRef(&app), LongRef(&appParam)},
       VT_ERROR,
       0,
       {0xB1},
       [&] { EXPECT_EQ(camera.Model().scripts.appsRun, (std::vector<std::string>{"RUN.BIN"})); }},
      // The name fills at most the 32 bytes of the caller's buffer.
      {45,
       {LongRef(&script), LongRef(scriptName)},
       VT_ERROR,
       0,
       {0xB6},
       [&] {
         EXPECT_STREQ(scriptName, "Slide show");
         // The 8 bytes after the 32-byte limit must be untouched, however short the name is.
         EXPECT_EQ(std::string(scriptName + 32, 8), std::string(8, '\x7E'));
       }},
      {46,
       {LongRef(&directSize), LongRef(direct.data()), LongRef(&receivedSize),
        LongRef(received.data())},
       VT_ERROR,
       0,
       {0x70},
       [&] {
         // The message goes to the camera byte for byte, with nothing added or renumbered by the
         // control.
         EXPECT_EQ(Last(), direct);
         // The size goes in as the buffer's 64 and comes back as the length of the reply: 12 bytes
         // of header and two words of 4 bytes each.
         ASSERT_EQ(receivedSize, 20);  // header, date word, time word
         EXPECT_EQ(received[9], 0x70);
         // This is the first byte behind the 20 of the reply, and it still holds the fill.
         EXPECT_EQ(received[20], 0xEE);
       }},
      // EraseFile last but one: the file is gone from the camera.
      {27,
       {LongRef(&old)},
       VT_ERROR,
       0,
       {0x43},
       [&] { EXPECT_EQ(fs.FindFile(1, "DCIM/", "OLD.JPG"), nullptr); }},
      {10, {}, VT_BSTR, 0, {}, [] {}},
  };

  // Indexed directly by dispatch id, so 47 entries reach up to id 46. Entries 0 and 1 stay unused,
  // as id 1 is the OwnerID property and not a method.
  std::vector<bool> seen(47, false);
  for (const Row& row : rows) {
    const DispMember* member = FindDispatchMember(row.id);
    ASSERT_NE(member, nullptr);
    SCOPED_TRACE(member->name);
    seen[size_t(row.id)] = true;
    // Every camera member runs on an established link, so only its own commands are counted.
    if (row.id == 4 || row.id > 12) {
      // The row for id 4 expects COM1 to be open, whereas those for ids 11 and 12 expect it
      // closed, so connecting before every row would break them.
      ASSERT_EQ(ctrl->Connect(TRUE), 0);
    }
    // Taken after Connect, so that whatever setting up the link sends is not counted as the
    // member's own commands.
    const uint64_t mark = camera.ReceivedCount();
    VARIANT r;
    // Starting empty means that the type compared below must have been set by this call.
    r.vt = VT_EMPTY;
    ASSERT_EQ(Call(row.id, row.args, &r), S_OK);
    ASSERT_EQ(r.vt, row.resultType);
    if (r.vt == VT_ERROR) {
      // The value sits in a different field for each type: scode for an error code, lVal for a
      // long. The remaining case is the string returned by id 10.
      EXPECT_EQ(r.scode, row.result);
    } else if (r.vt == VT_I4) {
      EXPECT_EQ(r.lVal, row.result);
    } else {
      EXPECT_EQ(BstrToUtf8(r.bstrVal), "Ostrel Camera (Serial)");
    }
    // Frees the string when the result is one, and has nothing to free for the numbers.
    VariantClear(&r);
    // The whole list is compared, so a missing, repeated or additional command fails the row just
    // as a wrong one does.
    EXPECT_EQ(CodesSince(mark), row.codes);
    // An ASSERT inside the check leaves only that lambda, so the loop still goes on to the next
    // row.
    row.check();
  }
  // A member that is left out of the table is reported by its id instead of going untested.
  for (DISPID id = 2; id <= 46; ++id) EXPECT_TRUE(seen[size_t(id)]) << "no row for " << id;
  GlobalFree(source);
}

// A call that breaks the type library's rules stops before the camera member: no command goes
// out, no connection is made and nothing the member would write is touched.
TEST_F(DispatchAllTest, WrongCountsAndTypesNeverReachACameraMember) {
  BSTR s = SysAllocString(u"1");
  // The slot, the flag and the record start with recognisable values, so that the checks after the
  // loop can tell whether a refused call wrote to them.
  LONG slot = 77;
  VARIANT_BOOL flag = VARIANT_TRUE;
  StatusRecord status;
  std::memset(&status, 0xCD, sizeof status);
  struct Row {
    const char* what;
    DISPID id;
    std::vector<VARIANT> args;
    HRESULT expected;
    UINT argErr;  // checked for DISP_E_TYPEMISMATCH: index in rgvarg
  };
  // Expected indexes count from the last argument. In "string for the feature" the string is the
  // first of two and has index 1; in "SetData block by value" the block is the fourth of five and
  // also has index 1.
  const Row rows[] = {
      {"no record", 14, {}, DISP_E_BADPARAMCOUNT, 0},
      {"two records", 14, {LongRef(&status), LongRef(&status)}, DISP_E_BADPARAMCOUNT, 0},
      {"long for a record", 14, {Long(1)}, DISP_E_TYPEMISMATCH, 0},
      {"BOOL* for a record", 14, {BoolRef(&flag)}, DISP_E_TYPEMISMATCH, 0},
      {"string for the feature", 18, {Text(s), LongRef(&slot)}, DISP_E_TYPEMISMATCH, 1},
      {"long for the slot", 18, {Long(Code("qual")), Long(0)}, DISP_E_TYPEMISMATCH, 0},
      {"BOOL default type as a string",
       20,
       {Long(Code("qual")), Text(s), LongRef(&slot)},
       DISP_E_TYPEMISMATCH,
       1},
      {"GetData with four",
       28,
       {Long(1), LongRef(&slot), Long(0), LongRef(&slot)},
       DISP_E_BADPARAMCOUNT,
       0},
      {"GetData size by value",
       28,
       {Long(Code("file")), LongRef(&slot), Long(0), LongRef(&slot), Long(0)},
       DISP_E_TYPEMISMATCH,
       0},
      {"SetData block by value",
       29,
       {Long(Code("file")), LongRef(&slot), Long(0), Long(1), Long(4)},
       DISP_E_TYPEMISMATCH,
       1},
      {"pass-through with three",
       46,
       {LongRef(&slot), LongRef(&slot), LongRef(&slot)},
       DISP_E_BADPARAMCOUNT,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    VARIANT r;
    r.vt = VT_EMPTY;
    EXPECT_EQ(Call(row.id, row.args, &r), row.expected);
    if (row.expected == DISP_E_TYPEMISMATCH) {
      // The index is compared only for a type mismatch, because a wrong number of arguments has no
      // single argument to point at.
      EXPECT_EQ(argErr, row.argErr);
    }
    // A refused call must leave the result variant untouched as well.
    EXPECT_EQ(r.vt, VT_EMPTY);
  }
  // No row connects first, so a command on the wire or an open port could only come from a member
  // that ran after all.
  EXPECT_TRUE(camera.ReceivedCommands().empty());
  EXPECT_TRUE(world.OpenPorts().empty());
  EXPECT_EQ(slot, 77);
  EXPECT_EQ(flag, VARIANT_TRUE);
  // The record was filled with 0xCD, so its first field reads 0xCDCDCDCD as long as nobody has
  // written to it.
  EXPECT_EQ(status.recordVersion, 0xCDCDCDCDu);
  // The string has to live until the last row has run, since rows in the table pass it as an
  // argument.
  SysFreeString(s);
}

}  // namespace
}  // namespace kavlo
