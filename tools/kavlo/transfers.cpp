#include "transfers.h"

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <tuple>

#include "bitmap_file.h"
#include "camera_listing.h"
#include "commands.h"
#include "human_text.h"
#include "interruption.h"
#include "json_records.h"
#include "kavlo/results.h"
#include "output_file.h"
#include "safe_names.h"
#include "terminal_progress.h"

namespace kavlo::cli {

using nlohmann::json;

namespace {

struct DataType {
  const char* name;
  uint32_t code;
  const char* suffix;  // added to the camera's file name for the default output name
  bool bitmap;         // the data is a packed DIB, written as a .bmp file
  bool chunked;        // read in chunks: a file of 0 bytes is an empty file, not an error
};

const DataType kTypes[] = {
    {"file", FourCC("file"), "", false, true},
    {"audo", FourCC("audo"), ".audio", false, true},
    {"thum", FourCC("thum"), ".thumb.bmp", true, false},
    {"rthm", FourCC("rthm"), ".thumb.raw", false, false},
    {"snal", FourCC("snal"), ".screen.bmp", true, false},
    {"rscn", FourCC("rscn"), ".screen.jpg", false, false},
    {"bkst", FourCC("bkst"), ".bmp", true, true},
};

const DataType* FindType(uint32_t code) {
  for (const DataType& t : kTypes)
    if (t.code == code) return &t;
  return nullptr;
}

uint64_t SteadyMs() {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A global block the control handed out, locked while it is read, freed at the end.
class Download {
 public:
  Download() = default;
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;
  ~Download() {
    if (!handle_) return;
    if (!data_.empty()) GlobalUnlock(handle_);
    GlobalFree(handle_);
  }
  HGLOBAL* Slot() { return &handle_; }
  // Locks the block and keeps a view of its first `size` bytes. False when it holds fewer or
  // cannot be locked: its bytes are then not to be trusted.
  bool Take(LONG size) {
    if (size <= 0) return true;
    if (!handle_ || GlobalSize(handle_) < SIZE_T(size)) return false;
    auto* bytes = static_cast<const uint8_t*>(GlobalLock(handle_));
    if (!bytes) return false;
    data_ = {bytes, SIZE_T(size)};
    return true;
  }
  // The bytes of a bitmap block: all it holds, whatever the size said.
  bool TakeAll() {
    return Take(handle_ ? LONG(std::min<SIZE_T>(GlobalSize(handle_), INT32_MAX)) : 0);
  }
  std::span<const uint8_t> Data() const { return data_; }

 private:
  HGLOBAL handle_ = nullptr;
  std::span<const uint8_t> data_;
};

// While a download runs: the progress control learns its exact size from the control and
// checks, once it is known, that the destination has room for it.
class WatchedDownload {
 public:
  WatchedDownload(CKavloCtrl& ctrl, const std::string& folder) {
    DownloadWatch watch;
    watch.size = [&ctrl]() -> std::optional<uint64_t> {
      DownloadDiagnostics d;
      if (ctrl.GetDownloadDiagnostics(&d) != 0 || !d.firstAnswerRead) return std::nullopt;
      return d.totalSize;
    };
    if (!folder.empty())
      watch.accept = [this, folder](uint64_t size) {
        return CheckDownloadFolder(folder, size, refusal_);
      };
    SetDownloadWatch(std::move(watch));
  }
  ~WatchedDownload() { SetDownloadWatch({}); }
  WatchedDownload(const WatchedDownload&) = delete;
  WatchedDownload& operator=(const WatchedDownload&) = delete;
  // Why the destination refused the download (it was then cancelled), empty when it did not.
  const std::string& Refusal() const { return refusal_; }

 private:
  std::string refusal_;
};

// The result of a local failure: a file that cannot be written, or a download the destination
// had no room for.
constexpr LONG kLocalFailure = -1;

// GetData of `type`, with the rule for a file of 0 bytes: GetData refuses it with
// RESULT_INVALID_ARG, and the control's diagnostics show that the camera's first answer gave a
// total size of 0 (rather than that an argument was refused), so it is an empty download.
// `folder` (empty: none) is checked for room once the size is known. Returns 0, the result, or
// kLocalFailure when the destination had no room; `why` then says more (and for some results).
LONG FetchData(CKavloCtrl& ctrl, const HostFileRef& ref, const DataType& type,
               const std::string& folder, Download& download, LONG& size, std::string& why) {
  size = 0;
  WatchedDownload watch(ctrl, folder);
  LONG r = ctrl.GetData(LONG(type.code), &ref, 0, download.Slot(), &size);
  if (r == RESULT_CANCELLED && !watch.Refusal().empty()) {
    why = watch.Refusal();
    return kLocalFailure;
  }
  DownloadDiagnostics d;
  if (r == RESULT_INVALID_ARG && ctrl.GetDownloadDiagnostics(&d) == 0) {
    if (type.chunked && d.firstAnswerRead && d.totalSize == 0) {
      if (type.bitmap) {
        why = "the file is empty: there is no picture in it to convert";
        return r;
      }
      size = 0;
      return 0;
    }
    // Refused before anything was asked of the camera: the name itself cannot be sent.
    if (!d.firstAnswerRead && type.chunked)
      why =
          "its name cannot be sent to the camera (the control takes 8.3 names in folders of "
          "at most 31 characters)";
  }
  if (r != 0) return r;
  if (!(type.bitmap ? download.TakeAll() : download.Take(size))) {
    why = "the downloaded data cannot be read back";
    return RESULT_OUT_OF_MEMORY;
  }
  return 0;
}

// Reads one integer tag of a camera file; nothing when the camera has no such tag for it.
std::optional<uint32_t> ReadIntegerTag(CKavloCtrl& ctrl, const HostFileRef& ref, uint32_t tag) {
  void* block = nullptr;
  if (ctrl.GetFileTag(&ref, LONG(tag), &block) != 0 || !block) return std::nullopt;
  TaskPtr<FeatureValueRecord> record(static_cast<FeatureValueRecord*>(block));
  if (record->valueType != TAG_INTEGER) return std::nullopt;
  return uint32_t(record->value.integer);
}

// The camera's date and time tags of one file, read at most once each.
class CameraDates {
 public:
  CameraDates(CKavloCtrl& ctrl, const HostFileRef& ref) : ctrl_(ctrl), ref_(ref) {}
  CameraDates(const CameraDates&) = delete;
  CameraDates& operator=(const CameraDates&) = delete;
  // The date; with `withTime` its time of day too (otherwise 00:00:00 unless already read).
  std::optional<PictureDate> Get(bool withTime) {
    if (!dateRead_) {
      dateRead_ = true;
      dateWord_ = ReadIntegerTag(ctrl_, ref_, FourCC("date"));
    }
    // A date word that holds no date (0 for a file stored without one) needs no time read.
    if (!dateWord_ || !CameraTagDate(*dateWord_, std::nullopt)) return std::nullopt;
    if (withTime && !timeRead_) {
      timeRead_ = true;
      timeWord_ = ReadIntegerTag(ctrl_, ref_, FourCC("time"));
    }
    return CameraTagDate(*dateWord_, timeWord_);
  }

 private:
  CKavloCtrl& ctrl_;
  const HostFileRef ref_;
  bool dateRead_ = false;
  bool timeRead_ = false;
  std::optional<uint32_t> dateWord_;
  std::optional<uint32_t> timeWord_;
};

// The date a downloaded file was taken: its EXIF date (no exchange), else the camera's tags.
std::optional<PictureDate> DateOfDownload(std::span<const uint8_t> data, CameraDates& camera) {
  if (std::optional<PictureDate> exif = ExifPictureDate(data)) return exif;
  return camera.Get(true);
}

json DateJson(const std::optional<PictureDate>& date) {
  return date ? json(PictureDateText(*date)) : json();
}

bool WriteAll(int fd, std::span<const uint8_t> bytes, std::string& error) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::string("cannot write to standard output: ") + std::strerror(n < 0 ? errno : EIO);
      return false;
    }
    bytes = bytes.subspan(size_t(n));
  }
  return true;
}

