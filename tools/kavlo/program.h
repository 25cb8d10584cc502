// The program's command line: the global options, every command, and the help around them.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "help_text.h"
#include "session.h"

namespace kavlo::cli {

// The global options as given, before their checks (ParseGlobalOptions).
struct ProgramArguments {
  GlobalOptions options;
  std::vector<std::string> comBindings;  // --com N=PATH
  std::string baud;                      // --baud RATE
  std::string timeout;                   // --timeout SECONDS (CheckTimeoutOption)
};

// Defines the program on `app`: its global options (accepted before the command and after
// it), every command into `commands`, the help (ArrangeHelp) and --version from `build`.
void DefineProgram(CLI::App& app, ProgramArguments& arguments, CommandSet& commands,
                   const BuildInfo& build);

// Checks the global options once the command line is parsed: the --com bindings (each COM port
// bound once), the --baud number, and that --emulated, --port and --com do not both name the
// port. kExitOk, or kExitUsage after the refusal was reported.
int CheckGlobalOptions(ProgramArguments& arguments);

}  // namespace kavlo::cli
