// get, get-all, put: downloads from the camera and uploads to it.
#include <unistd.h>

#include <memory>
#include <vector>

#include "bitmap_file.h"
#include "commands.h"
#include "name_format.h"
#include "parse_values.h"
#include "transfers.h"

namespace kavlo::cli {

using nlohmann::json;

namespace {

constexpr size_t kMaxUpload = size_t(1) << 30;

struct GetOptions {
  std::string path;
  std::string type = "file";
  std::string output;
  CLI::Option* outputOption = nullptr;
  bool overwrite = false;
};

struct GetAllCommandOptions {
  GetAllOptions run;
  std::string since;
  CLI::Option* sinceOption = nullptr;
  std::string name;
  CLI::Option* nameOption = nullptr;
};

struct PutOptions {
  std::string local;
  std::string path;
  std::string type = "file";
};

bool Given(const CLI::Option* option) {
  return option && option->count() > 0;
}

}  // namespace

void RegisterTransferCommands(CommandSet& set) {
  auto get = Options<GetOptions>();
  CLI::App* getCommand = AddPlannedCommand(
      set, "get", "download a file, or its audio, thumbnail or screennail", [get](Session& s) {
        const uint32_t type = DownloadType(get->type);
        if (type == 0)
          return Refused(UsageError("get --type: one of file, audo, thum, rthm, snal, rscn, bkst"));
        HostFileRef ref;
        std::string output = get->output, error;
        if (!ParseCameraPath(get->path, ref, error) ||
            !CheckCameraPath(ref, CameraPathUse::kFile, get->path, error))
          return Refused(UsageError("get: " + error));
        get->path = WithDefaultDrive(get->path);  // as the camera will read it
        if (output == kStandardOutput) {
          if (s.Json())
            return Refused(UsageError("get -o -: standard output carries the file, not --json"));
          if (::isatty(STDOUT_FILENO))
            return Refused(UsageError(
                "get -o -: standard output is a terminal; send it to a file or a program "
                "(kavlo get PATH -o - > FILE)"));
        }
        if (output.empty() && !DefaultOutputName(get->path, type, output, error))
          return Refused(s.LocalFailure(get->path + ": " + error));
        GetRequest request{
            get->path, type, output, get->overwrite,
            Given(get->outputOption) ? SpecialFiles::kWriteInPlace : SpecialFiles::kRefuse};
        if (int status = CheckGetDestination(s, request); status != kExitOk) return Refused(status);
        return CommandPlan{[request](Session& s) {
          json record;
          if (int status = DownloadToFile(s, request, record); status != kExitOk) return status;
          // A person is not told of a date there is none of; the JSON record keeps its key.
          if (!s.Json() && record["date"].is_null()) record.erase("date");
          if (request.output != kStandardOutput) return s.Done(record);
          s.Say("downloaded " + request.cameraPath + " (" +
                std::to_string(record.value("size", 0)) + " bytes) to standard output");
          return kExitOk;
        }};
      });
  getCommand->add_option("PATH", get->path, "camera path, as in 1:DCIM/PIC00001.JPG")->required();
  getCommand->add_option("--type", get->type,
                         "file (default), audo, thum (.bmp), rthm, snal (.bmp), rscn, bkst (.bmp)");
  get->outputOption = EmptyValueHint(
      getCommand
          ->add_option("-o,--output", get->output,
                       "local file (default: the camera's name); - for standard output")
          ->type_name("OUT"),
      "give a file name, or - for standard output");
  getCommand->add_flag("--overwrite", get->overwrite, "replace OUT if it exists");

  auto all = Options<GetAllCommandOptions>();
  CLI::App* getAll = AddPlannedCommand(
      set, "get-all",
      "download every file (or those PATTERN selects), mirroring the camera's folders",
      [all](Session& s) {
        GetAllOptions options = all->run;
        std::string error;
        if (options.folder == kStandardOutput)
          return Refused(
              UsageError("get-all -o: names a folder (get -o - writes one file to "
                         "standard output)"));
        if (Given(all->sinceOption)) {
          SinceDate since;
          if (!ParseSinceDate(all->since, since, error)) return Refused(UsageError(error));
          options.since = since;
        }
        if (Given(all->nameOption)) {
          NameFormat format;
          if (!ParseNameFormat(all->name, format, error))
            return Refused(UsageError("get-all --name: " + error));
          options.name = format;
        }
        for (const std::string& pattern : options.patterns)
          if (pattern.empty()) return Refused(UsageError("get-all: a PATTERN is empty"));
        if (int status = CheckGetAllDestination(s, options); status != kExitOk)
          return Refused(status);
        return CommandPlan{[options](Session& s) {
          RunReport report;
          if (int status = DownloadAll(s, options, report); status != kExitOk) return status;
          return ReportRun(s, report);
        }};
      });
  getAll
      ->add_option("PATTERN", all->run.patterns,
                   "only files whose path (1:DCIM/*.JPG), path without drive (DCIM/*.JPG) or name "
                   "(*.JPG) matches, in any case; a folder ending in / selects all below it")
      ->type_name("PATTERN");
  EmptyValueHint(getAll
                     ->add_option("-o,--output", all->run.folder,
                                  "local folder (default: the current one; made if missing)")
                     ->type_name("DIR"),
                 "give the folder to download into");
  getAll->add_flag("--skip-existing", all->run.skipExisting, "leave files that exist and go on");
  getAll->add_flag("--overwrite", all->run.overwrite, "replace files that exist");
  getAll->add_flag("--new", all->run.onlyNew,
                   "only files not downloaded yet: a local file of the same name, size and date "
                   "counts as downloaded");
  all->sinceOption =
      getAll
          ->add_option("--since", all->since,
                       "only files the camera dates on or after DATE (YYYY-MM-DD[THH:MM[:SS]])")
          ->type_name("DATE");
  all->nameOption = getAll
                        ->add_option("--name", all->name,
                                     std::string("name files by FORMAT, as in "
                                                 "%Y%m%d-%H%M%S-%f: ") +
                                         kNameFormatFields)
                        ->type_name("FORMAT");

  auto put = Options<PutOptions>();
  CLI::App* putCommand = AddPlannedCommand(
      set, "put", "upload a local file (or a .bmp as a picture with --type bkst)",
      [put](Session& s) {
        if (put->type != "file" && put->type != "bkst")
          return Refused(UsageError("put --type: file or bkst"));
        HostFileRef ref;
        std::vector<uint8_t> bytes, dib;
        std::string error;
        if (!ParseCameraPath(put->path, ref, error) ||
            !CheckCameraPath(ref, CameraPathUse::kFile, put->path, error))
          return Refused(UsageError("put: " + error));
        // The local file is read before connecting: a missing or unusable one costs no connect.
        if (!ReadLocalFile(put->local, kMaxUpload, bytes, error))
          return Refused(s.LocalFailure(error));
        const bool picture = put->type == "bkst";
        if (picture && !BmpFileToDib(bytes, dib, error))
          return Refused(s.LocalFailure(put->local + ": " + error));
        auto data = std::make_shared<const std::vector<uint8_t>>(std::move(picture ? dib : bytes));
        return CommandPlan{
            [ref, data, picture, local = put->local, path = put->path](Session& s) mutable {
              // An empty file still needs a block to hand over; its size 0 is what is sent.
              HGLOBAL block = GlobalAlloc(GHND, data->empty() ? 1 : data->size());
              if (!block) return s.LocalFailure("out of memory");
              if (auto* p = static_cast<uint8_t*>(GlobalLock(block))) {
                std::copy(data->begin(), data->end(), p);
                GlobalUnlock(block);
              }
              s.ExpectTransfer(data->size());
              const LONG r = s.Ctrl().SetData(LONG(FourCC(picture ? "bkst" : "file")), &ref, 0,
                                              block, LONG(data->size()));
              GlobalFree(block);
              if (r != 0) return s.Failed(r, "uploading " + local);
              return s.Done({{"path", path}, {"size", data->size()}});
            }};
      });
  putCommand->add_option("LOCAL", put->local, "the local file")->required();
  putCommand->add_option("PATH", put->path, "camera path to write, as in 1:DCIM/NEW.JPG")
      ->required();
  putCommand->add_option("--type", put->type, "file (default) or bkst (a .bmp, sent as JPEG)");
}

}  // namespace kavlo::cli
