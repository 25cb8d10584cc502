// kavlo: drives the camera from the command line.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "help_text.h"
#include "parse_values.h"
#include "session.h"
#include "terminal_progress.h"

// What the build says of itself (tools/kavlo/CMakeLists.txt); a build that does not say still
// builds.
#ifndef KAVLO_VERSION
#define KAVLO_VERSION ""
#endif
#ifndef KAVLO_BUILD_COMMIT
#define KAVLO_BUILD_COMMIT ""
#endif
#ifndef KAVLO_BUILD_TYPE
#define KAVLO_BUILD_TYPE ""
#endif
#if defined(__clang__)
#define KAVLO_COMPILER "clang " __clang_version__
#elif defined(__GNUC__)
#define KAVLO_COMPILER "GCC " __VERSION__
#else
#define KAVLO_COMPILER ""
#endif

using namespace kavlo::cli;

int main(int argc, char** argv) {
  CLI::App app{"Drives a still camera over its serial line (RS-232).", "kavlo"};
  app.set_version_flag("--version", VersionText({KAVLO_VERSION, KAVLO_BUILD_COMMIT,
                                                 KAVLO_BUILD_TYPE, KAVLO_COMPILER}));
  app.require_subcommand(1);
  // The global options are the program's: a command passes on those it does not know, so that
  // they may stand after the command as well as before it.
  app.fallthrough();
  GlobalOptions options;
  std::vector<std::string> comBindings;
  std::string baud;
  app.add_option("--port", options.port, "the camera's serial port, as in /dev/ttyUSB0 (COM1)")
      ->type_name("PATH");
  app.add_option("--com", comBindings, "bind COM N to PATH; the port search uses bound ports")
      ->type_name("N=PATH");
  app.add_option("--baud", baud, "bit rate to ask the camera for, as in 57600")->type_name("RATE");
  app.add_flag("--emulated", options.emulated,
               "use the built-in emulated camera (to try the program without one)");
  app.add_flag("--json", options.json, "print one JSON object on standard output, for programs");
  app.add_flag("--quiet", options.quiet, "show no progress");

  CommandSet commands{app, {}, true};
  RegisterFileCommands(commands);
  RegisterTransferCommands(commands);
  RegisterIdentityCommands(commands);
  RegisterFeatureCommands(commands);
  RegisterSettingsCommands(commands);
  RegisterScriptCommands(commands);
  RegisterDemoCommand(commands);
  RegisterServerCommands(commands);
  RegisterEmulateCommand(commands);
  ArrangeHelp(app);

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
    // A camera path without a drive means drive 1 only on a camera with a single drive.
    if (int status = CheckDrivelessPaths(session); status != kExitOk) return status;
  }
  return plan.run(session);
}
