// The camera side of running an application (177) and of reading a file's script name (182).
#include <algorithm>
#include <string>

#include "emulator/camera_model.h"
#include "emulator/camera_protocol.h"
#include "emulator/command_table.h"
#include "emulator/scripts_model.h"

namespace kavlo::emu {
namespace {

// The 16-byte file name field at `offset`, up to its first zero byte.
std::string FileNameAt(const CommandRequest& request, size_t offset) {
  const std::vector<uint8_t> field = request.Bytes(offset, layout::FileRef::kNameSize);
  const auto end = std::find(field.begin(), field.end(), uint8_t{0});
  return std::string(field.begin(), end);
}

CommandReply RunApp(const CommandRequest& request, CameraModel& model) {
  model.scripts.appsRun.push_back(FileNameAt(request, layout::RunAppRequest::kName));
  return CommandReply::Status(model.scripts.runAppStatus);
}

// Answer: a zero word at 12, the name from 16 in at least 32 bytes (a longer name goes out whole,
// without a zero byte).
CommandReply ScriptName(const CommandRequest& request, CameraModel& model) {
  using Answer = layout::ScriptNameAnswer;
  const ScriptsModel& scripts = model.scripts;
  const auto found =
      scripts.scriptNames.find(FileNameAt(request, layout::ScriptNameRequest::kName));
  if (found == scripts.scriptNames.end()) return CommandReply::Status(scripts.unknownFileStatus);
  const std::string& name = found->second;
  return CommandReply{}
      .Be32At(layout::kPayload, 0)
      .TextAt(Answer::kName, name, std::max<size_t>(Answer::kNameSize, name.size()));
}

}  // namespace

void InstallScriptCommands(CommandTable& table) {
  table.Add(command::kRunApp, RunApp);
  table.Add(command::kScriptName, ScriptName);
}

}  // namespace kavlo::emu
