// kavlo: drives the camera from the command line.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "parse_values.h"

namespace {

// Options that every command shares.
struct GlobalOptions {
  std::string port;                     // --port PATH: bound to COM1 and used as the fixed port
  std::map<int, std::string> bindings;  // --com N=PATH
  int64_t baud = 0;                     // --baud RATE (0: the control's default)
  bool emulated = false;
  bool json = false;
  bool quiet = false;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Drives the camera over its serial line.", "kavlo"};
  app.set_version_flag("--version", KAVLO_VERSION);
  GlobalOptions options;
  std::vector<std::string> comBindings;
  std::string baud;
  app.add_option("--port", options.port, "bind COM1 to PATH and use it as the fixed port")
      ->type_name("PATH");
  app.add_option("--com", comBindings, "bind COM N to PATH; the port search uses bound ports")
      ->type_name("N=PATH");
  app.add_option("--baud", baud, "bit rate to ask the camera for")->type_name("RATE");
  app.add_flag("--emulated", options.emulated, "use the built-in emulated camera");
  app.add_flag("--json", options.json, "print one JSON object on standard output");
  app.add_flag("--quiet", options.quiet, "show no progress");
  CLI11_PARSE(app, argc, argv);

  std::string error;
  for (const std::string& binding : comBindings) {
    int port;
    std::string path;
    if (!kavlo::cli::ParsePortBinding(binding, port, path, error)) {
      std::fprintf(stderr, "kavlo: --com: %s\n", error.c_str());
      return 2;
    }
    options.bindings[port] = path;
  }
  if (!baud.empty() && !kavlo::cli::ParseInteger(baud, 1, INT32_MAX, options.baud, error)) {
    std::fprintf(stderr, "kavlo: --baud: %s\n", error.c_str());
    return 2;
  }
  std::fprintf(stderr, "kavlo: no command given (see --help)\n");
  return 2;
}
