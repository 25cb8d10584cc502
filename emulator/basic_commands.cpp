// The camera side of commands 1 (identity list), 3 (state words), 68 (extra words), 112 (clock)
// and 120 (last error).
#include "emulator/basic_model.h"
#include "emulator/camera_model.h"
#include "emulator/camera_protocol.h"
#include "emulator/command_table.h"

namespace kavlo::emu {

namespace {

// Packs the two lowest decimal digits into one byte, tens in the high nibble, so 59 becomes 0x59.
// Higher digits are dropped: 123 gives 0x23.
uint8_t Bcd(unsigned v) {
  return static_cast<uint8_t>((v / 10 % 10) << 4 | v % 10);
}

CommandReply IdentityList(const CommandRequest&, CameraModel& model) {
  const BasicModel& basic = model.basic;
  CommandReply reply;
  // An override changes only this number. The loop below still sends the true items, so an
  // override of 9 over the five default items announces four that never come.
  reply.Be32At(layout::TagList::kCount,
               basic.identityCountOverride.value_or(static_cast<uint32_t>(basic.identity.size())));
  for (size_t i = 0; i < basic.identity.size(); ++i) AppendTagItem(reply, i, basic.identity[i]);
  return reply;
}

CommandReply StateWords(const CommandRequest&, CameraModel& model) {
  using Words = layout::StateWords;
  const auto& words = model.basic.stateWords;
  CommandReply reply;
  reply.Be32At(Words::kWord0, words[0]).Be32At(Words::kWord1, words[1]);
  return reply.Be32At(Words::kWord2, words[2]);
}

CommandReply ExtraWords(const CommandRequest&, CameraModel& model) {
  using Words = layout::ExtraWords;
  const auto& words = model.basic.extraWords;
  CommandReply reply;
  return reply.Be32At(Words::kWord0, words[0]).Be32At(Words::kWord1, words[1]);
}

CommandReply Clock(const CommandRequest&, CameraModel& model) {
  CommandReply reply;
  reply.Be32At(layout::ClockWords::kDate, model.basic.clock.DateWord());
  return reply.Be32At(layout::ClockWords::kTime, model.basic.clock.TimeWord());
}

CommandReply LastError(const CommandRequest&, CameraModel& model) {
  using Error = layout::LastError;
  CommandReply reply;
  // The payload is then 4 bytes long, against 76 for a stored error, even one whose code is 0.
  if (!model.basic.error) return reply.Be32At(layout::kPayload, 0);  // no error: one zero word
  const CameraError& error = *model.basic.error;
  reply.Be32At(Error::kDate, error.time.DateWord()).Be32At(Error::kTime, error.time.TimeWord());
  reply.Be32At(Error::kCode, error.code);
  return reply.TextAt(Error::kText, error.text, Error::kTextSize);
}

}  // namespace

TagItemData TagItemData::Integer(uint32_t name, uint32_t v, uint32_t type) {
  TagItemData item{name, type, {}};
  // Shifts of 24, 16, 8 and 0 put the high byte first: 123456 (0x0001E240) is stored as 00 01 E2
  // 40.
  for (int i = 0; i < 4; ++i) item.value[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  return item;
}

TagItemData TagItemData::Text(uint32_t name, const std::string& text) {
  TagItemData item{name, kTagText, {}};
  // A text of 32 or more characters fills the whole value, leaving no terminating zero.
  for (size_t i = 0; i < text.size() && i < item.value.size(); ++i)
    item.value[i] = static_cast<uint8_t>(text[i]);
  return item;
}

TagItemData TagItemData::Block16(uint32_t name, const std::array<uint8_t, 16>& block) {
  TagItemData item{name, kTagBlock16, {}};
  for (size_t i = 0; i < block.size(); ++i) item.value[i] = block[i];
  return item;
}

uint32_t CameraDateTime::DateWord() const {
  // The century is lost: 3 February 2001 gives 0x00020301, the same word as that day in 1901.
  return uint32_t{Bcd(month)} << 16 | uint32_t{Bcd(day)} << 8 | Bcd(year % 100u);
}

uint32_t CameraDateTime::TimeWord() const {
  return uint32_t{Bcd(hour)} << 16 | uint32_t{Bcd(minute)} << 8 | Bcd(second);
}

void AppendTagItem(CommandReply& reply, size_t index, const TagItemData& item) {
  // Slots have a fixed size, so item 1 starts at message offset 56, with its type at 60 and its
  // value at 64.
  const size_t at = layout::TagList::kItems + layout::TagList::kItemSize * index;
  reply.Be32At(at + layout::TagList::kItemName, item.name);
  reply.Be32At(at + layout::TagList::kItemType, item.type);
  // All 32 value bytes are written even for an integer, which keeps the last slot at its full
  // length.
  reply.BytesAt(at + layout::TagList::kItemValue, item.value);
}

void InstallBasicCommands(CommandTable& table) {
  // The handlers keep no state of their own and read the model at each request, so a change to it
  // shows in the next answer.
  table.Add(command::kIdentityList, IdentityList);
  table.Add(command::kStateWords, StateWords);
  table.Add(command::kExtraWords, ExtraWords);
  table.Add(command::kClock, Clock);
  table.Add(command::kLastError, LastError);
}

}  // namespace kavlo::emu
