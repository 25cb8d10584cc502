/*
 * Turns typed camera paths into HostFileRef records, checks them against the camera's naming rules
 * and settles the paths typed without a drive. ParseCameraPath puts drive 1 in front of such a
 * path and adds the typed text to a list kept for the life of the process. CheckDrivelessPaths
 * reads that list later, asks the camera for its folders and refuses when they lie on a drive
 * other than 1. CheckCameraPath is a step of its own after parsing, which tests neither the 8.3
 * name nor the folder's length.
 */
#include "camera_paths.h"

#include <algorithm>
#include <cstring>

#include "session.h"

namespace kavlo::cli {

namespace {

constexpr int16_t kDefaultDrive = 1;
constexpr int32_t kSystemDrive = 2;

// The one list behind ParseCameraPath, NoteDrivelessPath and CheckDrivelessPaths, made on first
// use; entries are added and not removed.
std::vector<std::string>& Noted() {
  static std::vector<std::string> paths;
  return paths;
}

// Fills `ref` from a text that is known to fit: kind 1, `drive`, the path as given.
void FillRef(const std::string& text, int16_t drive, HostFileRef& ref) {
  // The zeros also terminate the path. The copy below has no bound of its own, so Fits must have
  // accepted the same text first.
  std::memset(&ref, 0, sizeof ref);
  ref.kind = 1;
  ref.drive = drive;
  std::memcpy(ref.path, text.data(), text.size());
}

bool Fits(const std::string& text, const HostFileRef& ref, std::string& error) {
  // One byte stays free for the terminator: 63 characters pass, 64 do not. An embedded NUL would
  // cut the path short wherever it is read back with strnlen.
  if (text.size() >= sizeof ref.path || text.find('\0') != std::string::npos) {
    error = "\"" + text + "\" is longer than a camera path can be (63 characters)";
    return false;
  }
  return true;
}

// Whether a folder's text (after its drive) names the system folder or one inside it ("SYSTEM/",
// "SYSTEM/SUB/", "/SYSTEM").
bool IsSystemFolder(std::string_view folder) {
  if (!folder.empty() && folder.front() == '/') folder.remove_prefix(1);
  constexpr std::string_view kSystem = "SYSTEM";
  // The name must end there or go on with '/', so "SYSTEM/SUB/" matches and "SYSTEMS/" does not.
  // The index is in range because the first test has shown the text to be at least as long as
  // kSystem.
  return folder.substr(0, kSystem.size()) == kSystem &&
         (folder.size() == kSystem.size() || folder[kSystem.size()] == '/');
}

std::string DriveList(const std::vector<int32_t>& drives) {
  std::string text;
  for (size_t i = 0; i < drives.size(); ++i) {
    // Drives 1, 3 and 4 read "1, 3 and 4".
    if (i > 0) text += i + 1 == drives.size() ? " and " : ", ";
    text += std::to_string(drives[i]);
  }
  return text;
}

}  // namespace

bool NamesNoDrive(const std::string& text) {
  return text.find(':') == std::string::npos;
}

std::string WithDefaultDrive(const std::string& text) {
  return NamesNoDrive(text) ? std::to_string(kDefaultDrive) + ":" + text : text;
}

bool ParseCameraPath(const std::string& text, HostFileRef& ref, std::string& error) {
  std::memset(&ref, 0, sizeof ref);
  ref.kind = 1;
  if (text.empty()) {
    error = "give a camera path, as in 1:DCIM/PIC00001.JPG";
    return false;
  }
  if (NamesNoDrive(text)) {
    const std::string full = WithDefaultDrive(text);
    // Tests the text with "1:" in front, so a path typed without a drive can have at most 61
    // characters.
    if (!Fits(full, ref, error)) return false;
    FillRef(full, kDefaultDrive, ref);
    // Keeps the text as typed, because CheckDrivelessPaths quotes it and puts a drive in front of
    // it.
    Noted().push_back(text);
    return true;
  }
  const size_t colon = text.find(':');
  if (colon == 0) {
    error = "\"" + text + "\": give the drive before the colon, as in 1:DCIM/PIC00001.JPG";
    return false;
  }
  int drive = 0;
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    // A '-' passes only as the first character with something after it: "-1:" is read as -1, while
    // "-:" is refused.
    if ((c < '0' || c > '9') && !(i == 0 && c == '-' && colon > 1)) {
      error = "\"" + text + "\": the drive must be a number";
      return false;
    }
    if (c != '-') drive = drive * 10 + (c - '0');
    // Tested after each digit, so the next multiplication starts from at most 32767 and cannot
    // overflow, and the later cast to int16_t loses nothing.
    if (drive > 32767) {
      error = "\"" + text + "\": the drive number is too large";
      return false;
    }
  }
  if (text[0] == '-') drive = -drive;
  if (!Fits(text, ref, error)) return false;
  FillRef(text, static_cast<int16_t>(drive), ref);
  return true;
}

bool ParseCameraName(const std::string& text, HostFileRef& ref, std::string& error) {
  // Such a text has a colon, so ParseCameraPath does not note it either.
  if (!NamesNoDrive(text)) return ParseCameraPath(text, ref, error);
  std::memset(&ref, 0, sizeof ref);
  ref.kind = 1;
  if (text.empty()) {
    error = "give a file name, as in STARTUP.SCR";
    return false;
  }
  // Without a colon the control takes the name after the last '/' and sends only that.
  if (!Fits(text, ref, error)) return false;
  FillRef(text, kDefaultDrive, ref);
  return true;
}

