// The connection manager in virtual time against the emulated camera: the port search, the
// fixed port, the progress window, the state check, and the state the control keeps.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "control_progress_recorder.h"
#include "emulator/emulated_world.h"
#include "emulator/protocol_engine.h"
#include "kavlo/kavlo_ctrl.h"
#include "link/serial_link.h"

namespace kavlo {
namespace {

using Calls = std::vector<std::string>;

const std::string kLooking = "SetText Looking for Ostrel Camera";
const std::string kSucceeded = "SetText Looking for Ostrel Camera... connection successful.";
const std::string kFailed = "SetText Looking for Ostrel Camera... connection failed.";

// A try on a port without a camera: 100 ms pause, 20 ms DTR pulse, and the beacon read that
// times out one millisecond after its 257 ms deadline; then the 200 ms pause after every try.
constexpr uint32_t kFailedTryMs = 378;
constexpr uint32_t kPauseMs = 200;

// A successful handshake with the emulated camera at 115,200 bit/s: the 100 ms pause, the 20 ms
// DTR pulse, the beacon, the speed request and its answer at 9600 bit/s (7 + 13 + 10 bytes,
// 31 ms), 100 ms on each side of the rate change, and the opening command's exchange (4 ms).
constexpr uint32_t kHandshakeMs = 355;

Calls WindowSetup(int upper) {
  return {"SetRange 0 " + std::to_string(upper),
          "SetStep 1",
          "SetPos 0",
          "SetCancelFlag",
          kLooking,
          "Show"};
}

Calls Concat(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A host proxy the connection manager only looks at; its conversion is never asked for here.
struct InertHostProxy final : IHostProxy {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  LONG STDMETHODCALLTYPE ConvertFormat(LONG, HGLOBAL, LONG, HGLOBAL*, LONG) override { return -1; }
};

class ControlConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    RevokeClassObject(CLSID_ProgressControl);
    progress.clock = &world.Clock();
  }

  // The host gives a proxy and a progress control is registered: windows are shown.
  void ShowWindows() {
    ASSERT_EQ(ctrl.Initialize(&proxy), 0);
    windows = std::make_unique<ScopedRecordingProgress>(progress);
    ASSERT_TRUE(windows->registered());
  }

  std::vector<int> Opened() {
    std::vector<int> ports;
    for (const emu::WireEntry& e : world.Log().Only(emu::WireEvent::kOpen)) ports.push_back(e.port);
    return ports;
  }
  size_t Closes() { return world.Log().Only(emu::WireEvent::kClose).size(); }

  BOOL Connected() {
    BOOL connected = -1;
    EXPECT_EQ(ctrl.IsConnected(&connected), 0);
    return connected;
  }
  uint32_t Now() { return world.Clock().NowMs(); }
  // Sets one of the control's own settings ('cmpt', 'baud') through SetFeature.
  LONG SetControlFeature(const char (&code)[5], int32_t value) {
    FeatureValueRecord record{FourCC(code), TAG_INTEGER, {}};
    record.value.integer = value;
    return ctrl.SetFeature(&record);
  }
  // A camera member with one plain exchange: it connects first when the control is not connected.
  LONG CameraMember() {
    LONG power = 0;
    return ctrl.GetPower(&power);
  }

