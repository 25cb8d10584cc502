// A device that goes away while the control has its port open, and comes back under the same
// name: the emulated camera on a pseudo-terminal reached through a symbolic link, the way a USB
// adapter is reached through its /dev/serial/by-id name. The pty's master is closed (the host
// sees a hang-up) and the link removed, later made again to point at a new pty.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "camera_fixture.h"
#include "cli_e2e_process.h"
#include "emulator/served_pty_camera.h"
#include "kavlo/clock.h"
#include "kavlo/kavlo_ctrl.h"
#include "kavlo/ports.h"
#include "kavlo/results.h"
#include "posix_port_pty.h"

namespace kavlo {
namespace {

constexpr int kPort = 5;

using PtyCamera = emu::ServedPtyCamera;

// Whether this process holds a descriptor open on `device`.
bool DescriptorOpenOn(const std::string& device) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == device) return true;
  }
  return false;
}

class PortVanishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/kavlo-vanish-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    link_ = folder_ + "/camera";
    ASSERT_TRUE(BindPortPath(kPort, link_));
    FeatureValueRecord port{FourCC("cmpt"), TAG_INTEGER, {kPort}};
    ASSERT_EQ(ctrl_.SetFeature(&port), 0);
  }
  void TearDown() override {
    ClearPortPath(kPort);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Points the camera's name at `camera`'s pty.
  void PlugIn(const PtyCamera& camera) {
    ::unlink(link_.c_str());
    ASSERT_EQ(::symlink(camera.SlavePath().c_str(), link_.c_str()), 0);
  }
  void RemoveName() { ASSERT_EQ(::unlink(link_.c_str()), 0); }

  PortDiagnostics Diagnostics() {
    PortDiagnostics diagnostics;
    EXPECT_EQ(ctrl_.GetPortDiagnostics(&diagnostics), 0);
    return diagnostics;
  }
  LONG Status() {
    StatusRecord status{};
    return ctrl_.GetStatus(&status);
  }

  std::string folder_;
  std::string link_;
  CKavloCtrl ctrl_;
};

// The port itself: whichever call meets the hang-up first (a pty whose master closed) fails or
// returns at once, the fault is kept for every later call, and the next Open clears it.
struct FirstCall {
  const char* what;
  std::function<bool(PosixSerialPort&)> call;  // false when the call failed
};

class PortHangUpTest : public posix_port_test::PosixPortPtyTest,
                       public ::testing::WithParamInterface<FirstCall> {};

TEST_P(PortHangUpTest, IsFoundByTheFirstCallAndKeptUntilTheNextOpen) {
  PosixSerialPort port;
  ASSERT_TRUE(port.Open(posix_port_test::kPtyPort)) << port.LastError();
  ASSERT_TRUE(port.SetTimeouts({0xFFFF, 1, 200, 0, 200}));
  EXPECT_FALSE(port.Fault().deviceGone);
  CloseMaster();

  const auto start = std::chrono::steady_clock::now();
  (void)GetParam().call(port);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  const PortFault fault = port.Fault();
  EXPECT_TRUE(fault.deviceGone);
  EXPECT_TRUE(fault.systemError == 0 || fault.systemError == EIO) << fault.systemError;
  EXPECT_FALSE(fault.message.empty());

  QueueState queue;
  uint8_t byte = 0;
  uint32_t count = 0;
  EXPECT_FALSE(port.GetQueueState(&queue));
  EXPECT_FALSE(port.Read(&byte, 1, &count));
  EXPECT_FALSE(port.Write(&byte, 1, &count));
  EXPECT_NE(port.LastError().find("the device went away"), std::string::npos) << port.LastError();
  const auto waitStart = std::chrono::steady_clock::now();
  port.WaitForInput(RealClock().NowMs() + 5000);
  port.WaitForRoom(0, RealClock().NowMs() + 5000);
  EXPECT_LT(std::chrono::steady_clock::now() - waitStart, std::chrono::seconds(1));

  // The same number on a new pty: a device that came back.
  port.Close();
  TearDown();
  SetUp();
  ASSERT_TRUE(port.Open(posix_port_test::kPtyPort)) << port.LastError();
  EXPECT_FALSE(port.Fault().deviceGone);
  EXPECT_TRUE(port.GetQueueState(&queue));
}

