/*
 * Prepares the camera's file references for display: ListedItems turns raw records into sorted
 * items without repeats, MatchesPattern tests a path against a shell pattern, and ListTable lays
 * out finished rows as aligned text. Widths are measured in characters rather than bytes, because
 * FieldText may turn one camera byte into two of UTF-8.
 */
#include "listing.h"

#include <fnmatch.h>

#include <algorithm>
#include <set>
#include <utility>

#include "json_records.h"

namespace kavlo::cli {

namespace {

// The width of `text` on a terminal: one column per character of UTF-8.
size_t Columns(const std::string& text) {
  return size_t(std::count_if(text.begin(), text.end(), [](char c) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so a two-byte letter
    // takes one column.
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

std::string Padded(const std::string& text, size_t width) {
  const size_t columns = Columns(text);
  // The test keeps the unsigned subtraction from wrapping when the text is wider than the column.
  return text + std::string(width > columns ? width - columns : 0, ' ');
}

std::string RightAligned(const std::string& text, size_t width) {
  const size_t columns = Columns(text);
  return std::string(width > columns ? width - columns : 0, ' ') + text;
}

// Whether `path` is the top folder of a drive, "1:/".
bool IsDriveTop(const std::string& path) {
  const size_t colon = path.find(':');
  // "1:/" has its colon at 1 and a size of 3, so it matches; "1:DCIM/" is longer and does not.
  return colon != std::string::npos && path.size() == colon + 2 && path.back() == '/';
}

}  // namespace

std::vector<ListedItem> ListedItems(const HostFileRef* list, int32_t count) {
  std::vector<ListedItem> items;
  std::set<std::pair<int16_t, std::string>> seen;
  for (int32_t i = 0; list && i < count; ++i) {
    ListedItem item{FieldText(list[i].path, sizeof list[i].path), list[i], false};
    item.folder = !item.path.empty() && item.path.back() == '/';
    // The drive is part of the key, so the same path on two drives is kept twice. Of repeats, the
    // first record stays.
    if (IsDriveTop(item.path) || !seen.emplace(item.ref.drive, item.path).second) continue;
    items.push_back(std::move(item));
  }
  std::stable_sort(items.begin(), items.end(), [](const ListedItem& a, const ListedItem& b) {
    if (a.ref.drive != b.ref.drive) return a.ref.drive < b.ref.drive;
    return a.path < b.path;
  });
  return items;
}

bool HasPattern(std::string_view text) {
  return text.find_first_of("*?[") != std::string_view::npos;
}

bool MatchesPattern(const std::string& pattern, const std::string& path) {
  std::string subject = path;
  // A lone "/" is kept, as it would otherwise become empty.
  if (subject.size() > 1 && subject.back() == '/') subject.pop_back();
  // Any other result, an fnmatch error included, counts as no match.
  return ::fnmatch(pattern.c_str(), subject.c_str(), FNM_PATHNAME | FNM_CASEFOLD) == 0;
}

std::string ListTable(const std::vector<ListRow>& rows, bool longForm) {
  if (rows.empty()) return {};
  const ListRow header{"NAME", "KIND", "SIZE", "DATE", "PIXELS"};
  size_t name = 0, kind = 0, size = 0, date = 0;
  for (const ListRow& row : rows) {
    name = std::max(name, Columns(row.name));
    kind = std::max(kind, Columns(row.kind));
    size = std::max(size, Columns(row.size));
    date = std::max(date, Columns(row.date));
  }
  std::string out;
  if (!longForm) {
    for (const ListRow& row : rows) out += Padded(row.name, name) + "  " + row.kind + "\n";
    return out;
  }
  // Only the long form prints the header, so only there may its words widen a column.
  name = std::max(name, Columns(header.name));
  kind = std::max(kind, Columns(header.kind));
  size = std::max(size, Columns(header.size));
  date = std::max(date, Columns(header.date));
  const auto line = [&](const ListRow& row) {
    std::string text = Padded(row.name, name) + "  " + RightAligned(row.size, size) + "  " +
                       Padded(row.date, date) + "  " + Padded(row.kind, kind) + "  " + row.pixels;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text + "\n";
  };
  out += line(header);
  for (const ListRow& row : rows) out += line(row);
  return out;
}

}  // namespace kavlo::cli
