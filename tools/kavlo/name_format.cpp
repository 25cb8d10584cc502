/*
 * Turns a user's pattern of '%' fields into a relative local path for one camera file.
 * ParseNameFormat checks the pattern once and notes whether it needs a date; SplitCameraPath cuts
 * the camera's path into drive, folder and file; ExpandNameFormat then puts the two together for
 * each file. Literal text is checked at parsing, but what the fields bring in is known only at
 * expansion, so the finished path is split and checked again there. On failure the callers' output
 * values stay unwritten and `error` holds the reason.
 */
#include "name_format.h"

#include <cstdio>
#include <vector>

#include "safe_names.h"

namespace kavlo::cli {

namespace {

// The fields are in two sets because only the first needs a picture date. A new field has to be
// added to one of them, to the switch in ExpandNameFormat and to kNameFormatFields. The '%' in the
// second set is what lets "%%" through.
constexpr std::string_view kDateFields = "YmdHMS";
constexpr std::string_view kNameFields = "fneDp%";

// Pads but never cuts: 7 gives "07", and 123 would stay "123".
std::string TwoDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// The value of a field that comes from a camera name: one component, so a '/' in it cannot make
// a folder.
std::string OneComponent(std::string value) {
  for (char& c : value)
    if (c == '/') c = '_';
  return value;
}

}  // namespace

bool ParseNameFormat(std::string_view text, NameFormat& format, std::string& error) {
  if (text.empty()) {
    error = "the name format is empty";
    return false;
  }
  if (text.front() == '/') {
    error = "the name format must be a relative name (it is put in the output folder)";
    return false;
  }
  if (text.back() == '/') {
    error = "the name format ends in '/': name the file too, as in %Y/%m/%f";
    return false;
  }
  NameFormat parsed;
  parsed.text = std::string(text);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 1 == text.size()) {
      error = "the name format ends in a lone '%' (write %% for a '%')";
      return false;
    }
    const char field = text[++i];
    if (kDateFields.find(field) != std::string_view::npos) {
      parsed.usesDate = true;
    } else if (kNameFields.find(field) == std::string_view::npos) {
      error = std::string("the name format has an unknown field %") + field +
              " (fields: " + kNameFormatFields + ")";
      return false;
    }
  }
  // Literal folders of dots would leave the output folder or name nothing.
  size_t start = 0;
  // Looks at each part between slashes. "a/../b" is refused for its middle part, while ".hidden"
  // passes because it holds more than dots. Empty parts pass too, since expansion drops them.
  while (start <= text.size()) {
    const size_t slash = text.find('/', start);
    const std::string_view part = text.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!part.empty() && part.find_first_not_of('.') == std::string_view::npos) {
      error = "the name format has a '.' or '..' folder";
      return false;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // The caller's format changes only here, after all the checks.
  format = std::move(parsed);
  return true;
}

bool SplitCameraPath(std::string_view path, CameraName& name) {
  const size_t colon = path.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  int drive = 0;
  const bool negative = path.front() == '-';
  for (size_t i = negative ? 1 : 0; i < colon; ++i) {
    // The limit is tested before the multiplication, so `drive` reaches at most 9999999 and cannot
    // overflow an int.
    if (path[i] < '0' || path[i] > '9' || drive > 999999) return false;
    drive = drive * 10 + (path[i] - '0');
  }
  const std::string_view rest = path.substr(colon + 1);
  const size_t slash = rest.rfind('/');
  name.drive = negative ? -drive : drive;
  // The folder keeps its last slash: "0:DCIM/TRIP/A.JPG" gives drive 0, "DCIM/TRIP/" and "A.JPG".
  name.folder = std::string(slash == std::string_view::npos ? "" : rest.substr(0, slash + 1));
  name.file = std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
  return true;
}

bool ExpandNameFormat(const NameFormat& format, const CameraName& name,
                      const std::optional<PictureDate>& date, std::string& local,
                      std::string& error) {
  // The date fields below dereference `date` unchecked and rely on this test, so `usesDate` must
  // be right.
  if (format.usesDate && !date) {
    error = "there is no date for it";
    return false;
  }
  // The last dot counts: "A.B.JPG" has the stem "A.B" and the extension "JPG". Without a dot the
  // whole name is the stem.
  const size_t dot = name.file.rfind('.');
  const std::string stem = dot == std::string::npos ? name.file : name.file.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.file.substr(dot + 1);
  std::string folder = name.folder;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();

  std::string expanded;
  const std::string& text = format.text;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 == text.size()) {
      expanded += text[i];
      continue;
    }
    switch (text[++i]) {
      case 'Y':
        expanded += std::to_string(date->year);
        break;
      case 'm':
        expanded += TwoDigits(date->month);
        break;
      case 'd':
        expanded += TwoDigits(date->day);
        break;
      case 'H':
        expanded += TwoDigits(date->hour);
        break;
      case 'M':
        expanded += TwoDigits(date->minute);
        break;
      case 'S':
        expanded += TwoDigits(date->second);
        break;
      case 'f':
        expanded += OneComponent(name.file);
        break;
      case 'n':
        expanded += OneComponent(stem);
        break;
      case 'e':
        expanded += OneComponent(extension);
        break;
      case 'D':
        expanded += std::to_string(name.drive);
        break;
      case 'p':
        expanded += folder;
        break;  // its slashes make the camera's folders
      default:
        expanded += text[i];
        break;  // "%%"
    }
  }

  // The split comes after expansion because %p may bring in several folders. Dropping empty parts
  // also keeps the result relative: "%p/%f" for a file in no folder expands to "/A.JPG" and comes
  // out as "A.JPG".
  std::string out;
  size_t start = 0;
  while (start <= expanded.size()) {
    const size_t slash = expanded.find('/', start);
    const std::string_view part = std::string_view(expanded).substr(
        start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty()) {
      std::string clean;
      if (!SafeLocalComponent(part, clean, error)) {
        error = "the name \"" + expanded + "\" " + error;
        return false;
      }
      out += (out.empty() ? "" : "/") + clean;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // Reached, for example, by "%e" alone when the camera's file has no extension.
  if (out.empty()) {
    error = "the name format gives an empty name";
    return false;
  }
  local = std::move(out);
  return true;
}

}  // namespace kavlo::cli
