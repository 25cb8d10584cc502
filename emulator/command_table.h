// The emulated camera's command table: one handler per command code.
//
// Each group of camera commands lives in a file of its own (basic_commands.cpp, ...) with an
// Install...Commands(CommandTable&) function; InstallAllCommandGroups calls each of them once.
// A handler sees the complete command message and the camera model, and returns the status and
// the payload that follow the 12-byte response header; the engine frames and sends it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace kavlo::emu {

struct CameraModel;

// A complete command message as the camera received it, with bounded big-endian readers.
struct CommandRequest {
  uint16_t code = 0;
  std::span<const uint8_t> bytes;  // the whole message, header included

  // The big-endian field at message offset `offset`; 0 for bytes past the end of the message.
  uint32_t Be32(size_t offset) const;
  uint16_t Be16(size_t offset) const;
  // The bytes from `offset` on, at most `count` (fewer when the message ends first).
  std::vector<uint8_t> Bytes(size_t offset, size_t count) const;
};

// What the camera answers.
struct CommandReply {
  uint16_t status = 0;
  std::vector<uint8_t> payload;  // the bytes behind the 12-byte header
  // When set, these bytes are sent exactly as they stand instead of a framed reply (length
  // field and all): for answers that lie about themselves.
  std::optional<std::vector<uint8_t>> raw;

  static CommandReply Status(uint16_t status) { return CommandReply{status, {}, std::nullopt}; }

  // Appends a big-endian number, or bytes, to the payload.
  CommandReply& Be32(uint32_t value);
  CommandReply& Be16(uint16_t value);
  CommandReply& Append(std::span<const uint8_t> bytes);
  // Appends `text` cut or zero-padded to exactly `width` bytes.
  CommandReply& Text(const std::string& text, size_t width);

  // The same at a message offset (12 or more: the header comes first), the payload growing with
  // zero bytes as far as needed; a later field may overwrite an earlier one.
  CommandReply& Be32At(size_t messageOffset, uint32_t value);
  CommandReply& BytesAt(size_t messageOffset, std::span<const uint8_t> bytes);
  CommandReply& TextAt(size_t messageOffset, const std::string& text, size_t width);
};

using CommandHandler = std::function<CommandReply(const CommandRequest&, CameraModel&)>;

class CommandTable {
 public:
  // Installs `handler` for `code`; a later Add for the same code replaces the earlier one.
  void Add(uint16_t code, CommandHandler handler) { handlers_[code] = std::move(handler); }
  void Remove(uint16_t code) { handlers_.erase(code); }
  // The handler for `code`, or null when the camera does not know the command.
  const CommandHandler* Find(uint16_t code) const;

 private:
  std::unordered_map<uint16_t, CommandHandler> handlers_;
};

struct TagItemData;
// Writes `item` as item `index` of the tag list of `reply` (the count is the caller's).
void AppendTagItem(CommandReply& reply, size_t index, const TagItemData& item);

// Installs every group of camera commands (one line per group in command_groups.cpp).
void InstallAllCommandGroups(CommandTable& table);

// Commands 1 (identity list), 3 (state words), 68 (extra words), 112 (clock), 120 (error).
void InstallBasicCommands(CommandTable& table);

}  // namespace kavlo::emu
