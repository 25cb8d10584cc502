// Shared fixture of the feature, capability and capture tests: a control talking to one emulated
// camera on COM1 in virtual time, and the expected request bytes built from plain words.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "camera_fixture.h"
#include "link/serial_port.h"

namespace kavlo {

// A control and one emulated camera on COM1.
struct FeatureWorld : EmulatedCamera {
  emu::FeatureModel& Model() { return camera.Model().features; }
  const std::vector<uint8_t>& LastCommand() const { return camera.ReceivedCommands().back(); }
  uint64_t CommandCount() const { return camera.ReceivedCount(); }
  bool Connected() {
    BOOL up = FALSE;
    ctrl.IsConnected(&up);
    return up != FALSE;
  }
  // From now on the camera answers nothing, and a line reset does not wake it.
  void SilenceCamera(int afterCommands = 0) {
    camera.Faults().silentAfterCommands = afterCommands;
    camera.Faults().silenceEndsOnWake = false;
  }
};

// A port factory that fails the test when the control tries to make a port at all.
inline PortFactory NoPortsAllowed() {
  return [] {
    ADD_FAILURE() << "the control tried to open a port";
    return std::unique_ptr<SerialPort>();
  };
}

// A request as it should travel: the 12-byte header for `code`, then 32-bit words big-endian,
// then `tail` as it stands.
inline std::vector<uint8_t> Request(uint16_t code, std::initializer_list<uint32_t> words,
                                    const std::vector<uint8_t>& tail = {}) {
  const uint32_t length = static_cast<uint32_t>(12 + 4 * words.size() + tail.size());
  std::vector<uint8_t> m(wire::kHeaderSize);
  wire::BuildCommandHeader(m.data(), length, code);
  auto be32 = [&m](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) m.push_back(static_cast<uint8_t>(v >> shift));
  };
  for (uint32_t w : words) be32(w);
  m.insert(m.end(), tail.begin(), tail.end());
  return m;
}

// A host-side value record in a buffer of exactly its size.
inline std::vector<uint8_t> ValueRecord(uint32_t code, uint32_t type, const void* value) {
  std::vector<uint8_t> record(FeatureValueSize(type));
  std::memcpy(record.data(), &code, 4);
  std::memcpy(record.data() + 4, &type, 4);
  std::memcpy(record.data() + 8, value, ValueSize(type));
  return record;
}
inline const FeatureValueRecord* AsRecord(const std::vector<uint8_t>& bytes) {
  return reinterpret_cast<const FeatureValueRecord*>(bytes.data());
}

}  // namespace kavlo
