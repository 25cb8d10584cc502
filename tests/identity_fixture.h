// A control connected to one emulated camera on COM1, in virtual time, for the tests of the
// identity, settings and script members. Every test ends with the allocation check: these
// members hand nothing out, so no task, global or string block may be left behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "alloc_scope.h"
#include "emulator/command_table.h"
#include "emulator/emulated_world.h"
#include "emulator/protocol_engine.h"
#include "kavlo/kavlo_ctrl.h"
#include "link/serial_link.h"

namespace kavlo {

class CameraMemberFixture : public ::testing::Test {
 protected:
  emu::EmulatedWorld world;
  emu::CameraEngine& camera = world.AttachCamera(1);
  CKavloCtrl ctrl{world.Ports(), &world.Clock()};
  AllocationScope allocations;

  void TearDown() override { EXPECT_TRUE(allocations.Balanced()); }

  // Brings the link up and forgets the commands of the connect, so that Sent() holds only what
  // the member under test sends.
  void ConnectFirst() {
    ASSERT_EQ(ctrl.Connect(TRUE), 0);
    mark_ = camera.ReceivedCommands().size();
  }
  // Command messages the camera received since ConnectFirst (or since construction).
  std::vector<std::vector<uint8_t>> Sent() const {
    const auto& all = camera.ReceivedCommands();
    return {all.begin() + static_cast<std::ptrdiff_t>(mark_), all.end()};
  }
  std::vector<uint16_t> SentCodes() const {
    std::vector<uint16_t> codes;
    for (const auto& m : Sent()) codes.push_back(m.size() >= 10 ? uint16_t(m[8] << 8 | m[9]) : 0);
    return codes;
  }
  // Nothing went out and no link was made: the member refused before connecting.
  ::testing::AssertionResult NothingSent() const {
    if (camera.ReceivedCommands().size() == mark_ && (mark_ != 0 || ctrl.Link() == nullptr))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << camera.ReceivedCommands().size() - mark_ << " commands were sent";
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

 private:
  size_t mark_ = 0;
};

// Big-endian bytes of a 32-bit value, for building expected messages.
inline std::vector<uint8_t> Be32Bytes(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace kavlo
