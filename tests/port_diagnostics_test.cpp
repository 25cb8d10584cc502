// What the ports say when they do not open, as the virtual port reports it, and what the control
// tells its host about the ports its last connect tried (GetPortDiagnostics).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emulator/emulated_world.h"
#include "kavlo/kavlo_ctrl.h"
#include "kavlo/ports.h"

namespace kavlo {
namespace {

TEST(VirtualPortOpen, SaysWhyALineCannotBeOpened) {
  emu::EmulatedWorld world;
  world.SetAbsent(2);
  auto holder = world.MakePort();
  ASSERT_TRUE(holder->Open(1));
  struct Row {
    int port;
    PortOpenStatus status;
  };
  const Row rows[] = {
      {1, PortOpenStatus::kInUse},   // the holder has it
      {2, PortOpenStatus::kAbsent},  // absent line
      {7, PortOpenStatus::kAbsent},  // no such line in the world
      {0, PortOpenStatus::kAbsent},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.port);
    auto port = world.MakePort();
    const PortOpenResult result = port->Open(row.port);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.device, "emulated COM" + std::to_string(row.port));
    EXPECT_EQ(result.systemError, 0);
    EXPECT_FALSE(result.message.empty());
    EXPECT_FALSE(port->IsOpen());
  }
  // A port object that is open already does not open a second line.
  const PortOpenResult again = holder->Open(3);
  EXPECT_EQ(again.status, PortOpenStatus::kInUse);
  EXPECT_FALSE(world.Line(3)->IsOpen());

  holder->Close();
  auto port = world.MakePort();
  const PortOpenResult opened = port->Open(1);
  EXPECT_TRUE(opened);
  EXPECT_EQ(opened.status, PortOpenStatus::kOpened);
  EXPECT_EQ(opened.device, "emulated COM1");
}

class PortDiagnosticsTest : public ::testing::Test {
 protected:
  PortDiagnostics Diagnostics() {
    PortDiagnostics d;
    d.actualPort = -1;  // must be overwritten
    EXPECT_EQ(ctrl.GetPortDiagnostics(&d), 0);
    return d;
  }
  void UsePort(int port) {
    FeatureValueRecord record{FourCC("cmpt"), TAG_INTEGER, {port}};
    ASSERT_EQ(ctrl.SetFeature(&record), 0);
  }

  emu::EmulatedWorld world{1000};
  CKavloCtrl ctrl{world.Ports(), &world.Clock()};
};

struct Expected {
  int port;
  PortOpenStatus status;
  bool cameraAnswered;
};

void ExpectAttempts(const PortDiagnostics& d, const std::vector<Expected>& expected) {
  ASSERT_EQ(d.attempts.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.attempts[i].port, expected[i].port);
    EXPECT_EQ(d.attempts[i].open.status, expected[i].status);
    EXPECT_EQ(d.attempts[i].open.device, "emulated COM" + std::to_string(expected[i].port));
    EXPECT_EQ(d.attempts[i].cameraAnswered, expected[i].cameraAnswered);
  }
}

TEST_F(PortDiagnosticsTest, ASearchRecordsEveryPortItTriedAndWhy) {
  EXPECT_EQ(ctrl.GetPortDiagnostics(nullptr), RESULT_INVALID_ARG);
  const PortDiagnostics before = Diagnostics();
  EXPECT_EQ(before.actualPort, 0);
  EXPECT_EQ(before.LastAttempt(), nullptr);

  world.SetAbsent(1);
  auto holder = world.MakePort();  // another program holds COM2
  ASSERT_TRUE(holder->Open(2));
  world.AttachCamera(4);  // COM3 is there but silent

  ASSERT_EQ(ctrl.Connect(TRUE), 0);
  PortDiagnostics d = Diagnostics();
  EXPECT_EQ(d.actualPort, 4);
  EXPECT_EQ(d.actualDevice, "emulated COM4");
  ExpectAttempts(d, {{1, PortOpenStatus::kAbsent, false},
                     {2, PortOpenStatus::kInUse, false},
                     {3, PortOpenStatus::kOpened, false},
                     {4, PortOpenStatus::kOpened, true}});
  ASSERT_NE(d.LastAttempt(), nullptr);
  EXPECT_EQ(d.LastAttempt()->port, 4);

  // A state check while connected tries no port and keeps the record.
  ASSERT_EQ(ctrl.Connect(TRUE), 0);
  EXPECT_EQ(Diagnostics().attempts.size(), 4u);

  // After a disconnect the record of the last connect stays; no port is in use.
  ASSERT_EQ(ctrl.Connect(FALSE), 0);
  d = Diagnostics();
  EXPECT_EQ(d.actualPort, 0);
  EXPECT_EQ(d.actualDevice, "");
  EXPECT_EQ(d.attempts.size(), 4u);
}

TEST_F(PortDiagnosticsTest, AFixedPortRecordsItsOneTryAndANewConnectStartsAfresh) {
  world.AttachCamera(3);
  auto holder = world.MakePort();
  ASSERT_TRUE(holder->Open(3));
  UsePort(3);

  EXPECT_EQ(ctrl.Connect(TRUE), RESULT_NO_CAMERA);
  PortDiagnostics d = Diagnostics();
  EXPECT_EQ(d.actualPort, 0);
  EXPECT_EQ(d.actualDevice, "");
  ExpectAttempts(d, {{3, PortOpenStatus::kInUse, false}});

  holder->Close();
  ASSERT_EQ(ctrl.Connect(TRUE), 0);
  d = Diagnostics();
  EXPECT_EQ(d.actualPort, 3);
  EXPECT_EQ(d.actualDevice, "emulated COM3");
  ExpectAttempts(d, {{3, PortOpenStatus::kOpened, true}});
}

}  // namespace
}  // namespace kavlo
