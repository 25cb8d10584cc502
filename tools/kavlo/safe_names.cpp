/*
 * Turns a path reported by the camera into a relative local path, and creates the folders that
 * path needs. LocalPathForCamera checks the drive and passes each component through
 * SafeLocalComponent; JoinLocalPath then puts the result under the chosen folder. LocalNameExists
 * supplies the fact that DecideForExisting weighs against the options. Functions that can fail
 * return false and put a text in `error`, and the path functions leave their output untouched in
 * that case.
 */
#include "safe_names.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kavlo::cli {

namespace {

constexpr size_t kMaxComponent = 255;

// Returns false so that a caller can set the error and leave in one statement.
bool Fail(std::string& error, std::string text) {
  error = std::move(text);
  return false;
}

bool OnlyDots(std::string_view s) {
  return s.find_first_not_of('.') == std::string_view::npos;
}

}  // namespace

bool SafeLocalComponent(std::string_view part, std::string& clean, std::string& error) {
  // Tested before OnlyDots, which is also true for an empty text and would give the wrong reason.
  if (part.empty()) return Fail(error, "has an empty component");
  if (part.find('\0') != std::string_view::npos) return Fail(error, "holds a NUL character");
  if (OnlyDots(part)) return Fail(error, "has a '.' or '..' component");
  // Checking the length before the replacements is enough: each one writes a single byte for one
  // or two, so the result never grows. None of them writes a dot either, so the dots test above
  // still holds for the result.
  if (part.size() > kMaxComponent) return Fail(error, "has a component too long");
  std::string out;
  out.reserve(part.size());
  for (size_t i = 0; i < part.size(); ++i) {
    // Made unsigned because char may be signed; a byte such as 0xc2 would then be negative and
    // pass for a control character below 0x20.
    const auto c = static_cast<unsigned char>(part[i]);
    if (c < 0x20 || c == 0x7f || c == '\\' || c == ':' || c == '/') {
      out += '_';
    } else if (c == 0xc2 && i + 1 < part.size() &&
               static_cast<unsigned char>(part[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(part[i + 1]) <= 0x9f) {
      out += '_';  // a C1 control (U+0080 to U+009F) as UTF-8: one character, one '_'
      ++i;
    } else {
      out += char(c);
    }
  }
  clean = std::move(out);
  return true;
}

bool LocalPathForCamera(std::string_view cameraPath, std::string& local, std::string& error) {
  if (cameraPath.find('\0') != std::string_view::npos)
    return Fail(error, "camera name holds a NUL character");
  size_t colon = cameraPath.find(':');
  if (colon == std::string_view::npos) return Fail(error, "camera name has no drive");
  std::string_view drive = cameraPath.substr(0, colon);
  // One minus sign is allowed and kept in the folder name; the digit check covers what follows it,
  // so "-:" and "--1:" are refused.
  std::string_view digits = drive.starts_with('-') ? drive.substr(1) : drive;
  if (digits.empty() || digits.size() > 6 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos)
    return Fail(error, "camera name has no numeric drive");

  // For example, "0:DCIM/PIC00001.JPG" becomes "drive0/DCIM/PIC00001.JPG". The drive is copied as
  // text, so "0" and "00" give different folders.
  std::string out = "drive";
  out.append(drive);
  bool any = false;
  std::string_view rest = cameraPath.substr(colon + 1);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty()) continue;
    std::string clean;
    // The component's error starts with a verb, as in "has an empty component", and the prefix
    // here completes the sentence.
    if (!SafeLocalComponent(part, clean, error)) return Fail(error, "camera name " + error);
    out += '/';
    out += clean;
    any = true;
  }
  if (!any) return Fail(error, "camera name names no file or folder");
  local = std::move(out);
  return true;
}

std::string JoinLocalPath(std::string_view folder, std::string_view relative) {
  std::string out(folder);
  // Without this case an empty folder would gain a '/' and turn a relative path into an absolute
  // one.
  if (out.empty()) return std::string(relative);
  if (out.back() != '/') out += '/';
  out.append(relative);
  return out;
}

ExistingFileAction DecideForExisting(bool exists, bool skipExisting, bool overwrite) {
  if (!exists) return ExistingFileAction::kWrite;
  if (skipExisting) return ExistingFileAction::kSkip;
  return overwrite ? ExistingFileAction::kWrite : ExistingFileAction::kRefuse;
}

bool LocalNameExists(const std::string& path) {
  struct stat st;
  // lstat looks at the entry itself; stat would follow a dangling symlink and report the name as
  // free.
  return ::lstat(path.c_str(), &st) == 0;
}

bool MakeFolders(const std::string& root, std::string_view relativeDir, std::string& error) {
  std::string path = root;
  while (!relativeDir.empty()) {
    size_t slash = relativeDir.find('/');
    std::string_view part = relativeDir.substr(0, slash);
    relativeDir =
        slash == std::string_view::npos ? std::string_view{} : relativeDir.substr(slash + 1);
    if (part.empty()) continue;
    path = JoinLocalPath(path, part);
    // Creating first and asking afterwards leaves no gap in which another process could make the
    // folder between a check and the mkdir.
    if (::mkdir(path.c_str(), 0755) == 0) continue;
    // Saved at once, because the stat call below may change errno before the message is made.
    int err = errno;
    struct stat st;
    // stat follows links, so a symlink to a folder is accepted as a folder. After a failure, the
    // folders made so far stay.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Fail(error,
                path + ": " + (err == EEXIST ? "exists and is not a folder" : std::strerror(err)));
  }
  return true;
}

}  // namespace kavlo::cli
