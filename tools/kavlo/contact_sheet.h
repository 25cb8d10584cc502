// The contact sheet: which of the camera's files it shows, each cell drawn from the thumbnail
// the control hands out (or a placeholder), and the sheet's bytes as a .png or .bmp file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sheet_layout.h"

namespace kavlo::cli {

enum class SheetFormat { kUnknown, kPng, kBmp };

// The format a sheet written to `path` takes from its extension (.png or .bmp, in any case);
// kUnknown for any other name.
SheetFormat SheetFormatFor(std::string_view path);

// True for a file name that is a picture: it ends in .JPG or .JPEG, in any case.
bool IsPictureName(std::string_view path);

// Checks a choice of files given on the command line: a camera path or a shell pattern, both
// beginning with the drive and a colon ("1:DCIM", "1:DCIM/PIC00001.JPG", "1:DCIM/*.JPG"). False
// with `error` otherwise.
bool CheckSheetSelector(std::string_view selector, std::string& error);

// The indices, in listing order and each once, of the files of the whole-camera listing
// `paths` that the sheet shows. Folders (a path ending in '/') are never shown. Without
// `selectors`, every picture (IsPictureName). Otherwise what any selector chooses: one with a
// wildcard ('*', '?', '[') every file it matches as the shell would ('*' does not cross a
// '/'); one naming a file of the listing that file, whatever its kind; any other (a drive
// "1:" or a folder "1:DCIM", with or without the closing '/') the pictures anywhere below it.
std::vector<size_t> SelectSheetFiles(const std::vector<std::string>& paths,
                                     const std::vector<std::string>& selectors);

// Draws cell `index` of `layout`: the name `cameraName` (the camera's bytes) under the box and,
// in the box, the packed 24-bit DIB `dib` as the control's GetData hands out a converted
// thumbnail, or the placeholder when `dib` is empty. When `dib` is not a usable bitmap the
// placeholder is drawn too and the result is false with `error`.
bool DrawSheetCell(SheetCanvas& canvas, const SheetLayout& layout, size_t index,
                   std::string_view cameraName, std::span<const uint8_t> dib, std::string& error);

// The bytes of the file holding `canvas` in `format`. False with `error` when the encoder fails
// or the format is kUnknown.
bool EncodeSheet(const SheetCanvas& canvas, SheetFormat format, std::vector<uint8_t>& bytes,
                 std::string& error);

}  // namespace kavlo::cli
