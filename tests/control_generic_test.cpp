// The control's generic component members and its string table.
#include <gtest/gtest.h>

#include <string>

#include "component/string_table.h"
#include "emulator/emulated_world.h"
#include "emulator/protocol_engine.h"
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

// A host proxy the generic members only keep; nothing may call it here.
struct InertHostProxy final : IHostProxy {
  int calls = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    ++calls;
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++calls, 1; }
  ULONG STDMETHODCALLTYPE Release() override { return ++calls, 1; }
  LONG STDMETHODCALLTYPE ConvertFormat(LONG, HGLOBAL, LONG, HGLOBAL*, LONG) override {
    ++calls;
    return -1;
  }
};

// The control's settings as the host can read them.
struct Settings {
  LONG linkSpeed, configuredPort, actualPort;
  bool showProgress;
  IHostProxy* proxy;
  BOOL connected;
  bool operator==(const Settings&) const = default;
};
Settings SettingsOf(CKavloCtrl& ctrl) {
  BOOL connected = -1;
  EXPECT_EQ(ctrl.IsConnected(&connected), 0);
  return {ctrl.LinkSpeed(),    ctrl.ConfiguredPort(), ctrl.ActualPort(),
          ctrl.ShowProgress(), ctrl.HostProxy(),      connected};
}

LONG SetSetting(CKavloCtrl& ctrl, const char (&code)[5], int32_t value) {
  FeatureValueRecord record{FourCC(code), TAG_INTEGER, {value}};
  return ctrl.SetFeature(&record);
}

TEST(ControlGeneric, ConstructionDefaultsAndOpensNothing) {
  emu::EmulatedWorld world;
  world.AttachCamera(1);
  CKavloCtrl ctrl(world.Ports(), &world.Clock());
  EXPECT_EQ(SettingsOf(ctrl), (Settings{115200, 0, 0, true, nullptr, FALSE}));
  EXPECT_EQ(ctrl.GetOwnerID(), 0);
  for (unsigned id = 201; id <= 209; ++id) EXPECT_EQ(ctrl.Text(id), LoadModuleString(id));
  EXPECT_EQ(ctrl.Text(200), "");
  EXPECT_EQ(ctrl.Text(210), "");
  EXPECT_TRUE(world.Log().Entries().empty());  // no port opened, nothing sent
  EXPECT_EQ(world.Camera(1)->ReceivedCount(), 0u);
}

// Open, Close and DoAction do nothing at all: a connected control stays connected with the same
// settings, and nothing goes on the line. The constant members answer the same before and after
// Initialize.
TEST(ControlGeneric, GenericMembersDoNothingAndAnswerTheirConstants) {
  emu::EmulatedWorld world;
  world.AttachCamera(1);
  CKavloCtrl ctrl(world.Ports(), &world.Clock());
  InertHostProxy proxy;
  ASSERT_EQ(ctrl.Initialize(&proxy), 0);
  ASSERT_EQ(SetSetting(ctrl, "baud", 57600), 0);
  ASSERT_EQ(ctrl.Connect(TRUE), 0);
  const Settings connected = SettingsOf(ctrl);
  ASSERT_EQ(connected, (Settings{57600, 0, 1, false, &proxy, TRUE}));
  world.Log().Clear();
  const uint32_t start = world.Clock().NowMs();

  EXPECT_EQ(ctrl.Open(7, -3), 0);
  EXPECT_EQ(ctrl.Close(), 0);
  EXPECT_EQ(ctrl.DoAction(1, 2, 3, 4, 5), 0);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(ctrl.GetComponentSubType(), 1668117089);  // 'cmra'
    EXPECT_EQ(ctrl.GetManufacturer(), 1515146049);      // 'ZOKA'
    EXPECT_EQ(ctrl.GetVersion(), 105);
    EXPECT_EQ(ctrl.GetFlags(), 1);
    if (round == 0) {
      EXPECT_EQ(SettingsOf(ctrl), connected);
      EXPECT_TRUE(world.Log().Entries().empty());
      EXPECT_EQ(world.Clock().NowMs(), start);
      ASSERT_EQ(ctrl.Initialize(nullptr), 0);
    }
  }
  EXPECT_EQ(proxy.calls, 0);
}

// Initialize takes the new proxy, closes the port and puts back every setting the host can
// change; it keeps OwnerID and does not talk to the camera.
TEST(ControlGeneric, InitializeRestoresTheSettingsAndTakesTheProxy) {
  emu::EmulatedWorld world;
  emu::CameraEngine& camera = world.AttachCamera(2);
  CKavloCtrl ctrl(world.Ports(), &world.Clock());
  InertHostProxy first, second;
  ctrl.SetOwnerID(-42);
  ASSERT_EQ(ctrl.Initialize(&first), 0);
  ASSERT_EQ(SetSetting(ctrl, "baud", 19200), 0);
  ASSERT_EQ(ctrl.Connect(TRUE), 0);  // a search with a proxy: the window flag is cleared
  ASSERT_EQ(SetSetting(ctrl, "cmpt", 2), 0);
  ASSERT_EQ(SettingsOf(ctrl), (Settings{19200, 2, 2, false, &first, TRUE}));
  const uint64_t commands = camera.ReceivedCount();

  EXPECT_EQ(ctrl.Initialize(&second), 0);

  EXPECT_EQ(SettingsOf(ctrl), (Settings{115200, 0, 0, true, &second, FALSE}));
  EXPECT_TRUE(world.OpenPorts().empty());
  EXPECT_EQ(ctrl.GetOwnerID(), -42);
  EXPECT_EQ(camera.ReceivedCount(), commands);
  EXPECT_EQ(first.calls + second.calls, 0);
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
