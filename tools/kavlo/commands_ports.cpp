// ports: the serial ports a camera may be on, in the order the search tries them, and what the
// system says of each.
#include <cstdio>

#include "commands.h"
#include "link_settings.h"
#include "port_report.h"
#include "port_search.h"

namespace kavlo::cli {
namespace {

using nlohmann::json;

struct PortsOptions {
  // When set, ListPorts leaves the control alone: it sets no rate, makes no connect and only opens
  // and closes each candidate.
  bool noProbe = false;
};

// Each candidate opened and closed, or (with the probe) connected to and let go again.
int ListPorts(Session& session, const PortsOptions& options) {
  LinkSettings settings;
  // Settings come first because they decide the search kind, a fixed port and the bit rate. A
  // failure here has its own exit status, which is passed on before any port is touched.
  if (int status =
          ResolveLinkSettings(session.Options(), SettingsEnvironment::FromProcess(), settings);
      status != kExitOk)
    return status;
  // The bindings are made before the candidates are gathered or opened. The first pair that cannot
  // be bound ends the command as a usage error.
  for (const auto& [number, path] : session.Options().bindings) {
    if (!BindPortPath(number, path))
      return UsageError("--com: cannot bind COM" + std::to_string(number));
  }
  const std::string root = SearchRoot();
  std::vector<PortCandidate> candidates =
      settings.comSearch ? ComPortCandidates() : FindSerialPorts(root);
  // An empty port means that none was fixed, and the candidates then keep the order in which they
  // were found.
  if (!settings.port.empty())
    candidates = WithFixedPortFirst(std::move(candidates), settings.port, settings.portFrom);

  CKavloCtrl& ctrl = session.Ctrl();
  // The rate must be set before the first TryPort, since that is where connecting begins. A baud
  // of 0 means no rate was chosen, so the control keeps its own.
  if (!options.noProbe && settings.baud != 0) {
    FeatureValueRecord rate{};
    rate.featureCode = FourCC("baud");
    rate.valueType = TAG_INTEGER;
    rate.value.integer = LONG(settings.baud);
    if (LONG r = ctrl.SetFeature(&rate); r != 0)
      return session.Failed(r, "setting the bit rate (" + settings.baudFrom + ")");
  }
  std::vector<PortCheck> checks;
  for (const PortCandidate& candidate : candidates) {
    if (options.noProbe) {
      checks.push_back(OpenOnly(candidate));
      continue;
    }
    PortCheck check;
    const LONG result = TryPort(ctrl, candidate, check);
    // This runs before the result is looked at, so the port is let go on the error return below as
    // well, and the next candidate starts with the control disconnected.
    ctrl.Connect(FALSE);  // closes the port again
    // RESULT_NO_CAMERA is an ordinary finding about a port and stays in the list. Another nonzero
    // result ends the command: if the second of three candidates gives one, the third is not tried
    // and the first one's check is not printed.
    if (result != 0 && result != RESULT_NO_CAMERA)
      return session.Failed(result, "trying " + candidate.Name());
    checks.push_back(std::move(check));
  }

  const std::vector<std::string> steps = NextSteps(checks, false);
  if (session.Json()) {
    json ports = json::array();
    for (const PortCheck& check : checks) ports.push_back(PortCheckJson(check, !options.noProbe));
    return session.Done({{"ports", std::move(ports)}, {"nextSteps", steps}});
  }
  // Finding no port is an answer and not a failure: the next steps are still printed and the
  // status is kExitOk.
  if (checks.empty()) {
    std::printf("No serial port was found (looked for %s).\n",
                ForTerminal(SearchedGroups(root)).c_str());
  } else {
    std::printf("Serial ports in the order kavlo tries them%s:\n",
                options.noProbe ? " (opened and closed only)" : "");
    for (const std::string& line : PortListLines(checks))
      std::printf("  %s\n", ForTerminal(line).c_str());
  }
  if (!settings.port.empty()) {
    std::printf("Commands use %s (from %s) and do not search.\n",
                ForTerminal(settings.port).c_str(), ForTerminal(settings.portFrom).c_str());
  }
  for (const std::string& step : steps) std::printf("Next: %s\n", ForTerminal(step).c_str());
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace

void RegisterPortsCommand(CommandSet& set) {
  // The options are shared: the flag below writes into them while the command line is parsed, and
  // the planner and its plan hold them after this function has returned.
  auto options = Options<PortsOptions>();
  CLI::App* ports = AddPlannedCommand(
      set, "ports",
      "list the serial ports a camera may be on, in search order, and whether a camera answers",
      [options](Session& session) -> CommandPlan {
        // Refused while planning, so ListPorts never runs and no real port is opened for an
        // emulated camera.
        if (session.Options().emulated)
          return Refused(
              UsageError("ports lists this computer's serial ports: leave out --emulated"));
        return {[options](Session& s) { return ListPorts(s, *options); }};
      },
      false);
  ports->add_flag("--no-probe", options->noProbe,
                  "only open and close each port: send nothing (no camera is looked for)");
  ports->footer(
      "Each port that opens is sent the camera's wake-up, as a connect does, to see whether a "
      "camera answers; --no-probe only opens and closes it.\n"
      "States: a camera answered, opened but no camera answered, present (free), busy (in use "
      "by another program), permission denied (with the group to join), absent (no such device "
      "or no hardware), not a serial device.\n"
      "Example: kavlo ports");
}

}  // namespace kavlo::cli
