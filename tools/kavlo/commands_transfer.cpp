// get, get-all, put: downloads from the camera and uploads to it.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bitmap_file.h"
#include "camera_changes.h"
#include "commands.h"
#include "interruption.h"
#include "kavlo/results.h"
#include "name_format.h"
#include "parse_values.h"
#include "transfers.h"
#include "upload_journal.h"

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
  bool overwrite = false;
  bool dryRun = false;
};

// A checked upload, ready to send.
struct Upload {
  HostFileRef ref{};
  std::string path;   // as the camera reads it (with its drive)
  std::string local;  // the local file, as given
  std::shared_ptr<const std::vector<uint8_t>> data;
  bool picture = false;
  bool overwrite = false;
  bool dryRun = false;
};

// After a stop: makes sure nothing of the upload is left on the camera. The control erased what
// it had written when it noticed the cancel; a stop that came as the last part went out let the
// upload complete, and it is erased here. Whatever of that name is there after the erase is
// looked for and erased once more if it is still there (without --overwrite nothing of that name
// was there before, so it is the upload's; with it, the file it replaced is gone already).
// Returns the sentence that says what became of it; `gone` tells that the camera's listing no
// longer holds the name.
std::string EraseStoppedUpload(Session& s, const Upload& upload, LONG result, bool& gone) {
  if (result == 0) s.Ctrl().EraseFile(&upload.ref);
  bool left = false;
  LONG r = CameraFileExists(s.Ctrl(), upload.ref, left);
  if (r == 0 && left && s.Ctrl().EraseFile(&upload.ref) == 0)
    r = CameraFileExists(s.Ctrl(), upload.ref, left);
  gone = r == 0 && !left;
  if (gone && upload.overwrite) return "anything already sent was erased from the camera";
  if (gone) return "nothing of it is left on the camera";
  return "the part already sent may be left on the camera: kavlo cleanup erases it";
}

// Drops the upload's journal entry, once it is whole on the camera or erased.
void ForgetUpload(const std::string& journalId) {
  std::string error;
  if (!journalId.empty() && !JournalForget({journalId}, error))
    std::fprintf(stderr, "kavlo: %s\n", ForTerminal(error).c_str());
}

int RunUpload(Session& s, const Upload& upload) {
  const std::string sizeText = std::to_string(upload.data->size()) + " bytes";
  // An existing file is replaced only when asked: one listing of its folder tells.
  bool exists = false;
  if (!upload.overwrite || upload.dryRun) {
    if (LONG r = CameraFileExists(s.Ctrl(), upload.ref, exists); r != 0)
      return s.Failed(r, "looking for " + upload.path + " on the camera", Topic::kFile);
    if (exists && !upload.overwrite)
      return s.Failure("FILE_EXISTS",
                       upload.path + " is on the camera already (give --overwrite to replace it)",
                       {{"path", upload.path}, {"dryRun", upload.dryRun}});
  }
  if (upload.dryRun)
    return s.Done({{"path", upload.path},
                   {"size", upload.data->size()},
                   {"dryRun", true},
                   {"replaces", exists}},
                  "would upload " + upload.local + " (" + sizeText + ") to " + upload.path +
                      (exists ? ", replacing the file there" : "") + " (nothing was sent)");

  // An empty file still needs a block to hand over; its size 0 is what is sent.
  HGLOBAL block = GlobalAlloc(GHND, upload.data->empty() ? 1 : upload.data->size());
  if (!block) return s.LocalFailure("out of memory");
  if (auto* p = static_cast<uint8_t*>(GlobalLock(block))) {
    std::copy(upload.data->begin(), upload.data->end(), p);
    GlobalUnlock(block);
  }
  // A stop cancels the upload through the progress window, and the erase of what was sent
  // is seen through before the program ends.
  DeferStops defer;
  // Named in the journal before the first write: should the program be killed or the camera be
  // lost part way, the next run says a partial file may be there and kavlo cleanup removes it.
  // The built-in emulated camera ends with the program and keeps nothing.
  std::string journalId;
  if (!s.Options().emulated) {
    std::string error;
    journalId = JournalUploadStart(upload.path, s.Options().port, upload.data->size(),
                                   upload.overwrite, error);
    if (journalId.empty())
      std::fprintf(stderr,
                   "kavlo: %s (an upload cut short now could not be found again by kavlo "
                   "cleanup)\n",
                   ForTerminal(error).c_str());
  }
  s.ExpectTransfer(upload.data->size());
  const LONG r = s.Ctrl().SetData(LONG(FourCC(upload.picture ? "bkst" : "file")), &upload.ref, 0,
                                  block, LONG(upload.data->size()));
  GlobalFree(block);
  if (StopRequested() && (r == 0 || r == RESULT_CANCELLED)) {
    bool gone = false;
    const std::string what = EraseStoppedUpload(s, upload, r, gone);
    if (gone) ForgetUpload(journalId);
    return s.Failed(RESULT_CANCELLED, "uploading " + upload.local, Topic::kFile,
                    "cancelled: " + what, {{"path", upload.path}});
  }
  if (r != 0) {
    const int status = s.Failed(r, "uploading " + upload.local, Topic::kFile);
    std::fprintf(stderr,
                 "kavlo: the part of %s already sent may be left on the camera: kavlo cleanup "
                 "erases it\n",
                 ForTerminal(upload.path).c_str());
    return status;
  }
  ForgetUpload(journalId);
  return s.Done({{"path", upload.path}, {"size", upload.data->size()}, {"dryRun", false}},
                "uploaded " + upload.local + " (" + sizeText + ") to " + upload.path);
}

