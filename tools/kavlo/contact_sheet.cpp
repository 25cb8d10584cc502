/*
 * Picks the camera files for a contact sheet, draws their cells and turns the canvas into file
 * bytes. Selectors need to pass CheckSheetSelector before SelectSheetFiles gets them, because the
 * matching takes a non-empty text for granted. The chosen indices point into the caller's listing,
 * DrawSheetCell fills one cell per call, and EncodeSheet takes the format that SheetFormatFor
 * reads from the output name. Nothing is remembered between calls.
 */
#include "contact_sheet.h"

#include <fnmatch.h>

#include <algorithm>

#include "png_file.h"

namespace kavlo::cli {

namespace {

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  // The size check above keeps this start position inside `text`; without it the subtraction would
  // step before the beginning.
  return std::equal(
      suffix.begin(), suffix.end(), text.end() - std::ptrdiff_t(suffix.size()), [](char a, char b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
      });
}

bool HasWildcard(std::string_view selector) {
  return selector.find_first_of("*?[") != std::string_view::npos;
}

bool IsFolderPath(std::string_view path) {
  return !path.empty() && path.back() == '/';
}

// Whether `selector` chooses the file at `path`.
bool Chooses(const std::string& selector, const std::string& path) {
  if (HasWildcard(selector)) return ::fnmatch(selector.c_str(), path.c_str(), FNM_PATHNAME) == 0;
  if (path == selector) return true;
  std::string below = selector;
  // The added separator keeps 1:DCIM from also choosing 1:DCIM2/A.JPG, while a bare drive such as
  // 1: already ends in one. Calling back() requires a non-empty selector.
  if (below.back() != ':' && below.back() != '/') below += '/';
  return path.starts_with(below) && IsPictureName(path);
}

}  // namespace

SheetFormat SheetFormatFor(std::string_view path) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken as the
  // name.
  const std::string_view name = path.substr(std::min(path.size(), path.rfind('/') + 1));
  if (name.size() <= 4) return SheetFormat::kUnknown;  // ".png" alone is a hidden file's name
  if (EndsWithNoCase(name, ".png")) return SheetFormat::kPng;
  if (EndsWithNoCase(name, ".bmp")) return SheetFormat::kBmp;
  return SheetFormat::kUnknown;
}

bool IsPictureName(std::string_view path) {
  return !IsFolderPath(path) && (EndsWithNoCase(path, ".jpg") || EndsWithNoCase(path, ".jpeg"));
}

bool CheckSheetSelector(std::string_view selector, std::string& error) {
  size_t digits = selector.starts_with('-') ? 1 : 0;
  const size_t first = digits;
  while (digits < selector.size() && selector[digits] >= '0' && selector[digits] <= '9') ++digits;
  // For "-1:DCIM", `first` is 1 and `digits` stops at 2, on the colon; "-:" fails because no digit
  // was passed. A NUL is refused since fnmatch reads a C string and would see only the part before
  // it.
  if (digits == first || digits >= selector.size() || selector[digits] != ':' ||
      selector.find('\0') != std::string_view::npos) {
    error = "\"" + std::string(selector) +
            "\" is not a camera path: give the drive, a colon and the path or pattern, as in "
            "1:DCIM or '1:DCIM/*.JPG'";
    return false;
  }
  return true;
}

std::vector<size_t> SelectSheetFiles(const std::vector<std::string>& paths,
                                     const std::vector<std::string>& selectors) {
  std::vector<size_t> chosen;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    if (IsFolderPath(path)) continue;
    const bool wanted =
        selectors.empty() ? IsPictureName(path)
                          : std::any_of(selectors.begin(), selectors.end(),
                                        [&path](const std::string& s) { return Chooses(s, path); });
    // The whole-camera listing may name a file twice; it gets one cell.
    const bool seen = std::any_of(chosen.begin(), chosen.end(),
                                  [&](size_t earlier) { return paths[earlier] == path; });
    if (wanted && !seen) chosen.push_back(i);
  }
  return chosen;
}

bool DrawSheetCell(SheetCanvas& canvas, const SheetLayout& layout, size_t index,
                   std::string_view cameraName, std::span<const uint8_t> dib, std::string& error) {
  // The label is drawn first, so a cell whose thumbnail fails still shows which file it stands
  // for.
  canvas.DrawText(LabelBox(layout, index), LabelText(cameraName, LabelCapacity()), kLabelScale,
                  kLabelColour);
  const Rect box = ThumbnailBox(layout, index);
  if (dib.empty()) {
    canvas.DrawPlaceholder(box);
    return true;
  }
  DibShape shape;
  // `shape` is filled in here and may be used only after success.
  if (!CheckDib(dib, shape, error)) {
    canvas.DrawPlaceholder(box);
    error = "the thumbnail cannot be used: " + error;
    return false;
  }
  canvas.DrawThumbnail(box, dib, shape);
  return true;
}

bool EncodeSheet(const SheetCanvas& canvas, SheetFormat format, std::vector<uint8_t>& bytes,
                 std::string& error) {
  switch (format) {
    case SheetFormat::kPng:
      return EncodePng(canvas.width(), canvas.height(), canvas.rgb(), bytes, error);
    case SheetFormat::kBmp:
      return DibToBmpFile(canvas.ToDib(), bytes, error);
    case SheetFormat::kUnknown:
      break;
  }
  error = "the sheet's name must end in .png or .bmp";
  return false;
}

}  // namespace kavlo::cli
