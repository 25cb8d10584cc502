// The camera side of running an application (177) and of reading a file's script name (182).
#include <algorithm>
#include <string>

#include "emulator/camera_model.h"
#include "emulator/command_table.h"
#include "emulator/scripts_model.h"

namespace kavlo::emu {
namespace {

// The 16-byte file name field at `offset`, up to its first zero byte.
std::string FileNameAt(const CommandRequest& request, size_t offset) {
  const std::vector<uint8_t> field = request.Bytes(offset, 16);
  const auto end = std::find(field.begin(), field.end(), uint8_t{0});
  return std::string(field.begin(), end);
}

CommandReply RunApp(const CommandRequest& request, CameraModel& model) {
  model.scripts.appsRun.push_back(FileNameAt(request, 12));
  return CommandReply::Status(model.scripts.runAppStatus);
}

// Answer: a zero word at 12, the name from 16 in at least 32 bytes (a longer name goes out whole,
// without a zero byte).
CommandReply ScriptName(const CommandRequest& request, CameraModel& model) {
  const ScriptsModel& scripts = model.scripts;
  const auto found = scripts.scriptNames.find(FileNameAt(request, 16));
  if (found == scripts.scriptNames.end()) return CommandReply::Status(scripts.unknownFileStatus);
  return CommandReply{}.Be32(0).Text(found->second, std::max<size_t>(32, found->second.size()));
}

}  // namespace

void InstallScriptCommands(CommandTable& table) {
  table.Add(0xB1, RunApp);
  table.Add(0xB6, ScriptName);
}

}  // namespace kavlo::emu
