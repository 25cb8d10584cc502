// GetFeatureList, GetFeature, SetFeature, GetFeatureDefault, SetFeatureDefault and
// RestoreFeatureDefault against the emulated camera, and the pseudo-features without one.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "alloc_scope.h"
#include "emulator/feature_model.h"
#include "emulator/wire_log.h"
#include "features_fixture.h"
#include "link/serial_link.h"

namespace kavlo {
namespace {

// Drives a control through its feature calls and checks three things together: the result code,
// the record or list handed back, and the exact request bytes the emulated camera received. Calls
// on pseudo-features run on a control whose port factory fails the test, so an answer there proves
// that no link was needed. Calls on camera features run against an emulated camera, whose model is
// shaped before a call and inspected after it. The last tests send one shared table of calls
// through a silent camera, absent ports and failing allocations. Memory handed out by the control
// belongs to the caller, so the tests free it with CoTaskMemFree before they check the allocation
// balance.
constexpr uint32_t kBaud = FourCC("baud");
constexpr uint32_t kCmpt = FourCC("cmpt");
constexpr uint32_t kCmpc = FourCC("cmpc");
// The control refuses to get, set or restore these four codes, yet GetFeatureList still names
// them. They tell a host what is possible and carry no value.
constexpr uint32_t kCapabilityOnly[] = {FourCC("eras"), FourCC("evts"), FourCC("pget"),
                                        FourCC("pset")};

// --- Pseudo-features: no camera, no port ---

class FeaturesPseudoTest : public ::testing::Test {
 protected:
  // The factory reports a test failure as soon as it is called, so each test of this fixture also
  // checks that no port is opened.
  CKavloCtrl ctrl{NoPortsAllowed()};

