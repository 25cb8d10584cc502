// kavlo: drives the camera from the command line.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "camera_paths.h"
#include "command_timeout.h"
#include "interruption.h"
#include "program.h"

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
  CLI::App app{"", "kavlo"};
  ProgramArguments arguments;
  CommandSet commands{app, {}, true};
  DefineProgram(app, arguments, commands,
                {KAVLO_VERSION, KAVLO_BUILD_COMMIT, KAVLO_BUILD_TYPE, KAVLO_COMPILER});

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
  if (int status = CheckEmptyValues(app); status != kExitOk) return status;
  if (int status = CheckGlobalOptions(arguments); status != kExitOk) return status;
  if (!commands.chosen) return UsageError("no command given (see kavlo --help)");
  uint64_t timeoutMs = 0;
  if (int status = CheckTimeoutOption(app, arguments.timeout, commands.connects, timeoutMs);
      status != kExitOk)
    return status;
  const CommandTimeout timer(timeoutMs, arguments.options.baud, arguments.timeout,
                             arguments.options.json);

  // The command's arguments are all checked before the session connects.
  Session session(arguments.options);
  const CommandPlan plan = commands.chosen(session);
  if (!plan.run) return plan.status == kExitOk ? kExitUsage : plan.status;
  if (commands.connects) {
    InstallStopHandlers();
    if (int status = session.Start(); status != kExitOk) return status;
    // A camera path without a drive means drive 1 only on a camera with a single drive.
    if (int status = CheckDrivelessPaths(session); status != kExitOk) return status;
  }
  const int status = plan.run(session);
  // A stop the command carried out (a cancelled transfer) ends the program with its status.
  return StopRequested() ? ReportStop() : status;
}
