// The camera side of the single settings: power (25, 26), S1 mode (29, 30), setting the clock
// (113) and the host parameter memory (128, 129).
#include <algorithm>

#include "emulator/camera_model.h"
#include "emulator/camera_protocol.h"
#include "emulator/command_table.h"
#include "emulator/settings_model.h"

namespace kavlo::emu {
namespace {

// The camera's own reading of a packed BCD byte.
uint8_t FromBcd(uint32_t byte) {
  // Each nibble holds one decimal digit, so 0x59 reads as 5 * 10 + 9 = 59.
  return static_cast<uint8_t>((byte >> 4 & 0xF) * 10 + (byte & 0xF));
}

CommandReply GetPower(const CommandRequest&, CameraModel& model) {
  return CommandReply{}.Be32At(layout::Value::kValue, model.settings.powerState);
}

CommandReply SetPower(const CommandRequest&, CameraModel& model) {
  // The command is only counted. powerState stays as it was, so GetPower goes on answering the
  // value held in the model.
  ++model.settings.powerCommands;
  return CommandReply::Status(0);
}

CommandReply GetS1Mode(const CommandRequest&, CameraModel& model) {
  return CommandReply{}.Be32At(layout::Value::kValue, model.settings.s1Mode);
}

CommandReply SetS1Mode(const CommandRequest& request, CameraModel& model) {
  // The word is kept as received, with no range check, and GetS1Mode sends the same word back.
  model.settings.s1Mode = request.Be32(layout::Value::kValue);
  return CommandReply::Status(0);
}

// Date word 00 MM DD YY at 12, time word 00 hh mm ss at 16; years 70-99 are 19xx.
CommandReply SetClock(const CommandRequest& request, CameraModel& model) {
  const uint32_t date = request.Be32(layout::ClockWords::kDate);
  const uint32_t time = request.Be32(layout::ClockWords::kTime);
  CameraDateTime& clock = model.basic.clock;
  // The year is decoded on its own because the century depends on it. A date word of 0x00123198
  // gives year 98, hence 1998, month 12 and day 31; a year byte of 0x05 gives 2005.
  const uint8_t year = FromBcd(date & 0xFF);
  clock.year = static_cast<uint16_t>(year < 70 ? 2000 + year : 1900 + year);
  clock.month = FromBcd(date >> 16 & 0xFF);
  clock.day = FromBcd(date >> 8 & 0xFF);
  clock.hour = FromBcd(time >> 16 & 0xFF);
  clock.minute = FromBcd(time >> 8 & 0xFF);
  clock.second = FromBcd(time & 0xFF);
  return CommandReply::Status(0);
}

// Answer: the offset at 12, the count at 16, the data from 20.
CommandReply ReadPram(const CommandRequest& request, CameraModel& model) {
  using Pram = layout::Pram;
  const SettingsModel& s = model.settings;
  const uint32_t offset = request.Be32(Pram::kOffset);
  // An offset equal to the size passes and leads to an answer without data. A larger one must stop
  // here, because the unsigned subtraction below would wrap.
  if (offset > s.pram.size()) return CommandReply::Status(s.pramRangeStatus);
  const size_t available = s.pram.size() - offset;
  // pramReadDelivers replaces the count asked for, and either one is then cut to what is left:
  // with 512 bytes, offset 500 and count 32 give 12.
  const size_t n =
      std::min<size_t>(s.pramReadDelivers.value_or(request.Be32(Pram::kCount)), available);
  CommandReply reply;
  reply.Be32At(Pram::kOffset, offset);
  reply.Be32At(Pram::kCount, s.pramCountField.value_or(static_cast<uint32_t>(n)));
  return reply.BytesAt(Pram::kData, std::span<const uint8_t>(s.pram.data() + offset, n));
}

// Answer: the offset at 12 and the count written at 16.
CommandReply WritePram(const CommandRequest& request, CameraModel& model) {
  using Pram = layout::Pram;
  SettingsModel& s = model.settings;
  const uint32_t offset = request.Be32(Pram::kOffset);
  if (offset > s.pram.size()) return CommandReply::Status(s.pramRangeStatus);
  const std::vector<uint8_t> data = request.Bytes(Pram::kData, request.Be32(Pram::kCount));
  // Bounded by the bytes taken from the request and by the room left, so the memory never grows: 8
  // bytes at offset 508 of 512 store 4.
  const size_t n = std::min(data.size(), s.pram.size() - offset);
  std::copy_n(data.begin(), n, s.pram.begin() + static_cast<std::ptrdiff_t>(offset));
  CommandReply reply;
  reply.Be32At(Pram::kOffset, offset);
  // Reports the number stored after the cut, unless pramCountField overrides it; the override
  // changes the answer alone.
  return reply.Be32At(Pram::kCount, s.pramCountField.value_or(static_cast<uint32_t>(n)));
}

}  // namespace

void InstallSettingsCommands(CommandTable& table) {
  table.Add(command::kGetPower, GetPower);
  table.Add(command::kSetPower, SetPower);
  table.Add(command::kGetS1Mode, GetS1Mode);
  table.Add(command::kSetS1Mode, SetS1Mode);
  table.Add(command::kSetClock, SetClock);
  table.Add(command::kReadPram, ReadPram);
  table.Add(command::kWritePram, WritePram);
}

}  // namespace kavlo::emu
