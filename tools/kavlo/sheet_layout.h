// The contact sheet's geometry and drawing: a grid of cells on a light background, each cell a
// thumbnail box with the file's name under it. Pure functions and an RGB canvas; nothing here
// talks to the camera or writes a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bitmap_file.h"
#include "sheet_font.h"

namespace kavlo::cli {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct Rect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// Sizes in pixels. A thumbnail box is twice the camera's usual 80 x 60 thumbnail; names are
// drawn at twice the font's size, so an 8.3 name (12 characters) fits under its box.
constexpr int32_t kSheetMargin = 24;
constexpr int32_t kThumbnailBoxWidth = 160;
constexpr int32_t kThumbnailBoxHeight = 120;
constexpr int32_t kLabelScale = 2;
constexpr int32_t kLabelGap = 6;  // between the box and its name
constexpr int32_t kLabelHeight = kGlyphHeight * kLabelScale;
constexpr int32_t kCellWidth = kThumbnailBoxWidth;
constexpr int32_t kCellHeight = kThumbnailBoxHeight + kLabelGap + kLabelHeight;
constexpr int32_t kColumnGap = 16;
constexpr int32_t kRowGap = 18;
// Most columns a sheet can have, and the most it gets unless asked for more.
constexpr int kMaxSheetColumns = 64;
constexpr int kDefaultMaxColumns = 6;

constexpr Rgb kSheetBackground{246, 246, 243};
constexpr Rgb kLabelColour{34, 34, 34};
constexpr Rgb kPlaceholderFill{222, 222, 222};
constexpr Rgb kPlaceholderBorder{150, 150, 150};
constexpr Rgb kPlaceholderText{96, 96, 96};

struct SheetLayout {
  size_t cells = 0;
  int columns = 0;
  int rows = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Columns for `cells` cells when none are asked for: at most kDefaultMaxColumns, spread so that
// the rows are as even as they can be (7 cells give rows of 4 and 3, not 6 and 1).
int DefaultColumns(size_t cells);

// The grid for `cells` cells (at least 1) in `columns` columns (0: DefaultColumns; more than
// the cells: as many as there are cells). False with `error` when `columns` is outside 0 to
// kMaxSheetColumns, or the sheet would be larger than an image may be (kMaxDibPixelBytes).
bool PlanSheet(size_t cells, int columns, SheetLayout& layout, std::string& error);

// The thumbnail box and the name's box of cell `index`, in reading order (left to right, then
// down).
Rect ThumbnailBox(const SheetLayout& layout, size_t index);
Rect LabelBox(const SheetLayout& layout, size_t index);

// Characters that fit in a name's box.
size_t LabelCapacity();

// What is drawn for a camera name: each byte that is printable ASCII as itself, every other
// byte as '?', and a name longer than `capacity` cut to capacity - 1 characters followed by
// kEllipsisGlyph.
std::string LabelText(std::string_view cameraName, size_t capacity);

// The file name at the end of a camera path ("1:DCIM/PIC00001.JPG" -> "PIC00001.JPG").
std::string_view FileNameOf(std::string_view cameraPath);

// Where a width x height thumbnail is drawn in `box`: enlarged by the largest whole factor that
// fits, or, when it is larger than the box, shrunk to fit with its proportions kept (at least
// one pixel each way); centred. An empty rectangle for a width or height below 1.
Rect FitThumbnail(int32_t width, int32_t height, const Rect& box);

// An RGB picture, rows top down, three bytes per pixel. Drawing is clipped to the canvas.
class SheetCanvas {
 public:
  // A width x height canvas filled with `background`. False with `error` when either is below 1
  // or the picture would exceed kMaxDibPixelBytes as a bitmap.
  bool Create(int32_t width, int32_t height, Rgb background, std::string& error);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  const std::vector<uint8_t>& rgb() const { return rgb_; }
  // The pixel at (x, y); black outside the canvas.
  Rgb Pixel(int32_t x, int32_t y) const;

  void Fill(const Rect& rect, Rgb colour);
  // Draws the packed 24-bit DIB `dib` (already checked: CheckDib gave `shape`) into `box` as
  // FitThumbnail places it, each pixel taken from the nearest source pixel.
  void DrawThumbnail(const Rect& box, std::span<const uint8_t> dib, const DibShape& shape);
  // The box of a thumbnail that could not be fetched: grey, framed, "no thumbnail" in it.
  void DrawPlaceholder(const Rect& box);
  // Draws `text` (characters as GlyphRows draws them) at `scale`, centred across `box` and at
  // its top; characters past the box's right edge are not drawn.
  void DrawText(const Rect& box, std::string_view text, int scale, Rgb colour);

  // The canvas as a packed bottom-up 24-bit DIB (bitmap_file.h), for the .bmp writer.
  std::vector<uint8_t> ToDib() const;

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint8_t> rgb_;
};

}  // namespace kavlo::cli
