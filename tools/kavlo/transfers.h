// Downloads shared by get, get-all and demo.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "name_format.h"
#include "output_file.h"
#include "picture_date.h"
#include "session.h"

namespace kavlo::cli {

// The data types `get` accepts ("file", "audo", ...) and their codes; 0 for another name.
uint32_t DownloadType(const std::string& name);
// The local file name for data of `type` from the camera path `cameraPath`: the camera's file
// name made safe (safe_names.h) plus a suffix by type (".bmp" for the bitmap types). False with
// `error` for a camera name that cannot be made safe.
bool DefaultOutputName(const std::string& cameraPath, uint32_t type, std::string& name,
                       std::string& error);

// The output name that means standard output.
constexpr const char* kStandardOutput = "-";

// What `get` downloads and where.
struct GetRequest {
  std::string cameraPath;  // as typed: its bytes are sent unchanged
  uint32_t type = 0;
  std::string output;  // a local file, or kStandardOutput
  bool overwrite = false;
  // A device or FIFO named with -o is written to in place; the default name made from the
  // camera's is never one.
  SpecialFiles special = SpecialFiles::kRefuse;
};

// The checks of `get` that need no camera, made before connecting (CheckOutputPath): the output's
// folder exists, can be written in and is not full, the name fits the file system, and the
// output is not a folder, a symbolic link or a disk, nor an existing file unless `overwrite`.
// Returns kExitOk, or kExitFailed after reporting why.
int CheckGetDestination(Session& s, const GetRequest& request);

// Downloads data of `request.type` into the local file (or standard output): the bitmap types
// are written as .bmp files, the others byte for byte, and a whole file gets the picture's date
// as its modification time (the JPEG's EXIF date, else the camera's date and time tags of the
// file, which cost two exchanges after the download). The file appears only once the download is
// complete and written. A file of 0 bytes on the camera gives an empty local file. On success
// returns kExitOk with `record` = {path, type, size, output, date}; otherwise the failure has
// been reported and the exit status is returned.
int DownloadToFile(Session& s, const GetRequest& request, nlohmann::json& record);

// A date a file must have been taken on or after (get-all --since): the day alone, or with a
// time of day.
struct SinceDate {
  PictureDate date;
  bool hasTime = false;
};
// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS" (a space may stand for the 'T').
bool ParseSinceDate(const std::string& text, SinceDate& since, std::string& error);

// What get-all downloads and how.
struct GetAllOptions {
  std::string folder = ".";           // the local folder; made when it does not exist
  std::vector<std::string> patterns;  // shell patterns; none: every file
  bool skipExisting = false;
  bool overwrite = false;
  bool onlyNew = false;  // --new: leave files already downloaded
  std::optional<SinceDate> since;
  std::optional<NameFormat> name;
  bool thumbnails = false;  // also each picture's thumbnail as NAME.thumb.bmp (demo)
  // --dry-run: the listing (and the date tags the options need) is asked for, and each file is
  // judged as the run would judge it, but nothing is downloaded and no local file or folder
  // is made.
  bool dryRun = false;
};

// True when the camera path `path` is selected by `pattern`: a pattern with a drive ("1:DCIM/*")
// is matched against the whole path, one with a '/' but no drive against the path after the
// drive, any other against the file name alone; a pattern ending in '/' selects everything in
// that folder and below. '*' and '?' never match a '/', and letters match in either case.
bool MatchesCameraPattern(const std::string& pattern, const std::string& path);

// The checks of get-all that need no camera, made before connecting: the folder, or the folder
// it would be made in, exists, can be written in and is not full. Returns kExitOk, or
// kExitFailed after reporting why.
int CheckGetAllDestination(Session& s, const GetAllOptions& options);

// How a get-all run went.
struct RunReport {
  nlohmann::json files = nlohmann::json::array();  // one record per file of the run
  bool dryRun = false;
  size_t wouldDownload = 0;  // in a dry run, the files that would be downloaded
  uint64_t wouldFetch = 0;   // and their listed bytes
  size_t downloaded = 0;
  size_t skipped = 0;
  size_t failed = 0;
  uint64_t bytes = 0;
  double seconds = 0;
  LONG firstFailure = 0;  // the result of the first failure (-1: a local one), 0 without
  std::string stopped;    // why the run ended before its last file, empty when it did not
  std::vector<std::string> failures;  // "PATH: why" for each failed file
};

// Lists the camera's files (one exchange, with their lengths) and downloads those the options
// select into the folder: one local folder per drive and the camera's folders below it, or the
// names --name makes. Keeps going past a file it cannot fetch or write (the camera refuses it,
// it vanished, its name cannot be made safe here, the local file cannot be written) and stops
// only when cancelled, stopped (interruption.h: the file in progress is not kept, the files
// done are) or when the camera stops answering. Per file it sends the read requests of
// the download, and the date tags only where an option needs them (--since, --new, --name) or
// the file carries no EXIF date. Each record has the keys {path, type, size, output, skipped,
// failed, date}; one not downloaded has "skipped": true, a "reason" and size null (output null
// too when it has no local name); a failed one also "failed": true and its "result". In a dry
// run every record also has "wouldDownload", and one that would be downloaded has "skipped"
// false with the listed size.
// Returns kExitOk with the report, or the exit status of a failure that ended it before it
// began (the listing, the folder), already reported.
int DownloadAll(Session& s, const GetAllOptions& options, RunReport& report);

// Prints a run's result: the summary for a person (stdout) and the failures (stderr), or the
// JSON object {result, files, summary, dryRun} (with name and message after a failure; a dry
// run's summary adds wouldDownload and wouldFetch). Returns kExitOk
// when every file of the run was downloaded or skipped, else kExitFailed.
int ReportRun(Session& s, const RunReport& report);

}  // namespace kavlo::cli
