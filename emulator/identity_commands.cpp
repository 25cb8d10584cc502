// The camera side of command 5: the host tells the camera who it is (a packed tag list) and the
// camera answers with its verdict.
#include "emulator/camera_model.h"
#include "emulator/camera_protocol.h"
#include "emulator/command_table.h"
#include "emulator/identity_model.h"

namespace kavlo::emu {
namespace {

CommandReply IdentityVerdict(const CommandRequest&, CameraModel& model) {
  const IdentityModel& identity = model.identity;
  if (identity.answerStatus != 0) return CommandReply::Status(identity.answerStatus);
  using Verdict = layout::IdentityVerdict;
  CommandReply reply;
  reply.Be32At(Verdict::kCrst, static_cast<uint32_t>(identity.crst));
  return reply.TextAt(Verdict::kText, identity.crstText, Verdict::kTextSize);
}

}  // namespace

void InstallIdentityCommands(CommandTable& table) {
  table.Add(command::kHostIdentity, IdentityVerdict);
}

}  // namespace kavlo::emu
