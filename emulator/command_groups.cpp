// The list of command groups the emulated camera answers: one line per group. A group's
// Install function is declared in command_table.h or in the group's own header.
#include "emulator/command_table.h"
#include "emulator/feature_model.h"
#include "emulator/file_system.h"
#include "emulator/identity_model.h"
#include "emulator/scripts_model.h"
#include "emulator/settings_model.h"
#include "emulator/transfer_model.h"

namespace kavlo::emu {

void InstallAllCommandGroups(CommandTable& table) {
  InstallBasicCommands(table);
  InstallIdentityCommands(table);
  InstallSettingsCommands(table);
  InstallScriptCommands(table);
  InstallFeatureCommands(table);
  InstallFileCommands(table);
  InstallTransferCommands(table);
}

}  // namespace kavlo::emu
