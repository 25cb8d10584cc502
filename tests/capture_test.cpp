// StartCapture and StopCapture: the message of every capture type, the camera's time-lapse
// settings, and the failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "alloc_scope.h"
#include "emulator/feature_model.h"
#include "emulator/file_system.h"
#include "features_fixture.h"
#include "platform/alloc_testing.h"

namespace kavlo {
namespace {

// Drives StartCapture and StopCapture against an emulated camera and checks both ends: the bytes
// of the last command sent and what the camera model recorded. Tests share the fixture's control,
// camera and model, and SetUp connects first, so the commands a test counts from its own mark are
// not mixed with the first connect. Tests about settings or lost links take CommandCount() before
// the call and look through what arrived after it. Allocation scopes around the calls check that
// everything handed out was freed again.
constexpr uint32_t kTlap = FourCC("tlap");

class CaptureTest : public ::testing::Test, protected FeatureWorld {
 protected:
  void SetUp() override { ASSERT_EQ(ctrl.Connect(TRUE), 0); }

  // The commands the camera received since `from`, codes only.
  std::vector<uint16_t> CodesSince(uint64_t from) const {
    std::vector<uint16_t> codes;
    // A message with no readable command code is kept as 0, so the list still has one entry per
    // message.
    for (const auto& m : camera.ReceivedSince(from))
      codes.push_back(wire::CommandCode(m).value_or(0));
    return codes;
  }
  // The 17 requests' feature codes (message offset 12) since `from`.
  std::vector<uint32_t> FeaturesAskedSince(uint64_t from) const {
    std::vector<uint32_t> codes;
    for (const std::vector<uint8_t>& m : camera.ReceivedSince(from)) {
      // The length test comes first because it makes m[9] and m[12] to m[15] valid to read. The
      // code is stored high byte first, so 't','s','i','z' compares equal to FourCC("tsiz").
      if (m.size() == 16 && m[9] == 0x11)
        codes.push_back(uint32_t(m[12]) << 24 | uint32_t(m[13]) << 16 | uint32_t(m[14]) << 8 |
                        m[15]);
    }
    return codes;
  }
};

TEST_F(CaptureTest, EveryTypeSendsItsMessage) {
  struct Row {
    const char* type;
    // Held as a number because the control's pointer parameter carries a packed value here, not an
    // address.
    uintptr_t param;
    std::vector<uint8_t> wire;
  };
  // The packed value is split as top byte, next byte, low 16 bits, but sent as top, low, next:
  // 0x05030064 gives 5, 3 and 0x0064 = 100, and goes out as 5, 100, 3.
  const Row rows[] = {
      {"stil", 0, Request(0x30, {0})},
      {"thum", 0, Request(0x30, {1, 1})},
      {"timr", 0, Request(0x30, {3, kTlap, 1, 10, 1})},
      {"tlap", 0x05030064, Request(0x30, {3, kTlap, 5, 100, 3})},
      {"tlap", 0xFFFFFFFF, Request(0x30, {3, kTlap, 0xFF, 0xFFFF, 0xFF})},
      // The packed parameter is the low 32 bits of the pointer value.
      {"tlap", uintptr_t(0x1234567801020304ull & UINTPTR_MAX),
       Request(0x30, {3, kTlap, 1, 0x0304, 2})},
      // The other types ignore pParam.
      {"stil", 0x12345678, Request(0x30, {0})},
  };
  size_t captures = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    // One scope per row, so a leak is reported under the type that caused it.
    AllocationScope scope;
    const uint32_t type = FourCC({row.type[0], row.type[1], row.type[2], row.type[3], 0});
    EXPECT_EQ(ctrl.StartCapture(LONG(type), reinterpret_cast<LONG*>(row.param)), 0);
    EXPECT_EQ(LastCommand(), row.wire);
    EXPECT_TRUE(scope.Balanced());
    // The model is not reset between rows, so the expected total grows by one each time.
    EXPECT_EQ(Model().captures.size(), ++captures);
    EXPECT_EQ(Model().newFiles.size(), captures);
  }
  // Twelve bytes precede the parameters and each parameter takes four: one gives 16, two give 20,
  // five give 32.
  EXPECT_EQ(rows[0].wire.size(), 16u);
  EXPECT_EQ(rows[1].wire.size(), 20u);
  EXPECT_EQ(rows[2].wire.size(), 32u);
  EXPECT_EQ(Model().newFiles.front(), "PIC00001.JPG");
}

TEST_F(CaptureTest, CameraTimeLapseReadsSizeCountDelayInThatOrder) {
  AllocationScope scope;
  const uint64_t from = CommandCount();
  // Upper-case TLAP is a different type from tlap: it takes its settings from the camera, so a
  // null parameter is fine. The message sent still carries the lower-case code.
  ASSERT_EQ(ctrl.StartCapture(LONG(FourCC("TLAP")), nullptr), 0);
  EXPECT_EQ(FeaturesAskedSince(from),
            (std::vector<uint32_t>{FourCC("tsiz"), FourCC("tcnt"), FourCC("tldy")}));
  // tcnt 4, tldy 60, tsiz 2 in the model.
  EXPECT_EQ(LastCommand(), Request(0x30, {3, kTlap, 4, 60, 2}));
  EXPECT_TRUE(scope.Balanced());  // the three value records are freed
}

TEST_F(CaptureTest, AnUnansweredTimeLapseSettingIsSentAsZero) {
  const char* missing[] = {"tsiz", "tcnt", "tldy"};
  // Row i is the message expected when missing[i] is gone; only that setting's place turns to 0.
  const std::vector<uint8_t> expected[] = {
      Request(0x30, {3, kTlap, 4, 60, 0}),
      Request(0x30, {3, kTlap, 0, 60, 2}),
      Request(0x30, {3, kTlap, 4, 0, 2}),
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(missing[i]);
    // A fresh world per row, since the erase below removes the feature for good and would spill
    // into the next row.
    FeatureWorld w;
    auto& features = w.Model().features;
    const uint32_t gone = FourCC({missing[i][0], missing[i][1], missing[i][2], missing[i][3], 0});
    std::erase_if(features,
                  [gone](const emu::EmulatedFeature& f) { return f.current.name == gone; });
    AllocationScope scope;
    EXPECT_EQ(w.ctrl.StartCapture(LONG(FourCC("TLAP")), nullptr), 0);
    EXPECT_EQ(w.LastCommand(), expected[i]);
    EXPECT_TRUE(w.Connected());
    EXPECT_TRUE(scope.Balanced());
  }
}

TEST_F(CaptureTest, ALinkLostWhileReadingSettingsIsNotUsedForTheCapture) {
  SilenceCamera(1);  // tsiz is answered, tcnt is not
  AllocationScope scope;
  const uint64_t from = CommandCount();
  EXPECT_EQ(ctrl.StartCapture(LONG(FourCC("TLAP")), nullptr), RESULT_COMM_FAILED);
  EXPECT_FALSE(Connected());
  EXPECT_TRUE(world.OpenPorts().empty());
  EXPECT_EQ(FeaturesAskedSince(from).front(), FourCC("tsiz"));
  for (uint16_t code : CodesSince(from)) EXPECT_NE(code, 0x30);
  // tldy would be the third question, so its absence shows that reading stopped at the loss of the
  // link.
  for (uint32_t asked : FeaturesAskedSince(from)) EXPECT_NE(asked, FourCC("tldy"));
  EXPECT_TRUE(Model().captures.empty());
  EXPECT_TRUE(scope.Balanced());
}

TEST_F(CaptureTest, UnknownTypeIsRefusedOnceTheLinkIsUp) {
  ctrl.Connect(FALSE);
  const uint64_t from = CommandCount();
  // The refusal comes from the type alone, so no 0x30 may be among the commands that the connect
  // caused.
  EXPECT_EQ(ctrl.StartCapture(LONG(FourCC("xxxx")), nullptr), RESULT_INVALID_ARG);
  EXPECT_TRUE(Connected());  // connected first, then the type was looked at
  EXPECT_GT(CommandCount(), from);
  for (uint16_t code : CodesSince(from)) EXPECT_NE(code, 0x30);

  // Without a camera the connect result comes first.
  emu::EmulatedWorld empty;
  for (int port = 1; port <= 6; ++port) empty.SetAbsent(port);
  CKavloCtrl lonely(empty.Ports(), &empty.Clock());
  EXPECT_EQ(lonely.StartCapture(LONG(FourCC("xxxx")), nullptr), RESULT_NO_CAMERA);
  // A valid type gives the same result, so the type plays no part when no camera is found.
  EXPECT_EQ(lonely.StartCapture(LONG(FourCC("stil")), nullptr), RESULT_NO_CAMERA);
}

TEST_F(CaptureTest, StopSendsTheBareCommandAndRefusesAParameter) {
  // The type is ignored: zero, a real code and -1 all produce the same 0x31 with no parameters.
  for (LONG type : {LONG(0), LONG(FourCC("stil")), LONG(-1)}) {
    EXPECT_EQ(ctrl.StopCapture(type, nullptr), 0);
    EXPECT_EQ(LastCommand(), Request(0x31, {}));
  }
  EXPECT_EQ(Model().stops, 3u);

  // This control was never connected, so the parameter is checked before any link is needed, the
  // reverse of StartCapture with its type.
  CKavloCtrl portless(NoPortsAllowed());
  LONG param = 0;
  EXPECT_EQ(portless.StopCapture(0, &param), RESULT_INVALID_ARG);
}

// A capture leaves a real picture on the camera: the new-file list names it and GetData brings
// its bytes, through the same file system as every other file.
TEST_F(CaptureTest, ACapturedPictureIsListedAsNewAndCanBeDownloaded) {
  camera.Model().files.AddFile(1, "", "OLD.JPG", {1, 2, 3});  // not new: never listed
  AllocationScope scope;
  ASSERT_EQ(ctrl.StartCapture(LONG(FourCC("stil")), nullptr), 0);
  ASSERT_EQ(ctrl.StartCapture(LONG(FourCC("stil")), nullptr), 0);

  LONG count = 0;
  HostFileRef* list = nullptr;
  ASSERT_EQ(ctrl.GetNewFileList(&count, &list), 0);
  ASSERT_EQ(count, 2);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list[0].path, "1:DCIM/PIC00001.JPG");
  EXPECT_STREQ(list[1].path, "1:DCIM/PIC00002.JPG");

