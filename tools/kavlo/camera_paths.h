// Camera paths as people type them: "1:DCIM/PIC00001.JPG" with its drive, "DCIM/PIC00001.JPG"
// without one (drive 1, once the camera is known to have a single drive), and a bare 8.3 name
// where only the file's name reaches the camera.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kavlo/platform.h"
#include "kavlo/records.h"

namespace kavlo::cli {

class Session;

// A camera path "D:FOLDER/NAME.EXT" (drive digits, a colon, the path) as a HostFileRef. A path
// without a drive (no ':' at all) is taken as drive 1 and noted (DrivelessPaths), so that the
// program checks before using it that the camera has a single drive. False with `error` when
// the path is empty, the drive is not a number or the path does not fit the 64-byte field.
bool ParseCameraPath(const std::string& text, HostFileRef& ref, std::string& error);

// A file of which the camera is sent the 8.3 name alone (run, script, the name of a new group):
// a bare name such as STARTUP.SCR, or any camera path. Nothing is noted: whatever the drives,
// the name means the same file to the camera.
bool ParseCameraName(const std::string& text, HostFileRef& ref, std::string& error);

// What a command needs a camera path to name.
enum class CameraPathUse {
  kFile,          // a file: get, put, info, tag, tag-set, run, script, the name of a group
  kFolder,        // a folder, given with its closing '/': mkdir
  kFileOrFolder,  // a file or a folder, not a drive alone: rm
  kAny,           // any reference the control can send: the members of a group
};

// Checks a reference made by ParseCameraPath or ParseCameraName with the rules the control
// applies before it sends anything (a file name in 8.3 form, a folder path of at most 31
// characters), and that it names what `use` needs. `shown` is the path as the user gave it, for
// the message. False with `error`: the control would refuse the reference with
// RESULT_INVALID_ARG (or, for kFolder, would take its last part for a file name).
bool CheckCameraPath(const HostFileRef& ref, CameraPathUse use, const std::string& shown,
                     std::string& error);

// Whether `text` names no drive, and `text` with drive 1 put in front when it names none.
bool NamesNoDrive(const std::string& text);
std::string WithDefaultDrive(const std::string& text);

// The paths given without a drive since the program started, in order; ParseCameraPath notes
// each, a command that reads a path in its own way notes it with NoteDrivelessPath.
const std::vector<std::string>& DrivelessPaths();
void NoteDrivelessPath(const std::string& text);

// The drives that the camera's folders (GetFolderList) lie on, each once, in increasing order.
// The system folder SYSTEM/ on drive 2, where the camera keeps its own files, does not make
// drive 2 a drive of the owner's.
std::vector<int32_t> DrivesOfFolders(const HostFileRef* folders, LONG count);

// When paths were given without a drive: asks the camera for its folder list (one exchange)
// and refuses, listing the drives, when the owner's files lie on more than one. kExitOk when
// nothing needs checking or the path's drive 1 is the only one; otherwise the failure has been
// reported (exit status 1: the camera was asked).
int CheckDrivelessPaths(Session& session);

}  // namespace kavlo::cli
