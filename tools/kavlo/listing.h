// The file listing as a person reads it (kavlo ls): each file and folder once, in order, as a
// table of names and kinds, with sizes, dates and picture sizes in the long form; and the
// shell-style patterns that pick from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kavlo/records.h"

namespace kavlo::cli {

struct ListedItem {
  std::string path;  // the path as text (FieldText): shown, matched and sorted
  HostFileRef ref;   // the reference as the camera gave it, sent back unchanged
  bool folder = false;
};

// The items of a list the control handed out (`count` records, none when `list` is null): each
// path once (the whole-camera listing names folders more than once), the top folder of a drive
// ("1:/", which holds the files listed as "1:NAME") left out, sorted by drive and then by path.
std::vector<ListedItem> ListedItems(const HostFileRef* list, int32_t count);

// Whether `text` holds a shell wildcard ('*', '?' or '[').
bool HasPattern(std::string_view text);

// Whether `path` ("1:DCIM/PIC00001.JPG", a folder with its closing '/') matches `pattern` as
// the shell matches a path: '*' and '?' stay within one folder name, '[...]' picks a character,
// letters match in either case (camera names are upper case, people often type lower case).
// A folder's closing '/' is not part of what is matched.
bool MatchesPattern(const std::string& pattern, const std::string& path);

// One row of the table; the long form's columns are left empty in the short one.
struct ListRow {
  std::string name;
  std::string kind;
  std::string size;
  std::string date;
  std::string pixels;
};

// The rows as a table: "NAME  KIND" lines in the short form; in the long form a header and the
// columns NAME, SIZE, DATE, KIND and PIXELS. Each line ends in '\n'; no rows give "".
std::string ListTable(const std::vector<ListRow>& rows, bool longForm);

}  // namespace kavlo::cli