  HGLOBAL data = nullptr;
  LONG size = 0;
  // The list entry is passed on unchanged, so a path from GetNewFileList must be usable as a
  // GetData reference.
  ASSERT_EQ(ctrl.GetData(LONG(FourCC("file")), &list[1], 0, &data, &size), 0);
  const emu::EmulatedFile* stored = camera.Model().files.FindFile(1, "DCIM/", "PIC00002.JPG");
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(size, LONG(Model().capturedFileSize));
  ASSERT_EQ(GlobalSize(data), stored->content.size());
  const auto* bytes = static_cast<const uint8_t*>(GlobalLock(data));
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), stored->content);
  // FF D8 is the marker that opens a JPEG file.
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);
  GlobalUnlock(data);
  // The two captures took different pictures.
  EXPECT_NE(camera.Model().files.FindFile(1, "DCIM/", "PIC00001.JPG")->content, stored->content);
  // The caller owns both results and frees each its own way: the data with GlobalFree, the list
  // with CoTaskMemFree. Both must be gone before the balance is checked.
  GlobalFree(data);
  CoTaskMemFree(list);
  EXPECT_TRUE(scope.Balanced());
}

TEST_F(CaptureTest, CameraStatusKeepsTheLinkAndAFailedExchangeDropsIt) {
  Model().captureStatus = 9;
  // A status from the camera is an answer, so the exchange itself worked and the link stays up.
  // Status 9 comes back as the base minus 9, for start and stop alike.
  EXPECT_EQ(ctrl.StartCapture(LONG(FourCC("stil")), nullptr), RESULT_CAMERA_STATUS_BASE - 9);
  EXPECT_EQ(ctrl.StopCapture(0, nullptr), RESULT_CAMERA_STATUS_BASE - 9);
  EXPECT_TRUE(Connected());

  // From here the camera gives no answer at all, which ends the link and closes the port.
  SilenceCamera();
  EXPECT_EQ(ctrl.StartCapture(LONG(FourCC("thum")), nullptr), RESULT_COMM_FAILED);
  EXPECT_FALSE(Connected());
  EXPECT_TRUE(world.OpenPorts().empty());
}

}  // namespace
}  // namespace kavlo
