// The camera side of commands 1 (identity list), 3 (state words), 68 (extra words), 112 (clock)
// and 120 (last error).
#include "emulator/basic_model.h"
#include "emulator/camera_model.h"
#include "emulator/command_table.h"

namespace kavlo::emu {

namespace {

uint8_t Bcd(unsigned v) {
  return static_cast<uint8_t>((v / 10 % 10) << 4 | v % 10);
}

CommandReply IdentityList(const CommandRequest&, CameraModel& model) {
  const BasicModel& basic = model.basic;
  CommandReply reply;
  reply.Be32(basic.identityCountOverride.value_or(static_cast<uint32_t>(basic.identity.size())));
  for (const TagItemData& item : basic.identity) {
    reply.Be32(item.name).Be32(item.type);
    reply.Append(item.value);
  }
  return reply;
}

CommandReply StateWords(const CommandRequest&, CameraModel& model) {
  CommandReply reply;
  for (uint32_t w : model.basic.stateWords) reply.Be32(w);
  return reply;
}

CommandReply ExtraWords(const CommandRequest&, CameraModel& model) {
  CommandReply reply;
  for (uint32_t w : model.basic.extraWords) reply.Be32(w);
  return reply;
}

CommandReply Clock(const CommandRequest&, CameraModel& model) {
  CommandReply reply;
  reply.Be32(model.basic.clock.DateWord()).Be32(model.basic.clock.TimeWord());
  return reply;
}

CommandReply LastError(const CommandRequest&, CameraModel& model) {
  CommandReply reply;
  if (!model.basic.error) return reply.Be32(0);
  const CameraError& error = *model.basic.error;
  reply.Be32(error.time.DateWord()).Be32(error.time.TimeWord()).Be32(error.code);
  return reply.Text(error.text, 64);
}

}  // namespace

TagItemData TagItemData::Integer(uint32_t name, uint32_t v, uint32_t type) {
  TagItemData item{name, type, {}};
  for (int i = 0; i < 4; ++i) item.value[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  return item;
}

TagItemData TagItemData::Text(uint32_t name, const std::string& text) {
  TagItemData item{name, TAG_TEXT, {}};
  for (size_t i = 0; i < text.size() && i < item.value.size(); ++i)
    item.value[i] = static_cast<uint8_t>(text[i]);
  return item;
}

TagItemData TagItemData::Block16(uint32_t name, const std::array<uint8_t, 16>& block) {
  TagItemData item{name, TAG_BLOCK16, {}};
  for (size_t i = 0; i < block.size(); ++i) item.value[i] = block[i];
  return item;
}

uint32_t CameraDateTime::DateWord() const {
  return uint32_t{Bcd(month)} << 16 | uint32_t{Bcd(day)} << 8 | Bcd(year % 100u);
}

uint32_t CameraDateTime::TimeWord() const {
  return uint32_t{Bcd(hour)} << 16 | uint32_t{Bcd(minute)} << 8 | Bcd(second);
}

void InstallBasicCommands(CommandTable& table) {
  table.Add(0x01, IdentityList);
  table.Add(0x03, StateWords);
  table.Add(0x44, ExtraWords);
  table.Add(0x70, Clock);
  table.Add(0x78, LastError);
}

}  // namespace kavlo::emu