bool CheckCameraPath(const HostFileRef& ref, CameraPathUse use, const std::string& shown,
                     std::string& error) {
  // The control's reading of a path: the drive up to the first ':', the folder up to the last
  // '/' after it (a path without '/' has its name right after the ':'), the name after that.
  const std::string_view path(ref.path, strnlen(ref.path, sizeof ref.path));
  // "1:DCIM/TRIP/A.JPG" has its colon at 1 and its last slash at 11, giving the folder
  // "DCIM/TRIP/" and the name "A.JPG".
  const size_t colon = path.find(':');
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && colon != std::string_view::npos && slash < colon) {
    error = "\"" + shown + "\": a '/' stands before the drive's ':'";
    return false;
  }
  // The colon stands in for a missing slash, so "1:A.JPG" gets an empty folder and the name
  // "A.JPG". With neither, the whole text is the name.
  if (slash == std::string_view::npos) slash = colon;
  const size_t folderStart = colon == std::string_view::npos ? 0 : colon + 1;
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::string_view folder = slash == std::string_view::npos || slash == colon
                                      ? std::string_view()
                                      : path.substr(folderStart, slash + 1 - folderStart);
  // Splits at the first dot: "A.B.C" has the extension "B.C" and is refused for the dot in it. An
  // empty name passes here, and `use` decides below whether it will do.
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  const bool nameFits =
      name.empty() || (name.size() <= 12 && base.size() >= 1 && base.size() <= 8 &&
                       extension.size() <= 3 && extension.find('.') == std::string_view::npos);
  if (!nameFits) {
    error = "\"" + shown + "\": the camera's file names are 8.3: at most 8 characters, a dot and " +
            "at most 3 (as in PIC00001.JPG), not \"" + std::string(name) + "\"";
    return false;
  }
  // The closing '/' counts: "DCIM/TRIP/" is 10 characters.
  if (folder.size() > 31) {
    error = "\"" + shown + "\": a folder path on the camera holds at most 31 characters, not " +
            std::to_string(folder.size());
    return false;
  }
  switch (use) {
    case CameraPathUse::kFile:
      if (!name.empty()) return true;
      error = "\"" + shown + "\" names " + (folder.empty() ? "a drive" : "a folder") +
              ", not a file: give a file, as in 1:DCIM/PIC00001.JPG";
      return false;
    case CameraPathUse::kFolder:
      if (!folder.empty() && name.empty()) return true;
      // A name left over suggests a forgotten slash, so "1:DCIM/TRIP" is answered with
      // "1:DCIM/TRIP/"; a drive alone gets the fixed example.
      error = "\"" + shown + "\" names no folder: give the folder with its closing /, as in " +
              (name.empty() ? std::string("1:DCIM/") : std::string(path) + "/");
      return false;
    case CameraPathUse::kFileOrFolder:
      if (!folder.empty() || !name.empty()) return true;
      error = "\"" + shown + "\" names a whole drive: give a file or a folder, as in 1:DCIM/";
      return false;
    case CameraPathUse::kAny:
      return true;
  }
  return true;
}

const std::vector<std::string>& DrivelessPaths() {
  return Noted();
}

void NoteDrivelessPath(const std::string& text) {
  Noted().push_back(text);
}

std::vector<int32_t> DrivesOfFolders(const HostFileRef* folders, LONG count) {
  std::vector<int32_t> drives;
  for (LONG i = 0; folders && i < count; ++i) {
    const std::string_view path(folders[i].path, strnlen(folders[i].path, sizeof folders[i].path));
    const size_t colon = path.find(':');
    const std::string_view folder = colon == std::string_view::npos ? path : path.substr(colon + 1);
    const int32_t drive = folders[i].drive;
    // Only this folder is passed over: "1:DCIM/" and "2:SYSTEM/" give drive 1 alone, but a further
    // "2:MISC/" adds drive 2.
    if (drive == kSystemDrive && IsSystemFolder(folder)) continue;
    if (std::find(drives.begin(), drives.end(), drive) == drives.end()) drives.push_back(drive);
  }
  std::sort(drives.begin(), drives.end());
  return drives;
}

int CheckDrivelessPaths(Session& session) {
  if (Noted().empty()) return kExitOk;
  // The camera's folder list is the shortest answer that names its drives: one entry per
  // folder, where the whole-camera listing would also carry every file.
  const std::string& first = Noted().front();
  LONG count = 0;
  HostFileRef* folders = nullptr;
  const LONG r = session.Ctrl().GetFolderList(&count, &folders);
  // These results say nothing about the drives, so the command fails here instead of going on with
  // a guess.
  if (r == RESULT_COMM_FAILED || r == RESULT_NO_CAMERA || r == RESULT_CANCELLED ||
      r == RESULT_OUT_OF_MEMORY)
    return session.Failed(r, "finding the camera's drives (" + first + " names none)");
  // A camera that will not list its folders leaves the path on drive 1, as it reads.
  if (r != 0) return kExitOk;
  const std::vector<int32_t> drives = DrivesOfFolders(folders, count);
  CoTaskMemFree(folders);
  // Also true for an empty list, so a camera with no folders, or only the system one, passes, and
  // drives.front() below has an element. A single drive 3 is refused, since the path was taken as
  // drive 1.
  if (std::all_of(drives.begin(), drives.end(), [](int32_t d) { return d == kDefaultDrive; }))
    return kExitOk;
  const std::string which = drives.size() == 1 ? "the camera's only drive is " + DriveList(drives)
                                               : "the camera has drives " + DriveList(drives);
  // The example uses the lowest drive: with drives 1 and 3, "DCIM/A.JPG" is answered with
  // "1:DCIM/A.JPG".
  return session.Failure("DRIVE_NEEDED",
                         "\"" + first + "\" names no drive, and " + which +
                             ": put the drive in front, as in " + std::to_string(drives.front()) +
                             ":" + first,
                         {{"drives", drives}});
}

}  // namespace kavlo::cli