// Writes the downloaded bytes to `output` (a file, replaced only when `overwrite`, or standard
// output), once: a bitmap gets a .bmp file header written before the block itself, so the data
// is never copied. `when` becomes the file's modification time.
bool WriteDownload(const DataType& type, std::span<const uint8_t> data, const std::string& output,
                   bool overwrite, std::optional<std::time_t> when, const std::string& shown,
                   std::string& error, SpecialFiles special = SpecialFiles::kRefuse) {
  uint8_t header[kBmpFileHeaderSize] = {};
  std::span<const uint8_t> body = data, head;
  if (type.bitmap) {
    DibShape shape;
    if (!CheckDib(data, shape, error)) {
      error = shown + ": the picture cannot be used: " + error;
      return false;
    }
    const uint64_t dibBytes = kDibHeaderSize + uint64_t(shape.pixelBytes);
    const uint64_t total = kBmpFileHeaderSize + dibBytes;
    if (total > UINT32_MAX) {
      error = shown + ": the picture is too large for a .bmp file";
      return false;
    }
    header[0] = 'B', header[1] = 'M';
    for (int i = 0; i < 4; ++i) {
      header[2 + i] = uint8_t(total >> (8 * i));
      header[10 + i] = uint8_t((kBmpFileHeaderSize + kDibHeaderSize) >> (8 * i));
    }
    head = header;
    body = data.first(size_t(dibBytes));
  }
  if (output == kStandardOutput) {
    if (!WriteAll(STDOUT_FILENO, head, error) || !WriteAll(STDOUT_FILENO, body, error))
      return false;
    return true;
  }
  std::unique_ptr<OutputFile> file = OutputFile::Open(output, overwrite, error, special);
  if (!file) return false;
  if (when) file->SetModificationTime(*when);
  return file->Write(head, error) && file->Write(body, error) && file->Commit(error);
}

