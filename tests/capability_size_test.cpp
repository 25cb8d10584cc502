// GetFeatureCapabilityAndSize: the size of every capability record the control hands out, which
// alone tells a range from a single 32-bit value of type 1 or 2 and bounds a camera's record.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "alloc_scope.h"
#include "emulator/feature_model.h"
#include "features_fixture.h"

namespace kavlo {
namespace {

using emu::CapabilityAnswer;
using emu::TagItemData;

TEST(CapabilitySizeTest, PseudoFeaturesNeedNoCamera) {
  struct Row {
    const char* code;
    size_t size;
  };
  const Row rows[] = {{"baud", 264}, {"cmpt", 300}, {"eras", 84}, {"evts", 52}};
  CKavloCtrl ctrl(NoPortsAllowed());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    CapabilityHead* head = nullptr;
    size_t size = 1;
    ASSERT_EQ(
        ctrl.GetFeatureCapabilityAndSize(
            LONG(FourCC({row.code[0], row.code[1], row.code[2], row.code[3], 0})), &head, &size),
        0);
    EXPECT_EQ(size, row.size);
    EXPECT_EQ(TaskBlockSize(head), row.size);
    CoTaskMemFree(head);
  }
  size_t size = 1;
  CapabilityHead* head = nullptr;
  EXPECT_EQ(ctrl.GetFeatureCapabilityAndSize(0, &head, &size), RESULT_INVALID_ARG);
  EXPECT_EQ(size, 0u);
}

class CapabilitySizeCameraTest : public ::testing::Test, protected FeatureWorld {};

TEST_F(CapabilitySizeCameraTest, CameraRecordsGiveTheBytesTheyHold) {
  const auto cut = [](CapabilityAnswer a, size_t n) {
    a.cutTo = n;
    return a;
  };
  const CapabilityAnswer text = CapabilityAnswer::Single("Owner", TagItemData::Text(0, "x"));
  struct Row {
    const char* name;
    CapabilityAnswer answer;
    uint32_t kind;
    size_t size;
  };
  const Row rows[] = {
      {"list of 2", CapabilityAnswer::ChoiceList("Flash", 0, {{"off", 0}, {"on", 1}}),
       CAP_CHOICE_LIST, 120},
      {"range", CapabilityAnswer::Range("Zoom", 0, 10, 5), CAP_RANGE, 52},
      // Kind 1 as well: only the size says it is a single value.
      {"integer value", CapabilityAnswer::Single("Owner", TagItemData::Integer(0, 7)), TAG_INTEGER,
       44},
      {"text value", text, TAG_TEXT, 72},
      // Padded to the whole value of its type: a caller reading the text reads inside the block.
      {"text value cut short", cut(text, 50), TAG_TEXT, 72},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Model().Find(FourCC("ownr"))->capability = row.answer;
    AllocationScope scope;
    CapabilityHead* head = nullptr;
    size_t size = 0;
    ASSERT_EQ(ctrl.GetFeatureCapabilityAndSize(LONG(FourCC("ownr")), &head, &size), 0);
    EXPECT_TRUE(scope.Owns(0, 1));
    EXPECT_EQ(head->kind, row.kind);
    EXPECT_EQ(size, row.size);
    EXPECT_EQ(TaskBlockSize(head), row.size);
    CoTaskMemFree(head);
  }
  // A refused answer gives no size.
  Model().Find(FourCC("ownr"))->capability = cut(text, 40);
  CapabilityHead* head = nullptr;
  size_t size = 1;
  EXPECT_EQ(ctrl.GetFeatureCapabilityAndSize(LONG(FourCC("ownr")), &head, &size),
            RESULT_INVALID_ARG);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(head, nullptr);
}

}  // namespace
}  // namespace kavlo
