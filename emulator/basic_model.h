// The emulated camera's identity, state words, clock and last error: plain data a test shapes
// before (or between) the exchanges.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator/camera_protocol.h"

namespace kavlo::emu {

// One item of a camera property list: name, type and the 32 bytes of its value as sent.
struct TagItemData {
  uint32_t name = 0;
  uint32_t type = kTagInteger;
  std::array<uint8_t, 32> value{};

  // A kTagInteger item (or an item of another 32-bit type) with `v` big-endian in bytes 0-3.
  static TagItemData Integer(uint32_t name, uint32_t v, uint32_t type = kTagInteger);
  // A kTagText item: `text` cut to 32 bytes, zero-padded.
  static TagItemData Text(uint32_t name, const std::string& text);
  // A kTagBlock16 item: 16 bytes, the rest zero.
  static TagItemData Block16(uint32_t name, const std::array<uint8_t, 16>& block);
};

// A date and time as the camera keeps it; sent as packed BCD words.
struct CameraDateTime {
  uint16_t year = 2001;  // 1970 to 2069
  uint8_t month = 1;
  uint8_t day = 1;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;

  // The date word 00 MM DD YY and the time word 00 hh mm ss (packed BCD).
  uint32_t DateWord() const;
  uint32_t TimeWord() const;
};

struct CameraError {
  CameraDateTime time;
  uint32_t code = 0;
  std::string text;  // sent in 64 bytes, cut or zero-padded
};

struct BasicModel {
  // Command 1: the identity list, items in order.
  std::vector<TagItemData> identity = {
      TagItemData::Integer(FourCharCode("hwrv"), 0x00010002),
      TagItemData::Integer(FourCharCode("fwrv"), 0x00030004),
      TagItemData::Text(FourCharCode("vdid"), "Emulated Camera"),
      TagItemData::Text(FourCharCode("ptid"), "EMU-1"),
      TagItemData::Integer(FourCharCode("sern"), 123456),
  };
  // When set, the itemCount sent instead of the true number of items (a count that lies).
  std::optional<uint32_t> identityCountOverride;
  // Command 3: three state words; command 68: two extra words.
  std::array<uint32_t, 3> stateWords = {0x04000000, 0, 0};
  std::array<uint32_t, 2> extraWords = {0, 0};
  // Command 112: the camera's clock (it does not run by itself).
  CameraDateTime clock{2001, 2, 3, 4, 5, 6};
  // Command 120: the last error, or none (the answer then carries only a zero word).
  std::optional<CameraError> error;
};

}  // namespace kavlo::emu
