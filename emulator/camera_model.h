// The emulated camera's model: one plain-data struct per group of commands, aggregated here.
// A new group adds its struct in its own header and one member line below.
#pragma once

#include <cstdint>

#include "emulator/basic_model.h"
#include "emulator/feature_model.h"
#include "emulator/file_system.h"
#include "emulator/identity_model.h"
#include "emulator/scripts_model.h"
#include "emulator/settings_model.h"
#include "emulator/transfer_model.h"

namespace kavlo::emu {

struct CameraModel {
  BasicModel basic;
  IdentityModel identity;
  SettingsModel settings;
  ScriptsModel scripts;
  FeatureModel features;
  FileSystemModel files;
  TransferModel transfer;

  // Status the camera answers to a command it does not know.
  uint16_t unknownCommandStatus = 1;
  // Status of the answer to the opening command of the link.
  uint16_t openingStatus = 0;
};

}  // namespace kavlo::emu