  emu::EmulatedWorld world{1000};
  CKavloCtrl ctrl{world.Ports(), &world.Clock()};
  InertHostProxy proxy;
  ProgressLog progress;
  std::unique_ptr<ScopedRecordingProgress> windows;
};

TEST_F(ControlConnection, CameraOnCom3IsFoundOnTheThirdTry) {
  world.AttachCamera(3);
  ShowWindows();
  const uint32_t start = Now();

  EXPECT_EQ(ctrl.Connect(TRUE), 0);

  EXPECT_EQ(Opened(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ctrl.ActualPort(), 3);
  EXPECT_EQ(Connected(), TRUE);
  EXPECT_EQ(world.OpenPorts(), std::vector<int>{3});  // the link stays open on the camera's port
  EXPECT_FALSE(ctrl.ShowProgress());  // a search shows the window once per disconnect
  EXPECT_EQ(progress.What(), Concat(WindowSetup(6), {"StepIt 1", "StepIt 2", "StepIt 3", "SetPos 6",
                                                     kSucceeded, "Hide"}));
  // One step before each try; each failed try and its pause take the same time.
  EXPECT_EQ(progress.calls[6].atMs, start);
  EXPECT_EQ(progress.calls[7].atMs, start + kFailedTryMs + kPauseMs);
  EXPECT_EQ(progress.calls[8].atMs, start + 2 * (kFailedTryMs + kPauseMs));
  // The successful try is also followed by the pause before the window ends.
  EXPECT_EQ(progress.TimeOf("SetPos 6") - progress.TimeOf("StepIt 3"), kHandshakeMs + kPauseMs);
  EXPECT_EQ(progress.TimeOf("Hide") - progress.TimeOf(kSucceeded), 2000u);
  EXPECT_EQ(Now(), progress.TimeOf("Hide"));
  EXPECT_EQ(progress.alive, 0);
  EXPECT_EQ(world.Camera(3)->ReceivedCodes(), (std::vector<uint16_t>{0x92}));
}

TEST_F(ControlConnection, SearchWithoutCameraTriesSixPortsWithPauses) {
  const uint32_t start = Now();

  EXPECT_EQ(ctrl.Connect(TRUE), RESULT_NO_CAMERA);

  EXPECT_EQ(Opened(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Closes(), 6u);
  EXPECT_EQ(Now() - start, 6 * (kFailedTryMs + kPauseMs));  // no window: no closing wait
  EXPECT_EQ(Connected(), FALSE);
  EXPECT_EQ(ctrl.ActualPort(), 0);
  EXPECT_TRUE(world.OpenPorts().empty());  // a failed connect leaves no link behind
  EXPECT_TRUE(ctrl.ShowProgress());        // no proxy: the flag is not touched
}

TEST_F(ControlConnection, FailedSearchShowsTheFailureForThreeSeconds) {
  world.SetAbsent(2);  // a port that cannot be opened fails at once
  ShowWindows();
  const uint32_t start = Now();

  EXPECT_EQ(ctrl.Connect(TRUE), RESULT_NO_CAMERA);

  EXPECT_EQ(Opened(), (std::vector<int>{1, 3, 4, 5, 6}));
  EXPECT_EQ(progress.What(),
            Concat(WindowSetup(6), {"StepIt 1", "StepIt 2", "StepIt 3", "StepIt 4", "StepIt 5",
                                    "StepIt 6", "SetPos 6", kFailed, "Hide"}));
  EXPECT_EQ(progress.TimeOf("StepIt 3") - progress.TimeOf("StepIt 2"), kPauseMs);
  EXPECT_EQ(progress.TimeOf("Hide") - progress.TimeOf(kFailed), 3000u);
  EXPECT_EQ(Now() - start, 5 * kFailedTryMs + 6 * kPauseMs + 3000);
  EXPECT_TRUE(world.OpenPorts().empty());
  EXPECT_FALSE(ctrl.ShowProgress());
}

TEST_F(ControlConnection, CancelStopsTheSearchWithoutClosingTextOrWait) {
  struct Row {
    int cancelAtStep;
    std::vector<int> opened;
    Calls steps;
  };
  const Row rows[] = {
      {1, {}, {"StepIt 1"}},
      {3, {1, 2}, {"StepIt 1", "StepIt 2", "StepIt 3"}},
  };
  world.AttachCamera(4);  // would be found if the search went on
  ShowWindows();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cancelAtStep);
    world.Log().Clear();
    progress.calls.clear();
    progress.cancelAtStep = row.cancelAtStep;
    ASSERT_EQ(ctrl.Connect(FALSE), 0);  // shows the window again

    EXPECT_EQ(ctrl.Connect(TRUE), RESULT_NO_CAMERA);

    EXPECT_EQ(Opened(), row.opened);
    EXPECT_EQ(progress.What(), Concat(Concat(WindowSetup(6), row.steps), {"SetPos 6", "Hide"}));
    EXPECT_EQ(progress.TimeOf("Hide"),
              progress.TimeOf("StepIt " + std::to_string(row.cancelAtStep)));
    EXPECT_EQ(Connected(), FALSE);
    EXPECT_TRUE(world.OpenPorts().empty());
  }
}

TEST_F(ControlConnection, FixedPortWithoutCameraTriesOnlyThatPort) {
  world.AttachCamera(1);  // not looked for
  ShowWindows();
  ASSERT_EQ(SetControlFeature("cmpt", 4), 0);
  EXPECT_EQ(ctrl.ConfiguredPort(), 4);
  EXPECT_TRUE(world.Log().Entries().empty());  // a setting, not a connect
  const uint32_t start = Now();

  EXPECT_EQ(ctrl.Connect(TRUE), RESULT_NO_CAMERA);

  EXPECT_EQ(Opened(), (std::vector<int>{4}));
  EXPECT_EQ(progress.What(), Concat(WindowSetup(1), {"SetPos 1", kFailed, "Hide"}));
  EXPECT_EQ(progress.TimeOf("SetPos 1") - start, kFailedTryMs);  // no pause after a fixed try
  EXPECT_EQ(progress.TimeOf("Hide") - progress.TimeOf(kFailed), 3000u);
  EXPECT_TRUE(world.OpenPorts().empty());
  EXPECT_TRUE(ctrl.ShowProgress());  // a fixed port shows the window at every connect

  world.AttachCamera(4);
  progress.calls.clear();
  EXPECT_EQ(ctrl.Connect(TRUE), 0);
  EXPECT_EQ(ctrl.ActualPort(), 4);
  EXPECT_EQ(progress.What(), Concat(WindowSetup(1), {"SetPos 1", kSucceeded, "Hide"}));
  EXPECT_EQ(progress.TimeOf("Hide") - progress.TimeOf(kSucceeded), 2000u);
  EXPECT_EQ(progress.created, 2);
}

TEST_F(ControlConnection, SecondConnectOnlyChecksTheCameraState) {
  emu::CameraEngine& camera = world.AttachCamera(2);
  ASSERT_EQ(ctrl.Connect(TRUE), 0);
  const size_t opens = Opened().size();
  const size_t wakes = camera.Wakes();

  EXPECT_EQ(ctrl.Connect(TRUE), 0);
  EXPECT_EQ(camera.ReceivedCodes(), (std::vector<uint16_t>{0x92, 3}));
  EXPECT_EQ(camera.ReceivedCommands().back(),
            (std::vector<uint8_t>{0, 0, 0, 8, 1, 0, 0, 0, 0, 3, 0, 0}));
  EXPECT_EQ(Opened().size(), opens);
  EXPECT_EQ(camera.Wakes(), wakes);  // no new handshake
  EXPECT_EQ(world.OpenPorts(), std::vector<int>{2});

  // A camera status leaves the link up but forgets the port.
  camera.Commands().Add(3, [](const emu::CommandRequest&, emu::CameraModel&) {
    return emu::CommandReply::Status(5);
  });
  EXPECT_EQ(ctrl.Connect(TRUE), RESULT_CAMERA_STATUS_BASE - 5);
  EXPECT_EQ(Connected(), TRUE);
  EXPECT_EQ(ctrl.ActualPort(), 0);
  EXPECT_EQ(Opened().size(), opens);
  EXPECT_EQ(world.OpenPorts(), std::vector<int>{2});
}

TEST_F(ControlConnection, FailedStateCheckDisconnectsWithoutTouchingShowProgress) {
  emu::CameraEngine& camera = world.AttachCamera(1);
  ASSERT_EQ(ctrl.Initialize(&proxy), 0);  // a proxy but no progress class: no window
  ASSERT_EQ(ctrl.Connect(TRUE), 0);
  ASSERT_FALSE(ctrl.ShowProgress());
  camera.Faults().silentAfterCommands = 0;  // falls silent for good
  camera.Faults().silenceEndsOnWake = false;

  EXPECT_EQ(ctrl.Connect(TRUE), RESULT_COMM_FAILED);

  EXPECT_EQ(Connected(), FALSE);
  EXPECT_EQ(ctrl.ActualPort(), 0);
  EXPECT_TRUE(world.OpenPorts().empty());
  EXPECT_FALSE(ctrl.ShowProgress());
  EXPECT_FALSE(world.Line(1)->IsOpen());
}

TEST_F(ControlConnection, DisconnectClosesThePortAndRearmsTheWindow) {
  world.AttachCamera(5);
  BOOL* none = nullptr;
  EXPECT_EQ(ctrl.IsConnected(none), RESULT_INVALID_ARG);
  ShowWindows();
  ASSERT_EQ(ctrl.Connect(TRUE), 0);
  ASSERT_EQ(Connected(), TRUE);
  ASSERT_FALSE(ctrl.ShowProgress());

  EXPECT_EQ(ctrl.Connect(FALSE), 0);
  EXPECT_EQ(Connected(), FALSE);
  EXPECT_FALSE(world.Line(5)->IsOpen());
  EXPECT_EQ(ctrl.ActualPort(), 0);
  EXPECT_TRUE(world.OpenPorts().empty());
  EXPECT_TRUE(ctrl.ShowProgress());

  // Again while not connected: still 0, nothing on the line.
  const size_t entries = world.Log().Entries().size();
  EXPECT_EQ(ctrl.Connect(FALSE), 0);
  EXPECT_EQ(world.Log().Entries().size(), entries);
}

TEST_F(ControlConnection, WindowIsShownAgainAfterAFailedExchange) {
  emu::CameraEngine& camera = world.AttachCamera(1);
  ShowWindows();
  ASSERT_EQ(CameraMember(), 0);
  EXPECT_EQ(progress.created, 1);
  // Connected: no connect, only the member's own command.
  const size_t opens = Opened().size();
  const size_t commands = camera.ReceivedCodes().size();
  EXPECT_EQ(CameraMember(), 0);
  EXPECT_EQ(Opened().size(), opens);
  EXPECT_EQ(camera.ReceivedCodes().size(), commands + 1);
  EXPECT_EQ(camera.ReceivedCodes().back(), 0x19);
  EXPECT_EQ(progress.created, 1);

  // The response stalls, and so does its repeat after the link's reconnect: the exchange fails
  // and the member drops the link.
  camera.Faults().stalledResponses = 2;
  EXPECT_EQ(CameraMember(), RESULT_COMM_FAILED);
  EXPECT_EQ(Connected(), FALSE);
  EXPECT_TRUE(world.OpenPorts().empty());
  EXPECT_FALSE(world.Line(1)->IsOpen());
  EXPECT_TRUE(ctrl.ShowProgress());

  EXPECT_EQ(CameraMember(), 0);
  EXPECT_EQ(progress.created, 2);
  EXPECT_EQ(ctrl.ActualPort(), 1);
}

TEST_F(ControlConnection, ACameraMemberPassesTheConnectFailureOn) {
  EXPECT_EQ(CameraMember(), RESULT_NO_CAMERA);
  EXPECT_EQ(Connected(), FALSE);
}

TEST_F(ControlConnection, NoHostProxyMeansNoWindow) {
  world.AttachCamera(2);
  windows = std::make_unique<ScopedRecordingProgress>(progress);
  EXPECT_EQ(ctrl.Connect(TRUE), 0);
  EXPECT_EQ(ctrl.ActualPort(), 2);
  EXPECT_EQ(progress.created, 0);
  EXPECT_TRUE(ctrl.ShowProgress());
}

TEST_F(ControlConnection, InitializeWhileConnectedClosesAndRestoresDefaults) {
  emu::CameraEngine& camera = world.AttachCamera(3);
  ASSERT_EQ(SetControlFeature("cmpt", 3), 0);
  ASSERT_EQ(SetControlFeature("baud", 9600), 0);
  ASSERT_EQ(ctrl.Connect(TRUE), 0);
  ASSERT_EQ(camera.SpeedRequests().back()[7], 0x80);  // 00 00 25 80 asked for

  EXPECT_EQ(ctrl.Initialize(&proxy), 0);
  EXPECT_FALSE(world.Line(3)->IsOpen());
  EXPECT_EQ(Connected(), FALSE);
  EXPECT_TRUE(world.OpenPorts().empty());
  EXPECT_EQ(ctrl.ActualPort(), 0);
  EXPECT_EQ(ctrl.ConfiguredPort(), 0);
  EXPECT_EQ(ctrl.LinkSpeed(), 115200);

  // The next connect searches from COM1 and asks for 115200 bit/s.
  world.Log().Clear();
  EXPECT_EQ(CameraMember(), 0);
  EXPECT_EQ(Opened(), (std::vector<int>{1, 2, 3}));
  const std::vector<uint8_t>& request = camera.SpeedRequests().back();
  EXPECT_EQ(std::vector<uint8_t>(request.begin() + 4, request.begin() + 8),
            (std::vector<uint8_t>{0x00, 0x01, 0xC2, 0x00}));
}

TEST_F(ControlConnection, CloseKeepsTheConnection) {
  world.AttachCamera(1);
  ASSERT_EQ(ctrl.Connect(TRUE), 0);
  EXPECT_EQ(ctrl.Close(), 0);
  EXPECT_EQ(Connected(), TRUE);
  EXPECT_TRUE(world.Line(1)->IsOpen());
  EXPECT_EQ(Closes(), 0u);
}

TEST(ControlLifetime, DestroyingTheControlClosesThePort) {
  emu::EmulatedWorld world;
  world.AttachCamera(6);
  {
    CKavloCtrl ctrl(world.Ports(), &world.Clock());
    ASSERT_EQ(ctrl.Connect(TRUE), 0);
    ASSERT_TRUE(world.Line(6)->IsOpen());
  }
  EXPECT_FALSE(world.Line(6)->IsOpen());
  EXPECT_EQ(world.Log().Entries().back().event, emu::WireEvent::kClose);
}

TEST(ControlLifetime, LinkThatCannotBeMadeIsOutOfMemory) {
  struct Row {
    const char* name;
    PortFactory ports;
  };
  const Row rows[] = {
      {"no port object", [] { return std::unique_ptr<SerialPort>(); }},
      {"allocation throws", []() -> std::unique_ptr<SerialPort> { throw std::bad_alloc(); }},
  };
  emu::EmulatedWorld world;
  world.AttachCamera(1);
  InertHostProxy proxy;
  ProgressLog progress;
  ScopedRecordingProgress windows(progress);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CKavloCtrl ctrl(row.ports, &world.Clock());
    ctrl.Initialize(&proxy);
    EXPECT_EQ(ctrl.Connect(TRUE), RESULT_OUT_OF_MEMORY);
    BOOL connected = -1;
    ctrl.IsConnected(&connected);
    EXPECT_EQ(connected, FALSE);
    EXPECT_TRUE(world.OpenPorts().empty());
    EXPECT_TRUE(ctrl.ShowProgress());  // nothing else changes
    EXPECT_EQ(progress.created, 0);
  }
  EXPECT_TRUE(world.Log().Entries().empty());
}

}  // namespace
}  // namespace kavlo
