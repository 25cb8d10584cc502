/*
 * Sets up the command line and checks the global options that the parser cannot judge alone.
 * DefineProgram ties the options to the fields of ProgramArguments and registers the commands;
 * after parsing, CheckGlobalOptions turns the raw --com and --baud texts into values in
 * GlobalOptions and refuses combinations that contradict each other. The arguments object must
 * outlive the parse, because the parser writes into it by reference.
 */
#include "program.h"

#include "command_timeout.h"
#include "parse_values.h"

namespace kavlo::cli {

void DefineProgram(CLI::App& app, ProgramArguments& arguments, CommandSet& commands,
                   const BuildInfo& build) {
  app.description("Drives a still camera over its serial line (RS-232).");
  app.set_version_flag("--version", VersionText(build));
  // Exactly one command must be given; a line with options alone is refused by the parser.
  app.require_subcommand(1);
  // The global options are the program's: a command passes on those it does not know, so that
  // they may stand after the command as well as before it, with the same checks.
  app.fallthrough();
  GlobalOptions& options = arguments.options;
  EmptyValueHint(
      app.add_option("--port", options.port, "the camera's serial port, as in /dev/ttyUSB0 (COM1)")
          ->type_name("PATH"),
      "give the camera's port, as in /dev/ttyUSB0 (leave --port out to search for the camera)");
  // Bindings, like the bit rate below, are taken as plain text, so that CheckGlobalOptions can
  // word the refusal itself.
  app.add_option("--com", arguments.comBindings,
                 "bind COM N to PATH; the port search uses bound ports")
      ->type_name("N=PATH");
  app.add_option("--baud", arguments.baud, "bit rate to ask the camera for, as in 57600")
      ->type_name("RATE");
  app.add_flag("--emulated", options.emulated,
               "use the built-in emulated camera (to try the program without one)");
  app.add_flag("--json", options.json, "print one JSON object on standard output, for programs");
  app.add_flag("--quiet", options.quiet, "show no progress");
  AddTimeoutOption(app, arguments.timeout);

  RegisterFileCommands(commands);
  RegisterTransferCommands(commands);
  RegisterContactSheetCommand(commands);
  RegisterPortsCommand(commands);
  RegisterCompletionCommand(commands);
  RegisterIdentityCommands(commands);
  RegisterFeatureCommands(commands);
  RegisterSettingsCommands(commands);
  RegisterScriptCommands(commands);
  RegisterDemoCommand(commands);
  RegisterServerCommands(commands);
  RegisterEmulateCommand(commands);
  ArrangeHelp(app);
}

int CheckGlobalOptions(ProgramArguments& arguments) {
  GlobalOptions& options = arguments.options;
  std::string error;
  for (const std::string& binding : arguments.comBindings) {
    int port;
    std::string path;
    if (!ParsePortBinding(binding, port, path, error)) return UsageError("--com: " + error);
    // A second binding of the same number is refused even when the path is the same: "--com
    // 3=/dev/a --com 3=/dev/a" fails.
    if (const auto bound = options.bindings.find(port); bound != options.bindings.end())
      return UsageError("--com: COM" + std::to_string(port) + " is bound twice (to " +
                        bound->second + " and to " + path + "): give one");
    options.bindings[port] = path;
  }
  // Without --baud the text is empty and options.baud keeps its earlier value; otherwise the rate
  // must be from 1 to INT32_MAX.
  if (!arguments.baud.empty() && !ParseInteger(arguments.baud, 1, INT32_MAX, options.baud, error))
    return UsageError("--baud: " + error);
  // Checked before the --com conflict, so at most one of the two is set there and that message can
  // name the right option.
  if (options.emulated && !options.port.empty())
    return UsageError("--emulated and --port both name the camera's port: give one");
  // --com binds ports for the control's own search, which a fixed port leaves out.
  if (!options.bindings.empty() && (!options.port.empty() || options.emulated))
    return UsageError(std::string(options.emulated ? "--emulated" : "--port") +
                      " names the one port to use, --com the ports to search: give one of them");
  return kExitOk;
}

}  // namespace kavlo::cli