INSTANTIATE_TEST_SUITE_P(
    EachCall, PortHangUpTest,
    ::testing::Values(FirstCall{"WaitForInput",
                                [](PosixSerialPort& p) {
                                  p.WaitForInput(RealClock().NowMs() + 5000);
                                  return true;
                                }},
                      FirstCall{"GetQueueState",
                                [](PosixSerialPort& p) {
                                  QueueState q;
                                  return p.GetQueueState(&q);
                                }},
                      FirstCall{"Read",
                                [](PosixSerialPort& p) {
                                  uint8_t b[4];
                                  uint32_t got = 0;
                                  return p.Read(b, sizeof b, &got);
                                }},
                      FirstCall{"Write",
                                [](PosixSerialPort& p) {
                                  uint32_t written = 0;
                                  return p.Write("x", 1, &written);
                                }},
                      FirstCall{"Purge", [](PosixSerialPort& p) { return p.Purge(); }}),
    [](const ::testing::TestParamInfo<FirstCall>& info) { return std::string(info.param.what); });

TEST_F(PortVanishTest, DeviceThatGoesAwayBetweenMembersAndComesBack) {
  // Unplugged (master closed, name removed), or hung up only (the name stays, dangling).
  for (const bool nameRemoved : {true, false}) {
    SCOPED_TRACE(nameRemoved ? "name removed" : "hung up, name left");
    auto camera = std::make_unique<PtyCamera>();
    const std::string slave = camera->SlavePath();
    PlugIn(*camera);
    ASSERT_EQ(Status(), 0);
    ASSERT_TRUE(DescriptorOpenOn(slave));
    EXPECT_FALSE(Diagnostics().lost);

    camera.reset();
    if (nameRemoved) RemoveName();
    // The member that finds the device gone fails as a failed exchange does, and says why.
    EXPECT_EQ(Status(), RESULT_COMM_FAILED);
    BOOL connected = TRUE;
    ASSERT_EQ(ctrl_.IsConnected(&connected), 0);
    EXPECT_FALSE(connected);
    EXPECT_FALSE(DescriptorOpenOn(slave));
    PortDiagnostics diagnostics = Diagnostics();
    ASSERT_TRUE(diagnostics.lost);
    EXPECT_EQ(diagnostics.lost.port, kPort);
    EXPECT_EQ(diagnostics.lost.device, link_);
    EXPECT_NE(diagnostics.lost.message.find(link_ + " went away while in use"), std::string::npos)
        << diagnostics.lost.message;

    // While it is away, a member fails at the connect, naming the absent device.
    EXPECT_EQ(Status(), RESULT_NO_CAMERA);
    diagnostics = Diagnostics();
    ASSERT_EQ(diagnostics.attempts.size(), 1u);
    EXPECT_EQ(diagnostics.attempts[0].open.status, PortOpenStatus::kAbsent);
    EXPECT_EQ(diagnostics.attempts[0].open.device, link_);
    EXPECT_TRUE(diagnostics.lost);  // still the last loss: no camera was found since

    // Back under the same name (a new pty): the next member reconnects.
    PtyCamera again;
    PlugIn(again);
    EXPECT_EQ(Status(), 0);
    diagnostics = Diagnostics();
    EXPECT_EQ(diagnostics.actualPort, kPort);
    EXPECT_FALSE(diagnostics.lost);
    ASSERT_EQ(ctrl_.Connect(FALSE), 0);
  }
}

