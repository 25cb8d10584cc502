// The emulated camera on a pseudo-terminal: `kavlo emulate` (and, in background_camera.h, the
// camera behind --emulated).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "emulator/engine_faults.h"
#include "emulator/pty_front_end.h"

namespace kavlo::cli {

struct EmulatorSetup {
  std::string stateFile;            // --state FILE; empty: the default content
  std::vector<std::string> faults;  // --fault NAME[=N], in order
  std::string logFile;              // --log FILE; empty: no log
  bool overwrite = false;           // --overwrite: an existing log file may be emptied
  bool pacing = true;               // --no-pacing clears it
};

// Applies one --fault NAME[=N] to `faults`. False with `error` for an unknown name or a value
// that does not fit the fault.
bool ApplyFault(std::string_view argument, emu::EngineFaults& faults, std::string& error);
// The list of fault names with what each does, for --help.
std::string FaultHelp();

// Shapes the camera of `front`: its content (the state file, or the default camera) and its
// faults. False with `error` when the state file or a fault cannot be used.
bool ConfigureCamera(const EmulatorSetup& setup, emu::PtyFrontEnd& front, std::string& error);

// `kavlo emulate`: prints the slave's path on the first line of standard output, serves the
// camera until SIGINT or SIGTERM, and returns the exit status (2 for unusable options, --log and
// --state naming one file included; 1 when the pseudo-terminal cannot be made or the log cannot
// be written: an existing log file without `overwrite`, a symbolic link, a folder).
int RunEmulator(const EmulatorSetup& setup);

}  // namespace kavlo::cli