// Why a file failed: `why`, or the result's sentence, with the result's name and number after
// it (for a result of the control).
std::string FailureText(LONG result, const std::string& why) {
  if (result == kLocalFailure) return why;
  return (why.empty() ? std::string(ResultMessage(result)) : why) + " (" + ResultName(result) +
         ", " + std::to_string(result) + ")";
}

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A size in a sentence: small ones in words, as in "12 bytes", larger ones as ShortSize gives them.
std::string ByteCount(uint64_t n) {
  return n < 1000 ? std::to_string(n) + " bytes" : ShortSize(static_cast<int64_t>(n));
}

std::string Elapsed(double seconds) {
  char text[32];
  const auto s = static_cast<unsigned long long>(seconds + 0.5);
  std::snprintf(text, sizeof text, "%llu:%02llu", s / 60, s % 60);
  return text;
}

}  // namespace

uint32_t DownloadType(const std::string& name) {
  for (const DataType& t : kTypes)
    if (name == t.name) return t.code;
  return 0;
}

bool DefaultOutputName(const std::string& cameraPath, uint32_t type, std::string& name,
                       std::string& error) {
  std::string local;
  if (!LocalPathForCamera(cameraPath, local, error)) return false;
  const size_t slash = local.rfind('/');
  const DataType* t = FindType(type);
  name = local.substr(slash == std::string::npos ? 0 : slash + 1) + (t ? t->suffix : "");
  return true;
}

int CheckGetDestination(Session& s, const GetRequest& request) {
  if (request.output == kStandardOutput) return kExitOk;
  std::string error;
  if (!CheckOutputPath(request.output, request.overwrite, request.special, error))
    return s.LocalFailure(error);
  return kExitOk;
}

int DownloadToFile(Session& s, const GetRequest& request, json& record) {
  const DataType* type = FindType(request.type);
  if (!type) return UsageError("unknown data type");
  HostFileRef ref;
  std::string error;
  if (!ParseCameraPath(request.cameraPath, ref, error)) return UsageError(error);
  const bool toStdout = request.output == kStandardOutput;

  Download download;
  LONG size = 0;
  std::string why;
  // A device or FIFO written in place needs no room in its folder.
  OutputMode mode = OutputMode::kNewFile;
  std::string ignored;
  if (!toStdout) JudgeOutputPath(request.output, request.overwrite, request.special, mode, ignored);
  const std::string folder =
      toStdout || mode == OutputMode::kInPlace ? "" : FolderOf(request.output);
  const LONG r = FetchData(s.Ctrl(), ref, *type, folder, download, size, why);
  if (r == kLocalFailure) return s.LocalFailure(why);
  // A stop that came while the last part was on its way: the download is not kept either.
  if (r == 0 && StopRequested())
    return s.Failed(RESULT_CANCELLED, "downloading " + request.cameraPath);
  if (r != 0) return s.Failed(r, "downloading " + request.cameraPath, why);

  std::optional<PictureDate> date;
  CameraDates camera(s.Ctrl(), ref);
  if (type->code == FourCC("file") && !toStdout) date = DateOfDownload(download.Data(), camera);
  const std::optional<std::time_t> when = date ? PictureTime(*date) : std::nullopt;
  if (!WriteDownload(*type, download.Data(), request.output, request.overwrite, when,
                     request.cameraPath, error, request.special))
    return s.LocalFailure(error);
  record = {{"path", request.cameraPath},
            {"type", type->name},
            {"size", size},
            {"output", request.output},
            {"date", DateJson(date)}};
  return kExitOk;
}

