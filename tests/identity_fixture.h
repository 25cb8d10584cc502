// A control and one emulated camera on COM1 (EmulatedCamera), for the tests of the identity,
// settings, script and transfer members. Every test ends with the allocation check: these
// members hand nothing out, so no task, global or string block may be left behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "alloc_scope.h"
#include "camera_fixture.h"
#include "emulator/command_table.h"
#include "link/serial_link.h"

namespace kavlo {

class CameraMemberFixture : public ::testing::Test, protected EmulatedCamera {
 protected:
  AllocationScope allocations;

  void TearDown() override { EXPECT_TRUE(allocations.Balanced()); }

  // Brings the link up and forgets the commands of the connect, so that Sent() holds only what
  // the member under test sends.
  void ConnectFirst() {
    ASSERT_EQ(ctrl.Connect(TRUE), 0);
    MarkSent();
  }
  // Nothing went out and no link was made: the member refused before connecting.
  ::testing::AssertionResult NothingSent() const {
    if (camera.ReceivedCount() == sentMark && (sentMark != 0 || world.OpenPorts().empty()))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << camera.ReceivedCount() - sentMark << " commands were sent";
  }
  // The camera falls silent for good after answering `answered` more commands.
  void SilenceAfter(int answered) {
    camera.Faults().silentAfterCommands = answered;
    camera.Faults().silenceEndsOnWake = false;
  }
  // Puts back every handler the camera starts with.
  void RestoreCommands() { emu::InstallAllCommandGroups(camera.Commands()); }
  // Replaces the camera's answer to `code` with a fixed status and payload.
  void Answer(uint16_t code, uint16_t status, std::vector<uint8_t> payload = {}) {
    camera.Commands().Add(code, [status, payload](const emu::CommandRequest&, emu::CameraModel&) {
      return emu::CommandReply{status, payload, std::nullopt};
    });
  }
};

}  // namespace kavlo