// kavlo cleanup: each upload the journal names as unfinished is looked for on the camera. A file
// there whose size is not the upload's whole size (or whose size the camera does not tell) is
// the part that was sent, and is erased; a whole one, or none, needs nothing. The entry goes once
// its file is whole, gone or erased; an entry whose file could not be looked for or erased stays
// for the next cleanup. --dry-run looks and erases nothing, and keeps every entry.
int RunCleanup(Session& s, bool dryRun) {
  const std::vector<JournalEntry> entries = ReadJournal();
  json uploads = json::array();
  std::vector<std::string> settled;
  std::string text;
  size_t erased = 0, failed = 0;
  for (const JournalEntry& entry : entries) {
    json record = {{"path", entry.path}, {"port", entry.port},  {"size", entry.size},
                   {"when", entry.when}, {"onCamera", nullptr}, {"cameraSize", nullptr},
                   {"erased", false},    {"cleared", false}};
    const std::string shown = ForTerminal(entry.path);
    HostFileRef ref;
    std::string error;
    if (!ParseCameraPath(entry.path, ref, error) ||
        !CheckCameraPath(ref, CameraPathUse::kFile, entry.path, error)) {
      // Not a path the program would have written: nothing on the camera can be its.
      record["cleared"] = !dryRun;
      if (!dryRun) settled.push_back(entry.id);
      text += "the journal's entry " + shown + " names no camera file: dropped\n";
      uploads.push_back(record);
      continue;
    }
    bool present = false;
    if (LONG r = CameraFileExists(s.Ctrl(), ref, present); r != 0) {
      ++failed;
      record["result"] = r;
      text += "cannot look for " + shown + " on the camera (" + ResultName(r) + "): kept\n";
      uploads.push_back(record);
      continue;
    }
    record["onCamera"] = present;
    bool whole = false;
    if (present) {
      FileInfo info{};
      if (s.Ctrl().GetFileInfo(&ref, &info) == 0 && info.fileLength >= 0) {
        record["cameraSize"] = info.fileLength;
        whole = uint64_t(info.fileLength) == entry.size;
      }
    }
    if (present && !whole && entry.replaces) {
      // The upload was replacing a file: what is there may be that file still (the cut came
      // before the camera took the first part) or part of the new one. Only the person can tell.
      record["replacing"] = true;
      text +=
          shown + " may be the file the upload was replacing or a part of the new one (" +
          (record["cameraSize"].is_null() ? std::string("size unknown")
                                          : std::to_string(int64_t(record["cameraSize"])) + " of " +
                                                std::to_string(entry.size) + " bytes") +
          "): not erased; look at it and erase it with kavlo rm " + shown +
          (dryRun ? "\n" : ", entry cleared\n");
    } else if (!present || whole) {
      text += shown + (present ? " is whole on the camera" : " is not on the camera") +
              (dryRun ? ": nothing to erase\n" : ": nothing to erase, entry cleared\n");
    } else if (dryRun) {
      text += "would erase " + shown + " (a partial upload of " + std::to_string(entry.size) +
              " bytes)\n";
    } else if (LONG r = s.Ctrl().EraseFile(&ref); r != 0) {
      ++failed;
      record["result"] = r;
      text += "cannot erase " + shown + " (" + ResultName(r) + "): kept\n";
      uploads.push_back(record);
      continue;
    } else {
      ++erased;
      record["erased"] = true;
      text +=
          "erased " + shown + " (a partial upload of " + std::to_string(entry.size) + " bytes)\n";
    }
    if (!dryRun) {
      settled.push_back(entry.id);
      record["cleared"] = true;
    }
    uploads.push_back(record);
  }
  std::string error;
  if (!settled.empty() && !JournalForget(settled, error)) return s.LocalFailure(error);
  if (entries.empty())
    text = "no unfinished uploads\n";
  else if (dryRun)
    text += "dry run: nothing was erased\n";
  text.pop_back();
  const json answer = {
      {"uploads", uploads}, {"erased", erased}, {"dryRun", dryRun}, {"journal", JournalPath()}};
  if (failed > 0)
    return s.Failure("CLEANUP_INCOMPLETE",
                     std::to_string(failed) + " unfinished upload" + (failed == 1 ? "" : "s") +
                         " could not be settled: " + text,
                     answer);
  return s.Done(answer, text);
}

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
  getAll->add_flag("--dry-run", all->run.dryRun,
                   "show what would be downloaded where, and download nothing");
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
        if (put->local.empty())
          return Refused(UsageError("put LOCAL: give the local file to upload"));
        // The local file is read before connecting: a missing or unusable one costs no connect.
        if (!ReadLocalFile(put->local, kMaxUpload, bytes, error))
          return Refused(s.LocalFailure(error));
        const bool picture = put->type == "bkst";
        if (picture && !BmpFileToDib(bytes, dib, error))
          return Refused(s.LocalFailure(put->local + ": " + error));
        Upload upload;
        upload.ref = ref;
        upload.path = WithDefaultDrive(put->path);
        upload.local = put->local;
        upload.data =
            std::make_shared<const std::vector<uint8_t>>(std::move(picture ? dib : bytes));
        upload.picture = picture;
        upload.overwrite = put->overwrite;
        upload.dryRun = put->dryRun;
        return CommandPlan{[upload](Session& s) { return RunUpload(s, upload); }};
      });
  auto cleanupDryRun = std::make_shared<bool>(false);
  CLI::App* cleanupCommand = AddPlannedCommand(
      set, "cleanup", "find and erase the partial files of uploads that were cut short",
      [&set, cleanupDryRun](Session&) {
        // The command reports the journal itself: no notice of it before. With nothing in the
        // journal there is nothing to ask the camera.
        SuppressJournalNotice();
        if (ReadJournal().empty()) set.connects = false;
        return CommandPlan{[cleanupDryRun](Session& s) { return RunCleanup(s, *cleanupDryRun); }};
      });
  cleanupCommand->add_flag("--dry-run", *cleanupDryRun, "say what would be erased; erase nothing");
  putCommand->add_option("LOCAL", put->local, "the local file")->required();
  putCommand->add_option("PATH", put->path, "camera path to write, as in 1:DCIM/NEW.JPG")
      ->required();
  putCommand->add_option("--type", put->type, "file (default) or bkst (a .bmp, sent as JPEG)");
  putCommand->add_flag("--overwrite", put->overwrite, "replace PATH if it is on the camera");
  putCommand->add_flag("--dry-run", put->dryRun,
                       "show what would be uploaded and send nothing that changes the camera");
}

}  // namespace kavlo::cli
