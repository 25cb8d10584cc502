// The program's help as a person reads it: commands in groups, an example for each, and what
// --version says of the program, the library and the build.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace kavlo::cli {

// What the build knows of itself; empty fields are unknown.
struct BuildInfo {
  std::string version;   // the program's version
  std::string commit;    // the source's git commit when the build was configured
  std::string type;      // the build type (Release, RelWithDebInfo, ...)
  std::string compiler;  // the compiler and its version
};

// The text of kavlo --version: the program's version, the library's (kavlo::LibraryVersion)
// and the build, one line each.
std::string VersionText(const BuildInfo& build);

// The examples of `command` ("kavlo ls 1:DCIM", ...); empty for a command without any.
const std::vector<std::string>& CommandExamples(const std::string& command);

// Puts each command of `app` in its group for the help, gives each without an example of its
// own its examples (in its footer), and sets the program's own footer.
void ArrangeHelp(CLI::App& app);

}  // namespace kavlo::cli