bool ParseSinceDate(const std::string& text, SinceDate& since, std::string& error) {
  SinceDate parsed;
  PictureDate& d = parsed.date;
  int consumed = 0;
  char separator = 0;
  error = "--since: give a date as YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], not \"" + text + "\"";
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &d.year, &d.month, &d.day, &consumed) != 3 ||
      consumed != 10)
    return false;
  if (text.size() > 10) {
    separator = text[10];
    if (separator != 'T' && separator != ' ') return false;
    int end = 0;
    const std::string time = text.substr(11);
    if (std::sscanf(time.c_str(), "%2d:%2d%n", &d.hour, &d.minute, &end) != 2 || end != 5)
      return false;
    if (time.size() > 5) {
      int secondsEnd = 0;
      if (std::sscanf(time.c_str() + 5, ":%2d%n", &d.second, &secondsEnd) != 1 ||
          size_t(5 + secondsEnd) != time.size())
        return false;
    }
    parsed.hasTime = true;
  }
  if (!IsValidPictureDate(d)) {
    error = "--since: \"" + text + "\" is not a date there can be";
    return false;
  }
  since = parsed;
  error.clear();
  return true;
}

bool MatchesCameraPattern(const std::string& pattern, const std::string& path) {
  const size_t colon = path.find(':');
  const std::string afterDrive = colon == std::string::npos ? path : path.substr(colon + 1);
  const bool hasDrive = pattern.find(':') != std::string::npos;
  const std::string& subject =
      hasDrive ? path : (pattern.find('/') != std::string::npos ? afterDrive : path);
  if (!hasDrive && pattern.find('/') == std::string::npos) {
    const size_t slash = path.rfind('/');
    const std::string name = path.substr(slash == std::string::npos ? colon + 1 : slash + 1);
    return ::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
  }
  if (pattern.back() == '/') {
    // A folder: everything below it.
    const std::string below = pattern + "*";
    return ::fnmatch(below.c_str(), subject.c_str(), FNM_CASEFOLD) == 0;
  }
  return ::fnmatch(pattern.c_str(), subject.c_str(), FNM_PATHNAME | FNM_CASEFOLD) == 0;
}

int CheckGetAllDestination(Session& s, const GetAllOptions& options) {
  std::string error;
  struct stat st;
  const bool exists = ::stat(options.folder.c_str(), &st) == 0;
  if (exists ? !CheckDownloadFolder(options.folder, std::nullopt, error)
             : !CheckDownloadFolder(FolderOf(options.folder), std::nullopt, error))
    return s.LocalFailure(exists ? error : "cannot make " + options.folder + ": " + error);
  return kExitOk;
}

namespace {

// One run of get-all.
class Run {
 public:
  Run(Session& s, const GetAllOptions& options, RunReport& report)
      : s_(s), o_(options), report_(report), startMs_(SteadyMs()) {}

  int Go() {
    std::string error;
    report_.dryRun = o_.dryRun;
    if (!o_.dryRun && !MakeTopFolder(error)) return s_.LocalFailure(error);
    std::vector<CameraFile> all;
    if (LONG r = ListCameraFiles(s_.Ctrl(), all); r != 0) return s_.Failed(r, "listing the files");
    for (CameraFile& f : all)
      if (Selected(f.path)) files_.push_back(std::move(f));
    if (o_.since) FilterBySince();
    figures_.filesTotal = files_.size();
    figures_.bytesToFetch = 0;
    for (const CameraFile& f : files_) {
      if (!f.size) {
        figures_.bytesToFetch.reset();
        break;
      }
      *figures_.bytesToFetch += *f.size;
    }
    if (!o_.dryRun)
      SetRunLine([this](uint64_t transferBytes) {
        RunFigures now = figures_;
        now.bytesDone += transferBytes;
        if (now.bytesToFetch) *now.bytesToFetch -= std::min(*now.bytesToFetch, transferBytes);
        now.elapsedMs = SteadyMs() - startMs_;
        return RunLine(now);
      });
    for (size_t i = 0; i < files_.size() && report_.stopped.empty(); ++i) {
      if (StopRequested()) {
        report_.stopped = StopReason();
        break;
      }
      FileDone(files_[i], One(files_[i]));
      RefreshRunLine();
    }
    SetRunLine({});
    report_.seconds = double(SteadyMs() - startMs_) / 1000;
    return kExitOk;
  }

