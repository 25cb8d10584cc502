// Local file names made from camera names. A camera name is untrusted: whatever it holds, the
// local path made from it stays inside the folder chosen for it.
#pragma once

#include <string>
#include <string_view>

namespace kavlo::cli {

// Maps a camera path "D:FOLDER/SUB/NAME.EXT" to the relative local path
// "driveD/FOLDER/SUB/NAME.EXT" (one folder per drive, so drives never mix; a negative drive
// gives "drive-1"). Ordinary names are kept unchanged. Neutralised: empty components (a leading
// '/', "//", a trailing '/') are dropped; each other one goes through SafeLocalComponent. Refused
// (false, with `error`): a missing or non-numeric drive, a NUL, a component made only of dots ('.',
// '..', '...'), a component longer than 255 bytes, and a path that names nothing. On success
// `local` holds the path.
bool LocalPathForCamera(std::string_view cameraPath, std::string& local, std::string& error);

// One component of a local path made safe: control characters of every kind (C0, DEL, and C1
// as the UTF-8 of U+0080 to U+009F), backslashes, colons and slashes become '_', so the name
// means the same on every platform and cannot move a terminal's cursor. Refused (false, with
// `error` saying what the component "has"): an empty one, a NUL, one made only of dots, one
// longer than 255 bytes.
bool SafeLocalComponent(std::string_view part, std::string& clean, std::string& error);

// Joins a folder chosen by the user and a relative path made by LocalPathForCamera.
std::string JoinLocalPath(std::string_view folder, std::string_view relative);

// What to do about a local file that is to be written.
enum class ExistingFileAction {
  kWrite,   // the name is free, or overwriting was asked for
  kSkip,    // it exists and --skip-existing was given: leave it and go on
  kRefuse,  // it exists and nothing allowed touching it: an error
};

// Decides for a name that `exists` (any kind of entry, a dangling symlink included).
// --skip-existing wins over overwriting.
ExistingFileAction DecideForExisting(bool exists, bool skipExisting, bool overwrite);

// True when anything (file, folder, symlink, even a dangling one) has this name.
bool LocalNameExists(const std::string& path);

// Creates the folders of `relativeDir` below `root` (which must exist), one at a time, mode
// 0755. False with `error` when a component exists and is not a folder, or mkdir fails.
bool MakeFolders(const std::string& root, std::string_view relativeDir, std::string& error);

}  // namespace kavlo::cli
