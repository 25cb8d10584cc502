// The control's generic component members and its string table.
#include <gtest/gtest.h>

#include <string>

#include "component/string_table.h"
#include "kavlo/kavlo_ctrl.h"
#include "platform/alloc_testing.h"
#include "platform/strings.h"

namespace kavlo {
namespace {

TEST(ControlStringTable, HoldsTheModuleTextsInIdOrder) {
  struct Row {
    unsigned id;
    const char* text;
  };
  const Row rows[] = {
      {1, "QVR Device Ostrel Serial Control"},
      {2, "QVR Device Ostrel Serial Property Page"},
      {200, "General"},
      {201, "Ostrel Camera (Serial)"},
      {202, "Ostrel Camera (Infared)"},
      {203, "Ostrel Camera (USB)"},
      {204, "Looking for Ostrel Camera"},
      {205, "Looking for Ostrel Camera... connection successful."},
      {206, "Looking for Ostrel Camera... connection failed."},
      {207, "Downloading "},
      {208,
       "This is a temporary string that can be used to report problems with connection.  The "
       "code does not use it yet..."},
      {209, "Uploading "},
  };
  unsigned count = 0;
  const unsigned* ids = ModuleStringIds(&count);
  ASSERT_EQ(count, std::size(rows));
  for (unsigned i = 0; i < count; ++i) {
    EXPECT_EQ(ids[i], rows[i].id);
    ASSERT_NE(LoadModuleString(rows[i].id), nullptr) << rows[i].id;
    EXPECT_STREQ(LoadModuleString(rows[i].id), rows[i].text);
  }
  for (unsigned missing : {0u, 3u, 199u, 210u}) EXPECT_EQ(LoadModuleString(missing), nullptr);
}

// The generic members answer the same before and after Initialize.
void ExpectGenericAnswers(CKavloCtrl& ctrl) {
  EXPECT_EQ(ctrl.GetComponentSubType(), 1668117089);  // 'cmra'
  EXPECT_EQ(ctrl.GetManufacturer(), 1515146049);      // 'ZOKA'
  EXPECT_EQ(ctrl.GetVersion(), 105);
  EXPECT_EQ(ctrl.GetFlags(), 1);
  EXPECT_EQ(ctrl.Open(7, -3), 0);
  EXPECT_EQ(ctrl.Close(), 0);
  EXPECT_EQ(ctrl.DoAction(1, 2, 3, 4, 5), 0);
}

TEST(ControlGeneric, ConstructionDefaultsAndGenericMembers) {
  CKavloCtrl ctrl;
  EXPECT_EQ(ctrl.LinkSpeed(), 115200);
  EXPECT_EQ(ctrl.ConfiguredPort(), 0);
  EXPECT_EQ(ctrl.ActualPort(), 0);
  EXPECT_TRUE(ctrl.ShowProgress());
  EXPECT_EQ(ctrl.HostProxy(), nullptr);
  EXPECT_EQ(ctrl.GetOwnerID(), 0);
  for (unsigned id = 201; id <= 209; ++id) EXPECT_EQ(ctrl.Text(id), LoadModuleString(id));
  EXPECT_EQ(ctrl.Text(200), "");
  EXPECT_EQ(ctrl.Text(210), "");
  BOOL connected = -1;
  EXPECT_EQ(ctrl.IsConnected(&connected), 0);
  EXPECT_EQ(connected, FALSE);
  ExpectGenericAnswers(ctrl);
}

TEST(ControlGeneric, InitializeKeepsOwnerIdAndTakesTheProxy) {
  CKavloCtrl ctrl;
  ctrl.SetOwnerID(-42);
  auto* proxy = reinterpret_cast<IHostProxy*>(0x1000);  // kept, never called here
  EXPECT_EQ(ctrl.Initialize(proxy), 0);
  EXPECT_EQ(ctrl.HostProxy(), proxy);
  EXPECT_EQ(ctrl.GetOwnerID(), -42);
  ExpectGenericAnswers(ctrl);
  EXPECT_EQ(ctrl.Initialize(nullptr), 0);
  EXPECT_EQ(ctrl.HostProxy(), nullptr);
}

TEST(ControlGeneric, CaptionIsANewStringEachCall) {
  CKavloCtrl ctrl;
  const size_t before = OutstandingBlocks(AllocKind::kString);
  BSTR first = ctrl.GetCaption();
  BSTR second = ctrl.GetCaption();
  EXPECT_EQ(OutstandingBlocks(AllocKind::kString), before + 2);  // the caller owns both
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(BstrToUtf8(first), "Ostrel Camera (Serial)");
  SysFreeString(first);
  // The second string is unaffected by freeing the first.
  EXPECT_EQ(BstrToUtf8(second), "Ostrel Camera (Serial)");
  SysFreeString(second);
  EXPECT_EQ(OutstandingBlocks(AllocKind::kString), before);
}

}  // namespace
}  // namespace kavlo