  // GetFeature or GetFeatureDefault of a pseudo-feature: a 12-byte integer record.
  void ExpectIntegerRecord(const std::function<LONG(FeatureValueRecord**)>& get, uint32_t code,
                           int32_t value) {
    // Starting from null makes the check below show that the call really stored a pointer. A
    // failed ASSERT leaves this helper only; the calling test goes on with its next line.
    FeatureValueRecord* record = nullptr;
    ASSERT_EQ(get(&record), 0);
    ASSERT_NE(record, nullptr);
    // 12 bytes are the code (4), the type (4) and one 32-bit integer (4). The block has exactly
    // that size, without room for the larger value types.
    EXPECT_EQ(TaskBlockSize(record), 12u);
    EXPECT_EQ(record->featureCode, code);
    EXPECT_EQ(record->valueType, TAG_INTEGER);
    EXPECT_EQ(record->value.integer, value);
    CoTaskMemFree(record);
  }
};

TEST_F(FeaturesPseudoTest, ValuesAndDefaultsComeFromTheControl) {
  // Opened before the first call, so that the closing balance check covers the records handed out
  // as well as the refused calls.
  AllocationScope scope;
  const int32_t rate = 19200;
  const int32_t port = 4;
  ASSERT_EQ(ctrl.SetFeature(AsRecord(ValueRecord(kBaud, TAG_INTEGER, &rate))), 0);
  ASSERT_EQ(ctrl.SetFeature(AsRecord(ValueRecord(kCmpt, TAG_INTEGER, &port))), 0);
  ExpectIntegerRecord([&](FeatureValueRecord** r) { return ctrl.GetFeature(kBaud, r); }, kBaud,
                      19200);
  ExpectIntegerRecord([&](FeatureValueRecord** r) { return ctrl.GetFeature(kCmpt, r); }, kCmpt, 4);
  // The port was set to 4 just above, yet this code still reads 0: it tells the port of a live
  // link, and there is none here. ConfiguredPortIsTheOnlyPortTriedAtTheNextConnect shows it
  // reading 3 once a link is up.
  ExpectIntegerRecord([&](FeatureValueRecord** r) { return ctrl.GetFeature(kCmpc, r); }, kCmpc, 0);
  // The defaults stay at 115200 and 0 although the current values are now 19200 and 4, so the two
  // must be kept apart.
  ExpectIntegerRecord([&](FeatureValueRecord** r) { return ctrl.GetFeatureDefault(kBaud, 1, r); },
                      kBaud, 115200);
  ExpectIntegerRecord([&](FeatureValueRecord** r) { return ctrl.GetFeatureDefault(kCmpt, 1, r); },
                      kCmpt, 0);
  FeatureValueRecord* record = nullptr;

  // Every operation a pseudo-feature lacks.
  for (uint32_t code : kCapabilityOnly) {
    record = reinterpret_cast<FeatureValueRecord*>(&scope);  // must come back null
    EXPECT_EQ(ctrl.GetFeature(code, &record), RESULT_NOT_AVAILABLE);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(ctrl.GetFeatureDefault(code, 1, &record), RESULT_NOT_AVAILABLE);
    EXPECT_EQ(record, nullptr);
    const int32_t one = 1;
    EXPECT_EQ(ctrl.SetFeature(AsRecord(ValueRecord(code, TAG_INTEGER, &one))),
              RESULT_NOT_AVAILABLE);
    EXPECT_EQ(ctrl.RestoreFeatureDefault(code, 1), RESULT_NOT_AVAILABLE);
  }
  EXPECT_EQ(ctrl.GetFeatureDefault(kCmpc, 1, &record), RESULT_NOT_AVAILABLE);
  EXPECT_EQ(record, nullptr);
  const int32_t three = 3;
  EXPECT_EQ(ctrl.SetFeature(AsRecord(ValueRecord(kCmpc, TAG_INTEGER, &three))),
            RESULT_NOT_AVAILABLE);
  EXPECT_EQ(ctrl.RestoreFeatureDefault(kCmpc, 1), RESULT_NOT_AVAILABLE);
  for (uint32_t code :
       {kBaud, kCmpt, kCmpc, FourCC("eras"), FourCC("evts"), FourCC("pget"), FourCC("pset")}) {
    // Refused for all seven codes, including the rate and the port, whose defaults can be read and
    // restored but not rewritten.
    EXPECT_EQ(ctrl.SetFeatureDefault(AsRecord(ValueRecord(code, TAG_INTEGER, &three))),
              RESULT_NOT_AVAILABLE);
  }
  EXPECT_TRUE(scope.Balanced());
}

TEST_F(FeaturesPseudoTest, SetFeatureChecksBaudAndPort) {
  // One step of a sequence on a single control: the settings carry over from row to row. A refused
  // value must leave the last accepted one standing, so 300 after 57600 still shows 57600, and
  // port 7 after port 0 still shows 0. Changing the order of the rows changes the expected
  // columns.
  struct Row {
    uint32_t code;
    int32_t value;
    LONG result;
    LONG speedAfter;
    LONG portAfter;
  };
  const Row rows[] = {
      {kBaud, 57600, 0, 57600, 0},
      {kBaud, 300, RESULT_INVALID_ARG, 57600, 0},
      {kBaud, 38400, 0, 38400, 0},
      {kBaud, 19200, 0, 19200, 0},
      {kBaud, 14400, 0, 14400, 0},
      {kBaud, 9600, 0, 9600, 0},
      {kBaud, 115200, 0, 115200, 0},
      {kBaud, 115201, RESULT_INVALID_ARG, 115200, 0},
      {kCmpt, 7, RESULT_INVALID_ARG, 115200, 0},
      {kCmpt, 6, 0, 115200, 6},
      {kCmpt, -1, RESULT_INVALID_ARG, 115200, 6},
      {kCmpt, 0, 0, 115200, 0},
      {kCmpt, 3, 0, 115200, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.value));
    // The valueType of a pseudo-feature record is not looked at.
    EXPECT_EQ(ctrl.SetFeature(AsRecord(ValueRecord(row.code, 99, &row.value))), row.result);
    EXPECT_EQ(ctrl.LinkSpeed(), row.speedAfter);
    EXPECT_EQ(ctrl.ConfiguredPort(), row.portAfter);
  }
  // The rows above end at 115200, which is also the default, so the rate is moved away first;
  // otherwise the restore could do nothing and still pass. The port needs no such step, as the
  // last row left it at 3.
  const int32_t rate = 9600;
  ASSERT_EQ(ctrl.SetFeature(AsRecord(ValueRecord(kBaud, TAG_INTEGER, &rate))), 0);
  EXPECT_EQ(ctrl.RestoreFeatureDefault(kBaud, 0), 0);
  EXPECT_EQ(ctrl.RestoreFeatureDefault(kCmpt, 0), 0);
  EXPECT_EQ(ctrl.LinkSpeed(), 115200);
  EXPECT_EQ(ctrl.ConfiguredPort(), 0);
}

TEST_F(FeaturesPseudoTest, ArgumentsAreCheckedBeforeAnything) {
  AllocationScope scope;
  // A value the control would not produce here, so the check after the two list calls shows that a
  // refused call with one null pointer leaves the other output alone.
  LONG count = 5;
  LONG* list = nullptr;
  FeatureValueRecord* record = nullptr;
  const int32_t one = 1;
  // Type and value are valid, so the zero code is the only reason for a refusal.
  const std::vector<uint8_t> zeroCode = ValueRecord(0, TAG_INTEGER, &one);
  EXPECT_EQ(ctrl.GetFeatureList(nullptr, &list), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.GetFeatureList(&count, nullptr), RESULT_INVALID_ARG);
  EXPECT_EQ(count, 5);
  // Code 0 names no single feature and is refused here, while RestoreFeatureDefault takes 0 to
  // mean all features.
  EXPECT_EQ(ctrl.GetFeature(0, &record), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.GetFeature(kBaud, nullptr), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.GetFeatureDefault(0, 1, &record), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.GetFeatureDefault(kBaud, 1, nullptr), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.SetFeature(nullptr), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.SetFeature(AsRecord(zeroCode)), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.SetFeatureDefault(nullptr), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.SetFeatureDefault(AsRecord(zeroCode)), RESULT_INVALID_ARG);
  EXPECT_TRUE(scope.Balanced());
}

// --- Camera features ---

class FeaturesCameraTest : public ::testing::Test, protected FeatureWorld {};

TEST_F(FeaturesCameraTest, ListHoldsCameraCodesThenTheSevenPseudoFeatures) {
  AllocationScope scope;
  LONG count = 0;
  LONG* list = nullptr;
  ASSERT_EQ(ctrl.GetFeatureList(&count, &list), 0);
  // No Connect is called in this test. The list is asked for with command 0x11 and no words after
  // the header; the same command with a code after it reads one feature.
  EXPECT_EQ(LastCommand(), Request(0x11, {}));
  // 12 codes from the camera's model plus the 7 pseudo-features that the control appends.
  ASSERT_EQ(count, 19);
  EXPECT_TRUE(scope.Owns(0, 1));
  EXPECT_EQ(TaskBlockSize(list), 19u * 4);
  const char* expected[] = {"flsh", "qual", "resl", "expo", "wbal", "zoom", "ownr",
                            "ckey", "sndv", "tcnt", "tldy", "tsiz", "eras", "evts",
                            "pget", "pset", "baud", "cmpt", "cmpc"};
  for (int i = 0; i < 19; ++i) {
    const char* c = expected[i];
    // The braces build the four letters and a closing zero, the shape of a string literal, because
    // FourCC is otherwise given literals. The cast makes the signed list entry comparable with the
    // unsigned code.
    EXPECT_EQ(uint32_t(list[i]), FourCC({c[0], c[1], c[2], c[3], 0})) << i;
  }
  CoTaskMemFree(list);
  EXPECT_TRUE(scope.Balanced());
}

TEST_F(FeaturesCameraTest, ListCountIsCutToTheItemsReceivedAndEmptyListsAreRefused) {
  // The camera's model has 12 features, and the control trusts neither the count nor the items
  // alone: it takes the smaller number and adds its own 7. A count of 1000 gives 12 + 7 = 19, and
  // a count of 3 gives 3 + 7 = 10. If no camera item is left, the answer is refused and the
  // pseudo-features are not handed out alone. A count with the top bit set is refused too, not cut
  // to 12.
  struct Row {
    const char* name;
    std::function<void(emu::FeatureModel&)> shape;
    LONG result;
    LONG count;
  };
  const Row rows[] = {
      {"no features", [](emu::FeatureModel& m) { m.features.clear(); }, RESULT_BAD_RESPONSE, 0},
      {"count promises 1000", [](emu::FeatureModel& m) { m.listCountOverride = 1000; }, 0, 19},
      {"count says 3 of 12", [](emu::FeatureModel& m) { m.listCountOverride = 3; }, 0, 10},
      {"count 0 with items", [](emu::FeatureModel& m) { m.listCountOverride = 0; },
       RESULT_BAD_RESPONSE, 0},
      {"count with top bit", [](emu::FeatureModel& m) { m.listCountOverride = 0x80000001u; },
       RESULT_BAD_RESPONSE, 0},
      {"count but no items",
       [](emu::FeatureModel& m) {
         m.features.clear();
         m.listCountOverride = 2;
       },
       RESULT_BAD_RESPONSE, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A world of its own for each row, because the row's change to the model would otherwise reach
    // the next one.
    FeatureWorld w;
    row.shape(w.Model());
    AllocationScope scope;
    LONG count = -1;
    // Any non-null pointer will do; it is never followed. Together with the count of -1 it shows
    // that a refused answer makes the control write null and 0 itself.
    LONG* list = reinterpret_cast<LONG*>(&count);
    EXPECT_EQ(w.ctrl.GetFeatureList(&count, &list), row.result);
    EXPECT_EQ(count, row.count);
    if (row.result != 0) {
      EXPECT_EQ(list, nullptr);
      EXPECT_TRUE(scope.Balanced());
      continue;
    }
    EXPECT_EQ(TaskBlockSize(list), size_t(row.count) * 4);
    // The end of the list is the last pseudo-feature whatever the camera's count was, so cutting
    // shortens the camera's part and not the control's.
    EXPECT_EQ(uint32_t(list[row.count - 1]), kCmpc);
    EXPECT_EQ(uint32_t(list[0]), FourCC("flsh"));
    CoTaskMemFree(list);
    EXPECT_TRUE(scope.Balanced());
  }
}

TEST_F(FeaturesCameraTest, GetFeatureReadsTheFirstItemByItsType) {
  std::array<uint8_t, 16> key{};
  // The bytes run from F0 to FF, all different and all with the top bit set, so a swapped, shifted
  // or sign-extended byte would show.
  for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(0xF0 + i);
  Model().Find(FourCC("ckey"))->current = emu::TagItemData::Block16(FourCC("ckey"), key);
  // A text of the full 32 bytes travels without a terminating zero.
  const std::string text32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  Model().Find(FourCC("ownr"))->current = emu::TagItemData::Text(FourCC("ownr"), text32);
  // Four different bytes make the byte order visible: the value travels as 01 02 03 04 and must
  // lie in the record as 04 03 02 01.
  Model().Find(FourCC("tldy"))->current = emu::TagItemData::Integer(FourCC("tldy"), 0x01020304);

  struct Row {
    // The size is that of the whole block: 8 bytes of code and type plus a value of 4, 16 or 32
    // bytes, giving 12, 24 and 40.
    uint32_t code;
    uint32_t type;
    size_t size;
    std::vector<uint8_t> value;
  };
  const Row rows[] = {
      {FourCC("tldy"), TAG_INTEGER, 12, {0x04, 0x03, 0x02, 0x01}},  // host order
      {FourCC("ckey"), TAG_BLOCK16, 24, std::vector<uint8_t>(key.begin(), key.end())},
      {FourCC("ownr"), TAG_TEXT, 40, std::vector<uint8_t>(text32.begin(), text32.end())},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    AllocationScope scope;
    FeatureValueRecord* record = nullptr;
    ASSERT_EQ(ctrl.GetFeature(LONG(row.code), &record), 0);
    EXPECT_EQ(LastCommand(), Request(0x11, {row.code}));
    EXPECT_TRUE(scope.Owns(0, 1));
    EXPECT_EQ(TaskBlockSize(record), row.size);
    EXPECT_EQ(record->featureCode, row.code);
    EXPECT_EQ(record->valueType, row.type);
    // Compared as bytes over the value's full length, since the 32-byte text has no terminating
    // zero and a string comparison would read past the record.
    EXPECT_EQ(std::memcmp(&record->value, row.value.data(), row.value.size()), 0);
    CoTaskMemFree(record);
  }
}

TEST_F(FeaturesCameraTest, GetFeatureRefusesAnswersWithoutAWholeFirstItem) {
  struct Row {
    const char* name;
    emu::CommandReply reply;
    LONG result;
  };
  // The count promises one item, but the payload ends after its code, its type and the first word
  // of its value. Even an integer, which needs no more than that, is refused unless the item is
  // whole.
  emu::CommandReply cut;
  cut.Be32(1).Be32(FourCC("flsh")).Be32(TAG_INTEGER).Be32(7);  // 12 of the item's 40 bytes
  emu::CommandReply countOnly;
  countOnly.Be32(1);
  const Row rows[] = {
      {"item cut short", cut, RESULT_BAD_RESPONSE},
      {"count only", countOnly, RESULT_BAD_RESPONSE},
      {"no payload", emu::CommandReply{}, RESULT_BAD_RESPONSE},
      {"camera status", emu::CommandReply::Status(9), RESULT_CAMERA_STATUS_BASE - 9},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Replies to command 0x11 now come from this row. The lambda keeps its own copy of the reply,
    // so it does not depend on the row staying alive.
    camera.Commands().Add(
        0x11, [reply = row.reply](const emu::CommandRequest&, emu::CameraModel&) { return reply; });
    AllocationScope scope;
    // Set to a non-null address so that the null found afterwards must have been written by the
    // failing call.
    FeatureValueRecord* record = reinterpret_cast<FeatureValueRecord*>(&scope);
    EXPECT_EQ(ctrl.GetFeature(FourCC("flsh"), &record), row.result);
    EXPECT_EQ(record, nullptr);
    EXPECT_TRUE(scope.Balanced());
    EXPECT_TRUE(Connected());  // a bad answer is not a failed link
  }
}

TEST_F(FeaturesCameraTest, SetFeatureSendsTheValueInTheSizeOfItsType) {
  const int32_t level = 7;
  std::array<uint8_t, 16> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i * 3);
  char text[32];
  // The 9 letters copied next bring no zero with them, so the x bytes follow directly. This shows
  // that the control sends all 32 bytes as they stand and does not stop at the end of a string.
  std::memset(text, 'x', sizeof text);
  std::memcpy(text, "new owner", 9);
  struct Row {
    std::vector<uint8_t> record;
    std::vector<uint8_t> wire;
  };
  const Row rows[] = {
      {ValueRecord(FourCC("sndv"), TAG_INTEGER, &level), Request(0x12, {FourCC("sndv"), 7})},
      {ValueRecord(FourCC("ckey"), TAG_BLOCK16, key.data()),
       Request(0x12, {FourCC("ckey")}, std::vector<uint8_t>(key.begin(), key.end()))},
      {ValueRecord(FourCC("ownr"), TAG_TEXT, text),
       Request(0x12, {FourCC("ownr")}, std::vector<uint8_t>(text, text + 32))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.wire.size());
    AllocationScope scope;
    EXPECT_EQ(ctrl.SetFeature(AsRecord(row.record)), 0);
    EXPECT_EQ(LastCommand(), row.wire);
    EXPECT_TRUE(scope.Balanced());
    // The camera now holds the value.
    const emu::EmulatedFeature* f = Model().Find(AsRecord(row.record)->featureCode);
    // Offset 16 skips the 12-byte header and the 4-byte code, which leaves the value as it
    // travelled. The model keeps integers in that same big-endian form.
    EXPECT_EQ(std::memcmp(f->current.value.data(), row.wire.data() + 16, row.wire.size() - 16), 0);
  }
  // Header 12 and code 4, then 4, 16 or 32 bytes of value: 20, 32 and 48. The literal sizes keep
  // the check independent of Request, which computes its own length.
  EXPECT_EQ(rows[0].wire.size(), 20u);
  EXPECT_EQ(rows[1].wire.size(), 32u);
  EXPECT_EQ(rows[2].wire.size(), 48u);
}

TEST_F(FeaturesCameraTest, DefaultsAreWrittenReadAndRestored) {
  const int32_t loud = 9;
  std::array<uint8_t, 16> key{};
  key.fill(0xAB);
  char text[32] = "factory owner";
  struct Row {
    std::vector<uint8_t> record;
    std::vector<uint8_t> wire;
  };
  // SetFeatureDefault has no argument for the default type; the control itself puts 2 in front of
  // the code. That extra word makes each request 4 bytes longer than its SetFeature counterpart:
  // 24, 36 and 52.
  const Row rows[] = {
      {ValueRecord(FourCC("sndv"), TAG_INTEGER, &loud), Request(0x14, {2, FourCC("sndv"), 9})},
      {ValueRecord(FourCC("ckey"), TAG_BLOCK16, key.data()),
       Request(0x14, {2, FourCC("ckey")}, std::vector<uint8_t>(key.begin(), key.end()))},
      {ValueRecord(FourCC("ownr"), TAG_TEXT, text),
       Request(0x14, {2, FourCC("ownr")}, std::vector<uint8_t>(text, text + 32))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.wire.size());
    EXPECT_EQ(ctrl.SetFeatureDefault(AsRecord(row.record)), 0);
    EXPECT_EQ(LastCommand(), row.wire);
  }
  EXPECT_EQ(rows[0].wire.size(), 24u);
  EXPECT_EQ(rows[1].wire.size(), 36u);
  EXPECT_EQ(rows[2].wire.size(), 52u);

  // The default just written is read back as default type 2.
  AllocationScope scope;
  FeatureValueRecord* record = nullptr;
  ASSERT_EQ(ctrl.GetFeatureDefault(FourCC("sndv"), 2, &record), 0);
  EXPECT_EQ(LastCommand(), Request(0x13, {2, FourCC("sndv")}));
  EXPECT_EQ(TaskBlockSize(record), 12u);
  EXPECT_EQ(record->valueType, TAG_INTEGER);
  EXPECT_EQ(record->value.integer, 9);
  CoTaskMemFree(record);
  record = nullptr;
  ASSERT_EQ(ctrl.GetFeatureDefault(FourCC("ownr"), 2, &record), 0);
  EXPECT_EQ(TaskBlockSize(record), 40u);
  // A string comparison is right here because the array was filled with zeros after the 13
  // letters.
  EXPECT_STREQ(record->value.text, "factory owner");
  CoTaskMemFree(record);
  // No default of type 2 was written for this feature, so the camera answers with status 6, which
  // the control hands on as the base minus 6.
  EXPECT_EQ(ctrl.GetFeatureDefault(FourCC("zoom"), 2, &record), RESULT_CAMERA_STATUS_BASE - 6);
  EXPECT_EQ(record, nullptr);
  EXPECT_TRUE(scope.Balanced());

  // Restore one feature (20 bytes), then every feature (16 bytes holding only the type).
  EXPECT_EQ(ctrl.RestoreFeatureDefault(FourCC("sndv"), 2), 0);
  EXPECT_EQ(LastCommand(), Request(0x15, {2, FourCC("sndv")}));
  // Byte 3 is the lowest byte of the big-endian integer. The 9 can only come from the stored
  // default, because this test never sets the current value of sndv.
  EXPECT_EQ(Model().Find(FourCC("sndv"))->current.value[3], 9);
  const int32_t zoomed = 8;
  // Moves zoom away from its default, so that restoring everything has a visible effect on it.
  ASSERT_EQ(ctrl.SetFeature(AsRecord(ValueRecord(FourCC("zoom"), TAG_INTEGER, &zoomed))), 0);
  EXPECT_EQ(ctrl.RestoreFeatureDefault(0, 1), 0);
  EXPECT_EQ(LastCommand(), Request(0x15, {1}));
  EXPECT_EQ(LastCommand().size(), 16u);
  EXPECT_EQ(Model().Find(FourCC("zoom"))->current.value[3], 0);
  // Back to 5 and not 9: restoring type 1 uses another set of defaults than the type 2 set written
  // above.
  EXPECT_EQ(Model().Find(FourCC("sndv"))->current.value[3], 5);
}

TEST_F(FeaturesCameraTest, ChangedSettingsTakeEffectAtTheNextConnect) {
  ASSERT_EQ(ctrl.Connect(TRUE), 0);
  ASSERT_EQ(world.Line(1)->HostRate(), 115200u);
  // Counters taken while the link is up; comparing them after SetFeature shows that the new rate
  // caused no traffic.
  const size_t commands = CommandCount();
  const uint32_t wakes = camera.Wakes();
  const int32_t rate = 57600;
  ASSERT_EQ(ctrl.SetFeature(AsRecord(ValueRecord(kBaud, TAG_INTEGER, &rate))), 0);
  // The open link is not touched: no new handshake, the same rate.
  EXPECT_EQ(camera.Wakes(), wakes);
  EXPECT_EQ(world.Line(1)->HostRate(), 115200u);
  EXPECT_EQ(CommandCount(), commands);

  // Ends the link so that the next call has to bring up a new one; only then is the stored rate
  // used.
  ctrl.Connect(FALSE);
  LONG count = 0;
  LONG* list = nullptr;
  ASSERT_EQ(ctrl.GetFeatureList(&count, &list), 0);
  CoTaskMemFree(list);
  EXPECT_EQ(world.Line(1)->HostRate(), 57600u);
  EXPECT_EQ(camera.SpeedRequests().back()[4], 0x00);  // 57600 = 00 00 E1 00 asked for
  EXPECT_EQ(camera.SpeedRequests().back()[6], 0xE1);
}

TEST(FeaturesPortTest, ConfiguredPortIsTheOnlyPortTriedAtTheNextConnect) {
  emu::EmulatedWorld world;
  // Port 1 also has a working camera, so a search starting at the lowest port would succeed there
  // and the test would notice.
  world.AttachCamera(1);
  world.AttachCamera(3);
  CKavloCtrl ctrl(world.Ports(), &world.Clock());
  const int32_t port = 3;
  ASSERT_EQ(ctrl.SetFeature(AsRecord(ValueRecord(kCmpt, TAG_INTEGER, &port))), 0);
  EXPECT_TRUE(world.Log().Entries().empty());  // setting it opened nothing

  LONG count = 0;
  LONG* list = nullptr;
  ASSERT_EQ(ctrl.GetFeatureList(&count, &list), 0);
  CoTaskMemFree(list);
  std::vector<int> opened;
  // Failed attempts count as well as successful ones, so a vain try at another port would also
  // spoil the expected list of just port 3.
  for (const emu::WireEntry& e : world.Log().Entries())
    if (e.event == emu::WireEvent::kOpen || e.event == emu::WireEvent::kOpenFailed)
      opened.push_back(e.port);
  EXPECT_EQ(opened, std::vector<int>{3});
  EXPECT_EQ(world.Camera(1)->Wakes(), 0u);

  FeatureValueRecord* record = nullptr;
  ASSERT_EQ(ctrl.GetFeature(kCmpc, &record), 0);
  EXPECT_EQ(record->value.integer, 3);
  CoTaskMemFree(record);
}

// Every member that talks to the camera: one row each.
struct CameraCall {
  const char* name;
  // Gives calls with different signatures one shape, so that the failure tests can loop over them.
  // Calls that return no memory leave handedOut untouched, and it stays null as the caller set it.
  std::function<LONG(CKavloCtrl&, void** handedOut)> call;
};

std::vector<CameraCall> CameraCalls() {
  // Static because the lambdas capture nothing, yet take its address, and they run after this
  // function has returned.
  static const int32_t kLevel = 3;
  return {
      {"GetFeatureList",
       [](CKavloCtrl& c, void** out) {
         LONG n = 0;
         return c.GetFeatureList(&n, reinterpret_cast<LONG**>(out));
       }},
      {"GetFeature",
       [](CKavloCtrl& c, void** out) {
         return c.GetFeature(FourCC("zoom"), reinterpret_cast<FeatureValueRecord**>(out));
       }},
      {"GetFeatureDefault",
       [](CKavloCtrl& c, void** out) {
         return c.GetFeatureDefault(FourCC("zoom"), 1, reinterpret_cast<FeatureValueRecord**>(out));
       }},
      {"SetFeature",
       [](CKavloCtrl& c, void**) {
         return c.SetFeature(AsRecord(ValueRecord(FourCC("zoom"), TAG_INTEGER, &kLevel)));
       }},
      {"SetFeatureDefault",
       [](CKavloCtrl& c, void**) {
         return c.SetFeatureDefault(AsRecord(ValueRecord(FourCC("zoom"), TAG_INTEGER, &kLevel)));
       }},
      {"RestoreFeatureDefault",
       [](CKavloCtrl& c, void**) { return c.RestoreFeatureDefault(FourCC("zoom"), 1); }},
      {"RestoreFeatureDefault all",
       [](CKavloCtrl& c, void**) { return c.RestoreFeatureDefault(0, 1); }},
  };
}

TEST(FeaturesFailureTest, AFailedExchangeDropsTheLink) {
  for (const CameraCall& row : CameraCalls()) {
    SCOPED_TRACE(row.name);
    FeatureWorld w;
    ASSERT_EQ(w.ctrl.Connect(TRUE), 0);
    // Comes after the successful Connect, so the failure happens in the exchange and not while the
    // link is brought up. With the default of 0 commands the silence starts at once, and a line
    // reset does not end it.
    w.SilenceCamera();
    AllocationScope scope;
    void* out = nullptr;
    EXPECT_EQ(row.call(w.ctrl, &out), RESULT_COMM_FAILED);
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(w.Connected());
    EXPECT_TRUE(w.world.OpenPorts().empty());
    EXPECT_TRUE(scope.Balanced());
  }
}

TEST(FeaturesFailureTest, ALinkThatCannotComeUpGivesTheConnectResult) {
  for (const CameraCall& row : CameraCalls()) {
    SCOPED_TRACE(row.name);
    emu::EmulatedWorld world;
    // Ports 1 to 6 are the range that the cmpt feature accepts. With all of them absent the call
    // must report the result of the connect, not the communication failure of the test above.
    for (int port = 1; port <= 6; ++port) world.SetAbsent(port);
    CKavloCtrl ctrl(world.Ports(), &world.Clock());
    AllocationScope scope;
    void* out = nullptr;
    EXPECT_EQ(row.call(ctrl, &out), RESULT_NO_CAMERA);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(scope.Balanced());
  }
}

TEST(FeaturesFailureTest, OutOfMemoryLeavesTheResultPointerNull) {
  struct Row {
    const char* name;
    std::function<LONG(CKavloCtrl&, void**)> call;
  };
  std::vector<Row> rows;
  for (const CameraCall& c : CameraCalls()) rows.push_back({c.name, c.call});
  // These two need no camera, but they still allocate the record they hand out, so they join the
  // calls from the shared table.
  rows.push_back({"GetFeature baud", [](CKavloCtrl& c, void** out) {
                    return c.GetFeature(kBaud, reinterpret_cast<FeatureValueRecord**>(out));
                  }});
  rows.push_back({"GetFeatureDefault cmpt", [](CKavloCtrl& c, void** out) {
                    return c.GetFeatureDefault(kCmpt, 0,
                                               reinterpret_cast<FeatureValueRecord**>(out));
                  }});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FeatureWorld w;
    ASSERT_EQ(w.ctrl.Connect(TRUE), 0);
    // Walk every allocation the member makes: fail the first, the second, ... until it succeeds.
    for (uint64_t n = 1;; ++n) {
      AllocationScope scope;
      FailNthAllocation(n, AllocKind::kAny);
      void* out = nullptr;
      const LONG result = row.call(w.ctrl, &out);
      // Done before any check, because a failure that was not used up could otherwise hit an
      // allocation made by the test itself.
      ClearAllocationFailures();
      if (result == 0) {
        // Exactly one block is expected when a pointer was handed out and none otherwise. The free
        // below accepts null, so calls without a result need no separate path.
        EXPECT_TRUE(scope.Owns(0, out ? 1 : 0));
        CoTaskMemFree(out);
        break;
      }
      EXPECT_EQ(result, RESULT_OUT_OF_MEMORY) << "allocation " << n;
      EXPECT_EQ(out, nullptr);
      EXPECT_TRUE(scope.Balanced());
      // Stops the loop if a call goes on failing: success has to come by the tenth round at the
      // latest.
      ASSERT_LT(n, 10u);
    }
  }
}

}  // namespace
}  // namespace kavlo
