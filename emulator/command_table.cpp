/*
 * Reads big-endian fields out of a received message, builds the payload of the answer and looks up
 * the handler for a code. The readers accept messages that are too short instead of failing. The
 * builders either append at the end of the payload or write at a message offset, and the latter
 * all go through BytesAt. Each returns the reply itself, so calls can be chained.
 */
#include "emulator/command_table.h"

#include <algorithm>

#include "emulator/camera_protocol.h"

namespace kavlo::emu {

uint32_t CommandRequest::Be32(size_t offset) const {
  return uint32_t{Be16(offset)} << 16 | Be16(offset + 2);
}

uint16_t CommandRequest::Be16(size_t offset) const {
  auto at = [this](size_t i) -> uint16_t { return i < bytes.size() ? bytes[i] : 0; };
  // A field cut by the end of the message keeps its first byte: a lone 0x12 reads as 0x1200.
  return static_cast<uint16_t>(at(offset) << 8 | at(offset + 1));
}

std::vector<uint8_t> CommandRequest::Bytes(size_t offset, size_t count) const {
  // Must come before the subtraction below, which would wrap around for an offset past the end.
  if (offset >= bytes.size()) return {};
  const size_t n = std::min(count, bytes.size() - offset);
  return {bytes.begin() + static_cast<std::ptrdiff_t>(offset),
          bytes.begin() + static_cast<std::ptrdiff_t>(offset + n)};
}

CommandReply& CommandReply::Be32(uint32_t value) {
  Be16(static_cast<uint16_t>(value >> 16));
  return Be16(static_cast<uint16_t>(value));
}

CommandReply& CommandReply::Be16(uint16_t value) {
  payload.push_back(static_cast<uint8_t>(value >> 8));
  payload.push_back(static_cast<uint8_t>(value));
  return *this;
}

CommandReply& CommandReply::Append(std::span<const uint8_t> bytes) {
  payload.insert(payload.end(), bytes.begin(), bytes.end());
  return *this;
}

CommandReply& CommandReply::Text(const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i)
    payload.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
  return *this;
}

CommandReply& CommandReply::BytesAt(size_t messageOffset, std::span<const uint8_t> bytes) {
  const size_t at = messageOffset - layout::kPayload;
  // The payload only grows here, so fields may be written in any order without cutting off later
  // ones.
  if (payload.size() < at + bytes.size()) payload.resize(at + bytes.size());
  std::copy(bytes.begin(), bytes.end(), payload.begin() + static_cast<std::ptrdiff_t>(at));
  return *this;
}

CommandReply& CommandReply::Be32At(size_t messageOffset, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return BytesAt(messageOffset, bytes);
}

CommandReply& CommandReply::TextAt(size_t messageOffset, const std::string& text, size_t width) {
  std::vector<uint8_t> field(width, 0);
  std::copy_n(text.begin(), std::min(text.size(), width), field.begin());
  return BytesAt(messageOffset, field);
}

// The pointer refers to the stored handler itself; it survives the adding of other codes but not
// the removal of this one.
const CommandHandler* CommandTable::Find(uint16_t code) const {
  auto it = handlers_.find(code);
  return it == handlers_.end() ? nullptr : &it->second;
}

}  // namespace kavlo::emu
