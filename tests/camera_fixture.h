// EmulatedCamera: a control and one emulated camera on COM1 in virtual time, and the command
// messages the camera received since a mark. The member tests' fixtures build on it; the bytes
// helpers below build expected messages from plain words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "emulator/emulated_world.h"
#include "emulator/protocol_engine.h"
#include "kavlo/kavlo_ctrl.h"
#include "link/message_header.h"

namespace kavlo {

struct EmulatedCamera {
  emu::EmulatedWorld world;
  emu::CameraEngine& camera = world.AttachCamera(1);
  CKavloCtrl ctrl{world.Ports(), &world.Clock()};

  // Forgets the commands received so far: Sent() and SentCodes() show only later ones.
  void MarkSent() { sentMark = camera.ReceivedCount(); }
  // Command messages the camera received since the mark (or since construction).
  std::vector<std::vector<uint8_t>> Sent() const { return camera.ReceivedSince(sentMark); }
  // Their command codes (0 for a message too short to hold one).
  std::vector<uint16_t> SentCodes() const {
    std::vector<uint16_t> codes;
    for (const auto& m : Sent()) codes.push_back(wire::CommandCode(m).value_or(0));
    return codes;
  }

  uint64_t sentMark = 0;
};

// Big-endian bytes of a 32-bit value, for building expected messages.
inline std::vector<uint8_t> Be32Bytes(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// The 52 bytes of a file reference as it travels: the drive big-endian, then the folder path in
// 32 bytes and the name in 16, zero-padded.
inline std::vector<uint8_t> RefBytes(uint32_t drive, const char* folder, const char* name) {
  std::vector<uint8_t> out = Be32Bytes(drive);
  const auto padded = [&out](const char* text, size_t width) {
    const size_t n = std::strlen(text);
    out.insert(out.end(), text, text + n);
    out.insert(out.end(), width - n, 0);
  };
  padded(folder, 32);
  padded(name, 16);
  return out;
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace kavlo