 private:
  // The bytes a file added to the run (0 for one skipped or failed) once it is done.
  void FileDone(const CameraFile& file, uint64_t bytes) {
    ++figures_.filesDone;
    figures_.bytesDone += bytes;
    if (figures_.bytesToFetch && file.size)
      *figures_.bytesToFetch -= std::min(*figures_.bytesToFetch, *file.size);
  }

  bool MakeTopFolder(std::string& error) {
    struct stat st;
    if (::stat(o_.folder.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return true;
      error = o_.folder + " exists and is not a folder";
      return false;
    }
    if (::mkdir(o_.folder.c_str(), 0755) == 0) return true;
    error = "cannot make the folder " + o_.folder + ": " + std::strerror(errno);
    return false;
  }

  bool Selected(const std::string& path) const {
    if (o_.patterns.empty()) return true;
    return std::any_of(o_.patterns.begin(), o_.patterns.end(),
                       [&path](const std::string& p) { return MatchesCameraPattern(p, path); });
  }

  // Keeps the files the camera dates on or after --since; the date tags this reads are kept for
  // the files' modification times.
  void FilterBySince() {
    std::vector<CameraFile> kept;
    size_t undated = 0;
    const SinceDate& since = *o_.since;
    const auto day = [](const PictureDate& d) { return std::tuple(d.year, d.month, d.day); };
    const auto time = [](const PictureDate& d) { return std::tuple(d.hour, d.minute, d.second); };
    for (CameraFile& f : files_) {
      CameraDates& dates = Dates(f);
      std::optional<PictureDate> date = dates.Get(false);
      if (!date) {
        ++undated;
        continue;
      }
      bool keep = day(*date) > day(since.date);
      if (day(*date) == day(since.date)) {
        if (!since.hasTime) {
          keep = true;
        } else if ((date = dates.Get(true))) {
          keep = time(*date) >= time(since.date);
        }
      }
      if (keep) kept.push_back(std::move(f));
    }
    s_.Say("--since: " + std::to_string(kept.size()) + " of " + std::to_string(files_.size()) +
           " files taken on or after " +
           PictureDateText(since.date).substr(0, since.hasTime ? 19 : 10) +
           (undated ? " (" + Plural(undated, "file has", "files have") + " no date on the camera)"
                    : ""));
    files_ = std::move(kept);
  }

  CameraDates& Dates(const CameraFile& file) {
    std::unique_ptr<CameraDates>& dates = dates_[file.path];
    if (!dates) dates = std::make_unique<CameraDates>(s_.Ctrl(), file.ref);
    return *dates;
  }

  // The local path of `file` without --name (or when --name has no date to work with).
  bool LayoutPath(const CameraFile& file, std::string& local, std::string& error) {
    return LocalPathForCamera(file.path, local, error);
  }

  bool NamedPath(const CameraFile& file, const std::optional<PictureDate>& date, std::string& local,
                 std::string& error) {
    if (!o_.name) return LayoutPath(file, local, error);
    CameraName name;
    if (!SplitCameraPath(file.path, name)) {
      error = "camera name has no drive";
      return false;
    }
    if (o_.name->usesDate && !date) return LayoutPath(file, local, error);
    return ExpandNameFormat(*o_.name, name, date, local, error);
  }

  // True when the local file at `output` is this camera file downloaded before: the same size
  // and, when the file has a date, that date as its modification time. The date is asked for
  // only once the size matches.
  static bool AlreadyDownloaded(const std::string& output, std::optional<uint64_t> size,
                                const std::function<std::optional<PictureDate>()>& date) {
    struct stat st;
    if (!size || ::lstat(output.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        uint64_t(st.st_size) != *size)
      return false;
    const std::optional<PictureDate> taken = date();
    const std::optional<std::time_t> when = taken ? PictureTime(*taken) : std::nullopt;
    return !when || st.st_mtime == *when;
  }

  enum class Verdict { kWrite, kSkip, kRefuse };
  // What to do about the local name `output` for `file`; `reason` says why it is not written.
  // A name this run has written already is never written again, --overwrite or not.
  Verdict Judge(const std::string& output, std::optional<uint64_t> size,
                const std::function<std::optional<PictureDate>()>& date, std::string& reason) {
    if (written_.count(output)) {
      reason = "another file of this run was written to " + output +
               (o_.name ? " (give --name a field that tells them apart, such as %f)" : "");
      return Verdict::kRefuse;
    }
    if (!LocalNameExists(output)) return Verdict::kWrite;
    if (o_.onlyNew && AlreadyDownloaded(output, size, date)) {
      reason = "already downloaded to " + output;
      return Verdict::kSkip;
    }
    switch (DecideForExisting(true, o_.skipExisting, o_.overwrite)) {
      case ExistingFileAction::kSkip:
        reason = output + " exists";
        return Verdict::kSkip;
      case ExistingFileAction::kWrite:
        return Verdict::kWrite;
      case ExistingFileAction::kRefuse:
        break;
    }
    reason = o_.onlyNew ? output + " exists and is not this file (give --overwrite to replace it)"
                        : output + " exists already (give --skip-existing or --overwrite)";
    return Verdict::kRefuse;
  }

  json Record(const CameraFile& file, const char* type, const std::string& output) const {
    json record = {{"path", file.path}, {"type", type},
                   {"size", nullptr},   {"output", output.empty() ? json() : json(output)},
                   {"skipped", true},   {"failed", false},
                   {"date", nullptr},   {"result", 0}};
    if (o_.dryRun) record["wouldDownload"] = false;
    return record;
  }

  // A line of a dry run's plan, which is its output: on stdout for a person.
  void Planned(const std::string& line) const {
    if (!s_.Json()) PrintLine(stdout, ForTerminal(line));
  }

  // In a dry run, the file that would be downloaded.
  uint64_t WouldDownload(const CameraFile& file, const char* type, const std::string& output,
                         const std::optional<PictureDate>& date) {
    Planned("would download " + file.path + " -> " + output +
            (file.size ? " (" + ByteCount(*file.size) + ")" : std::string()));
    json record = Record(file, type, output);
    record["skipped"] = false;
    record["size"] = file.size ? json(*file.size) : json();
    record["date"] = DateJson(date);
    record["wouldDownload"] = true;
    report_.files.push_back(record);
    ++report_.wouldDownload;
    report_.wouldFetch += file.size.value_or(0);
    return 0;
  }

  uint64_t Skip(const CameraFile& file, const char* type, const std::string& output,
                const std::string& reason) {
    if (o_.dryRun)
      Planned("would skip " + file.path + ": " + reason);
    else
      s_.Say("skipping " + file.path + ": " + reason);
    json record = Record(file, type, output);
    record["reason"] = reason;
    report_.files.push_back(record);
    ++report_.skipped;
    return 0;
  }

  // A file that could not be fetched or written: reported now and at the end. A camera that
  // stops answering ends the run once a second file in a row fails for it.
  uint64_t Fail(const CameraFile& file, const char* type, const std::string& output, LONG result,
                const std::string& reason) {
    PrintLine(stderr,
              "kavlo: cannot download " + ForTerminal(file.path) + ": " + ForTerminal(reason));
    json record = Record(file, type, output);
    record["reason"] = reason;
    record["failed"] = true;
    record["result"] = result;
    report_.files.push_back(record);
    ++report_.failed;
    report_.failures.push_back(file.path + ": " + reason);
    if (report_.firstFailure == 0) report_.firstFailure = result;
    const bool lineLost = result == RESULT_COMM_FAILED || result == RESULT_NO_CAMERA;
    linkFailures_ = lineLost ? linkFailures_ + 1 : 0;
    if (linkFailures_ >= 2 && report_.stopped.empty())
      report_.stopped = "the camera stopped answering";
    return 0;
  }

  // Downloads one file (and its thumbnail when asked); returns the bytes it added.
  uint64_t One(const CameraFile& file) {
    const DataType& type = *FindType(FourCC("file"));
    CameraDates& dates = Dates(file);
    std::string error, local, output, reason;
    // The local name is known before anything is fetched, unless it holds the picture's date:
    // that is foreseen from the camera's tags where existing files must be judged first (or
    // nothing will be fetched: a dry run), and otherwise known only from the downloaded picture.
    const bool datedName = o_.name && o_.name->usesDate;
    const bool nameKnown = !datedName || o_.skipExisting || o_.onlyNew || o_.dryRun;
    std::optional<PictureDate> foreseen;
    if (datedName && nameKnown) foreseen = dates.Get(true);
    if (nameKnown) {
      if (!NamedPath(file, foreseen, local, error))
        return Fail(file, type.name, "", kLocalFailure, error);
      output = JoinLocalPath(o_.folder, local);
      const Verdict before = Judge(
          output, file.size, [&] { return dates.Get(true); }, reason);
      if (before == Verdict::kSkip) return Skip(file, type.name, output, reason);
      if (before == Verdict::kRefuse) return Fail(file, type.name, output, kLocalFailure, reason);
    }
    // Room for the file, where its size is listed: in its folder, or the run's folder while
    // that one is still to be made.
    const std::string folder = nameKnown ? FolderOf(output) : o_.folder;
    // In a dry run the run's folder may still be to be made: the room is where it would be.
    const std::string roomIn = LocalNameExists(folder)      ? folder
                               : LocalNameExists(o_.folder) ? o_.folder
                                                            : FolderOf(o_.folder);
    if (file.size && !CheckDownloadFolder(roomIn, file.size, error))
      return Fail(file, type.name, output, kLocalFailure, error);
    if (o_.dryRun) return WouldDownload(file, type.name, output, foreseen);
    if (nameKnown && !MakeLocalFolders(local, error))
      return Fail(file, type.name, output, kLocalFailure, error);

    s_.Say("downloading " + file.path + (nameKnown ? " -> " + output : std::string()));
    Download download;
    LONG size = 0;
    error.clear();
    if (LONG r = FetchData(s_.Ctrl(), file.ref, type, LocalNameExists(folder) ? folder : o_.folder,
                           download, size, error);
        r != 0) {
      // A stop (Ctrl-C, SIGTERM, SIGHUP) cancelled the download: it ends the run.
      if (r == RESULT_CANCELLED) report_.stopped = StopRequested() ? StopReason() : "cancelled";
      return Fail(file, type.name, output, r, FailureText(r, error));
    }
    // A stop that came as the last part arrived: the file is not kept either.
    if (StopRequested()) {
      report_.stopped = StopReason();
      return Fail(file, type.name, output, RESULT_CANCELLED,
                  FailureText(RESULT_CANCELLED, "stopped before it was written"));
    }
    linkFailures_ = 0;

    const std::optional<PictureDate> date = DateOfDownload(download.Data(), dates);
    if (datedName) {
      std::string named;
      if (!NamedPath(file, date, named, error))
        return Fail(file, type.name, output, kLocalFailure, error);
      if (!nameKnown || named != local) {
        // Named only now, or the picture's own date gave another name than the tags foresaw.
        local = named;
        output = JoinLocalPath(o_.folder, local);
        if (!nameKnown) s_.Say("  named " + output);
        if (!MakeLocalFolders(local, error))
          return Fail(file, type.name, output, kLocalFailure, error);
        const Verdict after = Judge(
            output, uint64_t(size), [&] { return date; }, reason);
        if (after == Verdict::kSkip) return Skip(file, type.name, output, reason);
        if (after == Verdict::kRefuse) return Fail(file, type.name, output, kLocalFailure, reason);
      }
    }
    if (!WriteDownload(type, download.Data(), output, o_.overwrite,
                       date ? PictureTime(*date) : std::nullopt, file.path, error))
      return Fail(file, type.name, output, kLocalFailure, error);
    written_.insert(output);
    json record = Record(file, type.name, output);
    record["size"] = size;
    record["skipped"] = false;
    record["date"] = DateJson(date);
    report_.files.push_back(record);
    ++report_.downloaded;
    report_.bytes += uint64_t(size);
    if (o_.thumbnails) Thumbnail(file, local);
    return uint64_t(size);
  }

  bool MakeLocalFolders(const std::string& local, std::string& error) {
    const size_t slash = local.rfind('/');
    return slash == std::string::npos || MakeFolders(o_.folder, local.substr(0, slash), error);
  }

  void Thumbnail(const CameraFile& file, const std::string& local) {
    if (!local.ends_with(".JPG") && !local.ends_with(".jpg")) return;
    const DataType& type = *FindType(FourCC("thum"));
    const std::string output = JoinLocalPath(o_.folder, local + ".thumb.bmp");
    std::string reason, error;
    if (Judge(
            output, std::nullopt, [] { return std::optional<PictureDate>(); }, reason) !=
        Verdict::kWrite) {
      Skip(file, type.name, output, reason);
      return;
    }
    s_.Say("downloading " + file.path + " (thumbnail) -> " + output);
    Download download;
    LONG size = 0;
    if (LONG r = FetchData(s_.Ctrl(), file.ref, type, FolderOf(output), download, size, error);
        r != 0) {
      Fail(file, type.name, output, r, FailureText(r, error));
      return;
    }
    if (!WriteDownload(type, download.Data(), output, o_.overwrite, std::nullopt, file.path,
                       error)) {
      Fail(file, type.name, output, kLocalFailure, error);
      return;
    }
    json record = Record(file, type.name, output);
    record["size"] = size;
    record["skipped"] = false;
    report_.files.push_back(record);
    ++report_.downloaded;
    report_.bytes += uint64_t(size);
  }

  Session& s_;
  const GetAllOptions& o_;
  RunReport& report_;
  uint64_t startMs_;
  std::vector<CameraFile> files_;
  std::map<std::string, std::unique_ptr<CameraDates>> dates_;  // by path, read at most once
  std::set<std::string> written_;                              // the local files of this run
  RunFigures figures_;
  int linkFailures_ = 0;
};

}  // namespace

int DownloadAll(Session& s, const GetAllOptions& options, RunReport& report) {
  report = RunReport{};
  // A stop lets the file in progress end (cancelled, or written whole) and the run report
  // what it did.
  DeferStops defer;
  Run run(s, options, report);
  return run.Go();
}

int ReportRun(Session& s, const RunReport& report) {
  const bool ok = report.failed == 0 && report.stopped.empty();
  std::string summary =
      report.dryRun
          ? "dry run: " + Plural(report.wouldDownload, "file", "files") + " would be downloaded (" +
                ByteCount(report.wouldFetch) + "), " + std::to_string(report.skipped) +
                " skipped, " + std::to_string(report.failed) + " would fail; nothing was downloaded"
          : Plural(report.downloaded, "file", "files") + " downloaded (" + ByteCount(report.bytes) +
                "), " + std::to_string(report.skipped) + " skipped, " +
                std::to_string(report.failed) + " failed, in " + Elapsed(report.seconds);
  if (!report.stopped.empty()) summary += "; stopped: " + report.stopped;
  if (s.Json()) {
    json out = {{"result", ok ? 0 : (report.firstFailure ? report.firstFailure : -1)}};
    if (!ok) {
      out["name"] = report.firstFailure < -1 ? ResultName(report.firstFailure) : "LOCAL_FAILURE";
      out["message"] = summary;
    }
    if (StopRequested()) out["stoppedBy"] = StopName();
    out["files"] = report.files;
    out["summary"] = {{"downloaded", report.downloaded},
                      {"skipped", report.skipped},
                      {"failed", report.failed},
                      {"bytes", report.bytes},
                      {"seconds", report.seconds},
                      {"stopped", report.stopped.empty() ? json() : json(report.stopped)}};
    out["dryRun"] = report.dryRun;
    if (report.dryRun) {
      out["summary"]["wouldDownload"] = report.wouldDownload;
      out["summary"]["wouldFetch"] = report.wouldFetch;
    }
    std::printf("%s\n", DumpJson(out).c_str());
    std::fflush(stdout);
  } else {
    std::printf("%s\n", summary.c_str());
    std::fflush(stdout);
  }
  if (!report.failures.empty()) {
    std::string text = "kavlo: " + Plural(report.failures.size(), "file", "files") +
                       (report.dryRun ? " would fail:" : " could not be downloaded:");
    for (const std::string& f : report.failures) text += "\n  " + ForTerminal(f);
    PrintLine(stderr, text);
  }
  return ok ? kExitOk : kExitFailed;
}

}  // namespace kavlo::cli
