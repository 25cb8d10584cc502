// The emulated camera's applications and scripts (commands 177 and 182).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kavlo::emu {

class CommandTable;

struct ScriptsModel {
  // Status of every command 177; the file names the camera was asked to run, in order.
  uint16_t runAppStatus = 0;
  std::vector<std::string> appsRun;
  // Script name by file name (sent in 32 bytes, cut or zero-padded); an unknown file is
  // answered with unknownFileStatus.
  std::map<std::string, std::string> scriptNames;
  uint16_t unknownFileStatus = 4;
};

// Command 177 (run an application) and 182 (script name of a file).
void InstallScriptCommands(CommandTable& table);

}  // namespace kavlo::emu
