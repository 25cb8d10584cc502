/*
 * Supplies the wording of the command line's help and version output. One table maps each command
 * name to a help group and its example lines; CommandExamples looks examples up in it, and
 * ArrangeHelp writes groups and footers into the CLI11 commands. ArrangeHelp works on commands
 * that already exist, so it has to run after they are registered.
 */
#include "help_text.h"

#include <map>
#include <utility>

#include "kavlo/version.h"

namespace kavlo::cli {

namespace {

// One table row. An empty group hides the command from the help listing, and each example is a
// complete command line.
struct CommandHelp {
  const char* group;
  std::vector<std::string> examples;
};

// Commands are gathered under a heading by the exact text of their group, so the rows share these
// constants; a different spelling would open a second heading.
constexpr const char* kFiles = "Pictures and files on the camera";
constexpr const char* kCamera = "The camera";
constexpr const char* kSettings = "Settings (features)";
constexpr const char* kDeveloper = "For developers";
constexpr const char* kTrying = "Trying it out";

// Built on the first call and kept until the program ends, so references into it stay valid. The
// key must equal the command's registered name; a command without a row still works but gets
// neither examples nor a group of its own.
const std::map<std::string, CommandHelp>& Table() {
  static const std::map<std::string, CommandHelp> table = {
      {"ls", {kFiles, {"kavlo ls", "kavlo ls 1:DCIM", "kavlo ls -l '1:DCIM/*.JPG'"}}},
      {"info", {kFiles, {"kavlo info 1:DCIM/PIC00001.JPG"}}},
      {"get",
       {kFiles,
        {"kavlo get 1:DCIM/PIC00001.JPG", "kavlo get DCIM/PIC00001.JPG --type thum -o thumb.bmp"}}},
      {"get-all",
       {kFiles,
        {"kavlo get-all -o pictures --skip-existing", "kavlo get-all --dry-run -o pictures"}}},
      {"put",
       {kFiles,
        {"kavlo put photo.jpg 1:DCIM/PHOTO.JPG",
         "kavlo put --overwrite photo.jpg 1:DCIM/PHOTO.JPG"}}},
      {"cleanup", {kFiles, {"kavlo cleanup", "kavlo cleanup --dry-run"}}},
      {"contact-sheet", {kFiles, {"kavlo contact-sheet -o sheet.png"}}},
      {"rm",
       {kFiles, {"kavlo rm 1:DCIM/PIC00001.JPG", "kavlo rm --recursive --dry-run 1:DCIM/TRIP/"}}},
      {"mkdir", {kFiles, {"kavlo mkdir 1:DCIM/TRIP/"}}},
      {"group", {kFiles, {"kavlo group HOLIDAY 1:DCIM/PIC00001.JPG 1:DCIM/PIC00002.JPG"}}},
      {"tag", {kFiles, {"kavlo tag 1:DCIM/PIC00001.JPG", "kavlo tag 1:DCIM/PIC00001.JPG imwd"}}},
      {"tag-set", {kFiles, {"kavlo tag-set 1:DCIM/PIC00001.JPG ownr Ann --type text"}}},
      {"detect", {kCamera, {"kavlo detect"}}},
      {"ports", {kCamera, {"kavlo ports"}}},
      // Not a camera command: no group keeps it out of --help and of the completion itself.
      {"completion", {"", {"kavlo completion bash"}}},
      {"summary", {kCamera, {"kavlo summary", "kavlo --port /dev/ttyUSB0 summary"}}},
      {"identity", {kCamera, {"kavlo identity"}}},
      {"status", {kCamera, {"kavlo status"}}},
      {"error", {kCamera, {"kavlo error"}}},
      {"capture", {kCamera, {"kavlo capture", "kavlo capture tlap 10,60,1"}}},
      {"capture-stop", {kCamera, {"kavlo capture-stop"}}},
      {"clock", {kCamera, {"kavlo clock", "kavlo clock --set now"}}},
      {"power", {kCamera, {"kavlo power"}}},
      {"s1", {kCamera, {"kavlo s1", "kavlo s1 --set 1"}}},
      {"run", {kCamera, {"kavlo run HELLO.CSM"}}},
      {"script", {kCamera, {"kavlo script HELLO.CSM"}}},
      {"features", {kSettings, {"kavlo features"}}},
      {"feature", {kSettings, {"kavlo feature flsh"}}},
      {"feature-set",
       {kSettings, {"kavlo feature-set flsh 1", "kavlo feature-set ownr Ann --type text"}}},
      {"feature-default", {kSettings, {"kavlo feature-default flsh"}}},
      {"feature-set-default", {kSettings, {"kavlo feature-set-default flsh 0"}}},
      {"feature-restore", {kSettings, {"kavlo feature-restore flsh", "kavlo feature-restore all"}}},
      {"caps", {kSettings, {"kavlo caps flsh"}}},
      {"pram-read", {kDeveloper, {"kavlo pram-read 0 16", "kavlo pram-read 0 512 -o memory.bin"}}},
      {"pram-write",
       {kDeveloper, {"kavlo pram-write 16 0a0b0c", "kavlo pram-write 0 @memory.bin"}}},
      {"raw", {kDeveloper, {"kavlo raw '00000008 01000000 0003 0000'"}}},
      {"register", {kDeveloper, {"kavlo register --registry kavlo.reg"}}},
      {"unregister", {kDeveloper, {"kavlo unregister --registry kavlo.reg"}}},
      {"demo", {kTrying, {"kavlo --emulated demo -o demo-output"}}},
      {"emulate",
       {kTrying,
        {"kavlo emulate --no-pacing", "kavlo emulate --state camera.json --fault busy=2"}}},
  };
  return table;
}

// Both headings contain the word "Example", which ArrangeHelp searches for to see that a footer
// already has its examples.
std::string ExamplesFooter(const std::vector<std::string>& examples) {
  std::string text = examples.size() == 1 ? "Example:" : "Examples:";
  for (const std::string& e : examples) text += "\n  " + e;
  return text;
}

}  // namespace

std::string VersionText(const BuildInfo& build) {
  std::string text = "kavlo " + (build.version.empty() ? std::string("(unknown)") : build.version);
  text += "\nlibkavlo " + std::string(LibraryVersion());
  std::string parts;
  // An empty commit becomes an empty part instead of a lone "commit ", and empty parts are
  // skipped. Commit abc, type Release and no compiler give "build: commit abc, Release"; with all
  // three empty the line says unknown.
  for (const std::string& part : {build.commit.empty() ? std::string() : "commit " + build.commit,
                                  build.type, build.compiler}) {
    if (part.empty()) continue;
    parts += (parts.empty() ? "" : ", ") + part;
  }
  text += "\nbuild: " + (parts.empty() ? std::string("unknown") : parts);
  return text;
}

// An unknown command gets a shared empty list, so the caller can loop over the result without a
// check and may keep the reference.
const std::vector<std::string>& CommandExamples(const std::string& command) {
  static const std::vector<std::string> none;
  const auto& table = Table();
  const auto it = table.find(command);
  return it == table.end() ? none : it->second.examples;
}

void ArrangeHelp(CLI::App& app) {
  // The empty filter makes CLI11 return all subcommands; the call without an argument would return
  // only those parsed on the command line.
  for (CLI::App* command : app.get_subcommands({})) {
    const auto it = Table().find(command->get_name());
    command->group(it != Table().end() ? it->second.group : "Other commands");
    const std::string own = command->get_footer();
    // The group is set before this test, so it applies even where the footer is left alone.
    // Skipping footers with examples also keeps a second call from adding them twice.
    if (own.find("Example") != std::string::npos || it == Table().end()) continue;
    const std::string examples = ExamplesFooter(it->second.examples) +
                                 "\n\nThe global options (kavlo --help) may follow the command.";
    // The command's own footer is kept, after the examples and a blank line.
    command->footer(own.empty() ? examples : examples + "\n\n" + own);
  }
  // CLI11 copies a parent's footer into a subcommand when that is created, so setting it here,
  // with the commands already made, keeps this text out of their help.
  app.footer(
      "A camera path is the drive, a colon and the path: 1:DCIM/PIC00001.JPG, 1:DCIM/ for a\n"
      "folder; without a drive it means drive 1 on a camera with a single drive.\n"
      "The options above may also follow the command: kavlo ls --port /dev/ttyUSB0.\n"
      "Exit status: 0 success, 1 the camera or a local file failed, 2 bad usage.\n"
      "Run 'kavlo COMMAND --help' for the options of a command and an example.");
}

}  // namespace kavlo::cli
