// The 12-byte header that opens every command message and every response, written and read in
// one place: the link (bare commands, the opening command, the status of an answer), the camera
// members, the emulated camera and the tests all frame their messages through it.
//
//   offset 0  4 bytes  messageLength: bytes that follow this field (total length minus 4)
//   offset 4  1 byte   messageVersion: 1 in every request
//   offset 5  3 bytes  reserved: 0 in every request
//   offset 8  2 bytes  commandCode
//   offset 10 2 bytes  statusWord: 0 in requests; the camera's verdict in a response
//
// Every number is big-endian. Readers take the message as a span and never read past it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "link/big_endian.h"

namespace kavlo::wire {

constexpr size_t kHeaderSize = 12;  // also the whole of a bare command
constexpr size_t kLengthFieldSize = 4;
constexpr size_t kMessageLengthOffset = 0;
constexpr size_t kVersionOffset = 4;
constexpr size_t kCommandCodeOffset = 8;
constexpr size_t kStatusWordOffset = 10;
constexpr size_t kPayloadOffset = 12;
constexpr uint8_t kMessageVersion = 1;
// The longest command message the block transfer can send (its length is counted in a signed
// 16-bit number).
constexpr int32_t kMaxCommandLength = 32767;

// Writes the 12 header bytes at `destination` (which must hold them): messageLength =
// totalLength - 4, version 1, reserved 0, the command code and the status word (0 in every
// request; the emulated camera writes its verdict). totalLength counts the header; the caller
// writes the body behind it.
inline void BuildCommandHeader(uint8_t* destination, uint32_t totalLength, uint16_t commandCode,
                               uint16_t statusWord = 0) {
  PutBe32(destination + kMessageLengthOffset,
          totalLength - static_cast<uint32_t>(kLengthFieldSize));
  destination[kVersionOffset] = kMessageVersion;
  destination[kVersionOffset + 1] = destination[kVersionOffset + 2] =
      destination[kVersionOffset + 3] = 0;
  PutBe16(destination + kCommandCodeOffset, commandCode);
  PutBe16(destination + kStatusWordOffset, statusWord);
}

// The bare command for `commandCode`: a request that is only its header (messageLength 8).
inline std::array<uint8_t, kHeaderSize> BareCommand(uint16_t commandCode) {
  std::array<uint8_t, kHeaderSize> message;
  BuildCommandHeader(message.data(), kHeaderSize, commandCode);
  return message;
}

// The messageLength field, when the message holds it.
inline std::optional<uint32_t> MessageLength(std::span<const uint8_t> message) {
  if (message.size() < kMessageLengthOffset + 4) return std::nullopt;
  return GetBe32(message.data() + kMessageLengthOffset);
}

// The total length a messageLength field announces (the field itself included), in 64 bits so
// that no announced length can wrap.
constexpr uint64_t TotalLength(uint32_t messageLength) {
  return uint64_t{messageLength} + kLengthFieldSize;
}

// The command code, when the message holds it.
inline std::optional<uint16_t> CommandCode(std::span<const uint8_t> message) {
  if (message.size() < kCommandCodeOffset + 2) return std::nullopt;
  return GetBe16(message.data() + kCommandCodeOffset);
}

// The status word, when the message holds it.
inline std::optional<uint16_t> StatusWord(std::span<const uint8_t> message) {
  if (message.size() < kStatusWordOffset + 2) return std::nullopt;
  return GetBe16(message.data() + kStatusWordOffset);
}

}  // namespace kavlo::wire
