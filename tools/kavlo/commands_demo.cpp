// demo: the main job. Shows the camera's identity, state and files, and downloads every file
// (and each picture's thumbnail as a bitmap) into a folder.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "json_records.h"
#include "transfers.h"

namespace kavlo::cli {

using nlohmann::json;

namespace {

struct DemoOptions {
  std::string folder = "kavlo-demo-output";
};

int RunDemo(Session& s, const DemoOptions& demo) {
  const bool text = !s.Json();
  // Every line for a person on stdout, the download lines included, so that they
  // stay in order when the output is piped.
  s.SayOnStdout();
  auto say = [text](const std::string& line) {
    if (text) std::printf("%s\n", ForTerminal(line).c_str()), std::fflush(stdout);
  };
  SpecificationRecord identity{};
  StatusRecord status{};
  ErrorRecord error{};
  say("Reading the camera's identity, state and last error...");
  if (LONG r = s.Ctrl().GetSpecification(&identity); r != 0)
    return s.Failed(r, "reading the identity");
  if (LONG r = s.Ctrl().GetStatus(&status); r != 0) return s.Failed(r, "reading the status");
  if (LONG r = s.Ctrl().GetError(&error); r != 0) return s.Failed(r, "reading the error");
  const json summary = {
      {"identity", ToJson(identity)}, {"status", ToJson(status)}, {"error", ToJson(error)}};
  say("Camera: " + FieldText(identity.vdid, sizeof identity.vdid) + " (" +
      FieldText(identity.ptid, sizeof identity.ptid) + "), serial " +
      std::to_string(identity.sern) + ", on COM" + std::to_string(s.Ctrl().ActualPort()));

  say("Listing the camera's files...");
  LONG count = 0;
  HostFileRef* list = nullptr;
  if (LONG r = s.Ctrl().GetFileList(nullptr, &count, &list); r != 0)
    return s.Failed(r, "listing the files");
  const json listing = FileRefListJson(list, count);
  CoTaskMemFree(list);
  // The whole-camera listing may name a folder twice: each is shown once.
  std::vector<std::string> shown;
  for (const json& entry : listing["entries"]) {
    const std::string path = entry["path"].get<std::string>();
    if (std::find(shown.begin(), shown.end(), path) != shown.end()) continue;
    shown.push_back(path);
    say("  " + path);
  }

  say("Downloading every file into " + demo.folder + "/ ...");
  GetAllOptions options;
  options.folder = demo.folder;
  options.overwrite = true;
  options.thumbnails = true;
  RunReport report;
  if (int st = DownloadAll(s, options, report); st != kExitOk) return st;
  // The download lines above named each file; with --quiet they were left out.
  say("Done: " + std::to_string(report.downloaded) + " files in " + demo.folder + "/");
  if (report.failed > 0 || !report.stopped.empty()) return ReportRun(s, report);
  if (!text)
    return s.Done({{"summary", summary},
                   {"listing", listing},
                   {"files", report.files},
                   {"output", demo.folder}});
  return kExitOk;
}

}  // namespace

void RegisterDemoCommand(CommandSet& set) {
  auto demo = Options<DemoOptions>();
  AddPlannedCommand(set, "demo",
                    "show the camera's summary and files and download everything into a folder "
                    "(files already there are replaced)",
                    [demo](Session& s) {
                      // A folder that cannot be made or written in (a file of that name, say) costs
                      // no connect.
                      GetAllOptions destination;
                      destination.folder = demo->folder;
                      if (int status = CheckGetAllDestination(s, destination); status != kExitOk)
                        return Refused(status);
                      return CommandPlan{[demo](Session& s) { return RunDemo(s, *demo); }};
                    })
      ->add_option("-o,--output", demo->folder,
                   "folder for the files (default ./kavlo-demo-output)")
      ->type_name("DIR");
}

}  // namespace kavlo::cli
