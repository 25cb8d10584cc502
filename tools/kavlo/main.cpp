// kavlo: drives the camera from the command line.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "parse_values.h"
#include "session.h"
#include "terminal_progress.h"

using namespace kavlo::cli;

int main(int argc, char** argv) {
  CLI::App app{"Drives the camera over its serial line.", "kavlo"};
  app.set_version_flag("--version", KAVLO_VERSION);
  app.require_subcommand(1);
  app.footer(
      "Exit status: 0 success, 1 the camera or a local file failed, 2 bad usage.\n"
      "Run 'kavlo COMMAND --help' for the options of a command.");
  GlobalOptions options;
  std::vector<std::string> comBindings;
  std::string baud;
  app.add_option("--port", options.port, "bind COM1 to PATH and use it as the fixed port")
      ->type_name("PATH");
  app.add_option("--com", comBindings, "bind COM N to PATH; the port search uses bound ports")
      ->type_name("N=PATH");
  app.add_option("--baud", baud, "bit rate to ask the camera for")->type_name("RATE");
  app.add_flag("--emulated", options.emulated,
               "start the built-in emulated camera on a pseudo-terminal and use it");
  app.add_flag("--json", options.json, "print one JSON object on standard output");
  app.add_flag("--quiet", options.quiet, "show no progress");

  CommandSet commands{app, {}, true};
  RegisterIdentityCommands(commands);
  RegisterSettingsCommands(commands);
  RegisterScriptCommands(commands);
  RegisterFileCommands(commands);
  RegisterTransferCommands(commands);
  RegisterFeatureCommands(commands);
  RegisterDemoCommand(commands);
  RegisterServerCommands(commands);
  RegisterEmulateCommand(commands);
  RegisterCompletionCommand(commands);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // A word that names no command leaves the subcommand missing: say which word it was rather
    // than only that a command is required.
    const std::vector<std::string> extra = app.remaining();
    if (e.get_name() == "RequiredError" && app.get_subcommands().empty() && !extra.empty()) {
      return UsageError("\"" + extra.front() + "\" is not a command (see kavlo --help)");
    }
    std::fprintf(stderr, "kavlo: %s\n", e.what());
    if (e.get_name() == "RequiredError" && app.get_subcommands().empty())
      std::fprintf(stderr, "kavlo: no command given (see kavlo --help)\n");
    return kExitUsage;
  }

  std::string error;
  for (const std::string& binding : comBindings) {
    int port;
    std::string path;
    if (!ParsePortBinding(binding, port, path, error)) return UsageError("--com: " + error);
    options.bindings[port] = path;
  }
  if (!baud.empty() && !ParseInteger(baud, 1, INT32_MAX, options.baud, error))
    return UsageError("--baud: " + error);
  if (options.emulated && !options.port.empty())
    return UsageError("--emulated and --port both name the camera's port: give one");
  if (!commands.chosen) return UsageError("no command given (see kavlo --help)");

  // The command's arguments are all checked before the session connects.
  Session session(options);
  const CommandPlan plan = commands.chosen(session);
  if (!plan.run) return plan.status == kExitOk ? kExitUsage : plan.status;
  if (commands.connects) {
    InstallInterruptHandler();
    if (int status = session.Start(); status != kExitOk) return status;
  }
  return plan.run(session);
}