TEST_F(PortVanishTest, DeviceThatGoesAwayWhileAMemberWaitsEndsTheWaitAtOnce) {
  // The camera answers the connect's opening command and then nothing: the member waits for
  // its answer (5 s before it would give up) when the device goes away.
  auto camera = std::make_unique<PtyCamera>(1);
  const std::string slave = camera->SlavePath();
  PlugIn(*camera);
  ASSERT_EQ(ctrl_.Connect(TRUE), 0);
  std::thread unplug([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    camera.reset();
    RemoveName();
  });
  const auto start = std::chrono::steady_clock::now();
  const LONG result = Status();
  const auto took = std::chrono::steady_clock::now() - start;
  unplug.join();
  EXPECT_EQ(result, RESULT_COMM_FAILED);
  // The hang-up ends the wait: neither the 5 s word time-out nor a reconnect is waited out.
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_FALSE(DescriptorOpenOn(slave));
  const PortDiagnostics diagnostics = Diagnostics();
  ASSERT_TRUE(diagnostics.lost);
  EXPECT_EQ(diagnostics.lost.device, link_);
}

// In virtual time, a port that cannot tell a hang-up: the camera falls silent, the exchange
// times out and its reconnect finds the device absent (a loss), or present (no loss: the camera
// stopped answering, the device did not go).
TEST(PortLossInVirtualTime, AReconnectThatFindsTheDeviceAbsentIsALoss) {
  for (const bool absent : {true, false}) {
    SCOPED_TRACE(absent ? "device absent at the reconnect" : "device still there");
    EmulatedCamera c;
    ASSERT_EQ(c.ctrl.Connect(TRUE), 0);
    c.camera.Faults().silentAfterCommands = 0;
    c.camera.Faults().silenceEndsOnWake = false;
    if (absent) c.world.SetAbsent(1);
    StatusRecord status{};
    EXPECT_EQ(c.ctrl.GetStatus(&status), RESULT_COMM_FAILED);
    EXPECT_TRUE(c.world.OpenPorts().empty());
    PortDiagnostics diagnostics;
    ASSERT_EQ(c.ctrl.GetPortDiagnostics(&diagnostics), 0);
    EXPECT_EQ(bool(diagnostics.lost), absent);
    if (absent) {
      EXPECT_EQ(diagnostics.lost.port, 1);
      EXPECT_EQ(diagnostics.lost.message,
                "emulated COM1 went away while in use (unplugged or removed): the port is absent");
    }
  }
}

// The program: the camera's device goes away while `kavlo status` waits for its answer, and a
// command while it is away names the missing device.
TEST_F(PortVanishTest, ProgramSaysTheDeviceWentAway) {
  auto camera = std::make_unique<cli_e2e::EmulatorProcess>(
      std::vector<std::string>{"--no-pacing", "--fault", "silent-after=1"});
  ASSERT_FALSE(camera->Path().empty());
  ASSERT_EQ(::symlink(camera->Path().c_str(), link_.c_str()), 0);
  cli_e2e::Child status({"--port", link_, "--json", "status"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  camera->Stop();
  RemoveName();
  const cli_e2e::RunResult run = status.Finish(10000);
  EXPECT_EQ(run.status, 1) << run.err;
  const nlohmann::json answer = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << run.out;
  EXPECT_EQ(answer.value("name", ""), "RESULT_COMM_FAILED");
  EXPECT_EQ(answer["lost"].value("device", ""), link_) << answer.dump();
  EXPECT_NE(run.err.find(link_ + " went away while in use"), std::string::npos) << run.err;

  const cli_e2e::RunResult away = cli_e2e::RunKavlo({"--port", link_, "status"});
  EXPECT_EQ(away.status, 1);
  EXPECT_NE(away.err.find(link_), std::string::npos) << away.err;
  EXPECT_NE(away.err.find("no such device"), std::string::npos) << away.err;
}

}  // namespace
}  // namespace kavlo
