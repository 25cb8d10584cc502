// The camera side of command 5: the host tells the camera who it is (a packed tag list) and the
// camera answers with its verdict.
#include "emulator/camera_model.h"
#include "emulator/command_table.h"
#include "emulator/identity_model.h"

namespace kavlo::emu {
namespace {

CommandReply IdentityVerdict(const CommandRequest&, CameraModel& model) {
  const IdentityModel& identity = model.identity;
  if (identity.answerStatus != 0) return CommandReply::Status(identity.answerStatus);
  CommandReply reply;
  reply.Be32(static_cast<uint32_t>(identity.crst));
  return reply.Text(identity.crstText, 32);
}

}  // namespace

void InstallIdentityCommands(CommandTable& table) {
  table.Add(0x05, IdentityVerdict);
}

}  // namespace kavlo::emu
