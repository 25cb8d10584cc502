/*
 * Turns a count of pictures into a grid, places thumbnails and names in it, and paints them into
 * an RGB buffer that becomes a bitmap. PlanSheet fixes the columns and the sheet's size;
 * ThumbnailBox and LabelBox then derive each cell's position from that layout alone. SheetCanvas
 * starts with no pixels, so Create must succeed before anything is drawn. Text and placeholders
 * are painted through Fill, while DrawThumbnail clips and writes its pixels itself. ToDib finally
 * flips the rows and swaps the colour order.
 */
#include "sheet_layout.h"

#include <algorithm>

namespace kavlo::cli {

namespace {

constexpr char kPlaceholderWords[] = "no thumbnail";

// Width in pixels of `count` characters at `scale`: the blank column after the last one is not
// counted.
int64_t TextWidth(size_t count, int scale) {
  // Twelve characters at scale 2 take 12 * 6 * 2 - 2 = 142 pixels. Zero is handled apart because
  // the formula would give a negative width.
  return count == 0 ? 0 : int64_t(count) * kGlyphAdvance * scale - scale;
}

}  // namespace

int DefaultColumns(size_t cells) {
  if (cells == 0) return 1;
  // Both divisions round up: first the fewest rows that hold the cells, then the fewest columns
  // that fill those rows. 13 cells need 3 rows, so 5 columns, giving rows of 5, 5 and 3.
  const size_t rows = (cells + kDefaultMaxColumns - 1) / kDefaultMaxColumns;
  return int((cells + rows - 1) / rows);
}

bool PlanSheet(size_t cells, int columns, SheetLayout& layout, std::string& error) {
  if (cells == 0) {
    error = "a sheet needs at least one picture";
    return false;
  }
  if (columns < 0 || columns > kMaxSheetColumns) {
    error = "the number of columns must be 1 to " + std::to_string(kMaxSheetColumns);
    return false;
  }
  if (columns == 0) columns = DefaultColumns(cells);
  // Fewer cells than columns would leave empty columns at the right. The result is at least 1,
  // because cells is not 0 here, so the division below is defined.
  columns = int(std::min<size_t>(size_t(columns), cells));
  const size_t rows = (cells + size_t(columns) - 1) / size_t(columns);
  const int64_t width = 2 * int64_t(kSheetMargin) + columns * int64_t(kCellWidth) +
                        (columns - 1) * int64_t(kColumnGap);
  const int64_t height =
      2 * int64_t(kSheetMargin) + int64_t(rows) * kCellHeight + (int64_t(rows) - 1) * kRowGap;
  DibShape shape;
  // The height is compared in 64 bits before it is narrowed, as the number of cells has no limit
  // of its own. The width needs no such test: 64 columns come to 11296 pixels. The layout is
  // written after this check, so a failure leaves the caller's untouched.
  if (height > INT32_MAX || !FitDibShape(int32_t(width), int32_t(height), shape)) {
    error = "the sheet of " + std::to_string(cells) + " pictures in " + std::to_string(columns) +
            " columns would be too large a picture";
    return false;
  }
  layout = SheetLayout{cells, columns, int(rows), int32_t(width), int32_t(height)};
  return true;
}

Rect ThumbnailBox(const SheetLayout& layout, size_t index) {
  // A default-constructed layout has 0 columns; the floor of 1 avoids dividing by zero. The index
  // is not compared with the number of cells. With 4 columns, index 5 is column 1 of row 1, at x
  // 200 and y 186.
  const size_t columns = size_t(std::max(layout.columns, 1));
  const auto column = int32_t(index % columns);
  const auto row = int32_t(index / columns);
  return {kSheetMargin + column * (kCellWidth + kColumnGap),
          kSheetMargin + row * (kCellHeight + kRowGap), kThumbnailBoxWidth, kThumbnailBoxHeight};
}

Rect LabelBox(const SheetLayout& layout, size_t index) {
  const Rect box = ThumbnailBox(layout, index);
  return {box.x, box.y + kThumbnailBoxHeight + kLabelGap, kCellWidth, kLabelHeight};
}

size_t LabelCapacity() {
  // The last character needs no blank column after it, so one scaled column is added before
  // dividing: (160 + 2) / 12 gives 13 characters, which take 154 pixels.
  return size_t((kCellWidth + kLabelScale) / (kGlyphAdvance * kLabelScale));
}

std::string LabelText(std::string_view cameraName, size_t capacity) {
  std::string text;
  const bool cut = cameraName.size() > capacity;
  // The ellipsis takes one of the places: with capacity 13, a 15-character name keeps 12. Capacity
  // 0 gives an empty label without subtracting below zero.
  const size_t kept = cut ? (capacity == 0 ? 0 : capacity - 1) : cameraName.size();
  text.reserve(kept + 1);
  for (size_t i = 0; i < kept; ++i) {
    const auto c = static_cast<unsigned char>(cameraName[i]);
    text += c >= 0x20 && c <= 0x7e ? char(c) : '?';
  }
  if (cut && capacity > 0) text += kEllipsisGlyph;
  return text;
}

std::string_view FileNameOf(std::string_view cameraPath) {
  // The last slash decides; the colon counts when there is no slash, so "1:A.JPG" gives "A.JPG".
  // The view returned points into the caller's text.
  const size_t slash = cameraPath.rfind('/');
  if (slash != std::string_view::npos) return cameraPath.substr(slash + 1);
  const size_t colon = cameraPath.find(':');
  return colon == std::string_view::npos ? cameraPath : cameraPath.substr(colon + 1);
}

Rect FitThumbnail(int32_t width, int32_t height, const Rect& box) {
  if (width < 1 || height < 1 || box.width < 1 || box.height < 1) return {box.x, box.y, 0, 0};
  int64_t w, h;
  if (width <= box.width && height <= box.height) {
    // An 80 x 60 picture in a 160 x 120 box is doubled, while 100 x 60 stays at factor 1, since
    // doubling would make it too wide.
    const int64_t factor = std::min(box.width / width, box.height / height);
    w = width * factor;
    h = height * factor;
  } else if (int64_t(width) * box.height >= int64_t(height) * box.width) {
    w = box.width;  // wider than the box's proportions: the width decides
    // A 320 x 120 picture becomes 160 x 60 and sits 30 pixels down in a 120-pixel box. For 1000 x
    // 1 the division gives 0, hence the minimum of 1.
    h = std::max<int64_t>(1, int64_t(height) * box.width / width);
  } else {
    h = box.height;
    w = std::max<int64_t>(1, int64_t(width) * box.height / height);
  }
  return {box.x + int32_t((box.width - w) / 2), box.y + int32_t((box.height - h) / 2), int32_t(w),
          int32_t(h)};
}

bool SheetCanvas::Create(int32_t width, int32_t height, Rgb background, std::string& error) {
  DibShape shape;
  // The size is checked before any memory is taken, and a refused size leaves the canvas as it
  // was.
  if (!MakeDibShape(width, height, shape, error)) return false;
  width_ = width;
  height_ = height;
  rgb_.assign(size_t(width) * size_t(height) * 3, 0);
  Fill({0, 0, width, height}, background);
  return true;
}

Rgb SheetCanvas::Pixel(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
  const uint8_t* p = &rgb_[(size_t(y) * size_t(width_) + size_t(x)) * 3];
  return {p[0], p[1], p[2]};
}

void SheetCanvas::Fill(const Rect& rect, Rgb colour) {
  const int32_t x0 = std::max(rect.x, 0), y0 = std::max(rect.y, 0);
  // The far edges are exclusive and summed in 64 bits, so a large x plus width cannot overflow
  // before it is clipped.
  const int32_t x1 = int32_t(std::min<int64_t>(int64_t(rect.x) + rect.width, width_));
  const int32_t y1 = int32_t(std::min<int64_t>(int64_t(rect.y) + rect.height, height_));
  for (int32_t y = y0; y < y1; ++y) {
    uint8_t* p = &rgb_[(size_t(y) * size_t(width_) + size_t(x0)) * 3];
    for (int32_t x = x0; x < x1; ++x, p += 3) {
      p[0] = colour.r;
      p[1] = colour.g;
      p[2] = colour.b;
    }
  }
}

void SheetCanvas::DrawThumbnail(const Rect& box, std::span<const uint8_t> dib,
                                const DibShape& shape) {
  // A buffer too short for its shape draws nothing. Testing the header size first keeps the
  // subtraction from wrapping around.
  if (dib.size() < kDibHeaderSize || dib.size() - kDibHeaderSize < shape.pixelBytes) return;
  const Rect to = FitThumbnail(shape.width, shape.height, box);
  for (int32_t ty = 0; ty < to.height; ++ty) {
    const int32_t y = to.y + ty;
    if (y < 0 || y >= height_) continue;
    // The result stays below shape.height because ty is below to.height. Doubling reads each
    // source row twice; halving reads every second one.
    const auto sy = int32_t(int64_t(ty) * shape.height / to.height);
    // Bottom-up: the picture's top row is the DIB's last.
    const uint8_t* row = dib.data() + kDibHeaderSize + size_t(shape.height - 1 - sy) * shape.stride;
    for (int32_t tx = 0; tx < to.width; ++tx) {
      const int32_t x = to.x + tx;
      if (x < 0 || x >= width_) continue;
      const auto sx = size_t(int64_t(tx) * shape.width / to.width);
      const uint8_t* bgr = row + sx * 3;
      uint8_t* p = &rgb_[(size_t(y) * size_t(width_) + size_t(x)) * 3];
      p[0] = bgr[2];
      p[1] = bgr[1];
      p[2] = bgr[0];
    }
  }
}

void SheetCanvas::DrawPlaceholder(const Rect& box) {
  constexpr int32_t kBorder = 2;
  Fill(box, kPlaceholderBorder);
  Fill({box.x + kBorder, box.y + kBorder, box.width - 2 * kBorder, box.height - 2 * kBorder},
       kPlaceholderFill);
  DrawText({box.x, box.y + (box.height - kGlyphHeight) / 2, box.width, kGlyphHeight},
           kPlaceholderWords, 1, kPlaceholderText);
}

void SheetCanvas::DrawText(const Rect& box, std::string_view text, int scale, Rgb colour) {
  if (scale < 1) return;
  const int64_t free = int64_t(box.width) - TextWidth(text.size(), scale);
  // Text wider than the box starts at its left edge instead of being centred, so the beginning
  // stays readable and the end is dropped.
  int64_t x = box.x + std::max<int64_t>(free / 2, 0);
  const int64_t right = int64_t(box.x) + box.width;
  for (const char c : text) {
    // Drawing stops at the first character that would not fit whole, so none is cut in half.
    if (x + int64_t(kGlyphWidth) * scale > right) break;
    const uint8_t* rows = GlyphRows(c);
    for (int row = 0; row < kGlyphHeight; ++row)
      for (int column = 0; column < kGlyphWidth; ++column)
        if (rows[row] & (0x10 >> column))
          Fill({int32_t(x) + column * scale, box.y + row * scale, scale, scale}, colour);
    x += int64_t(kGlyphAdvance) * scale;
  }
}

std::vector<uint8_t> SheetCanvas::ToDib() const {
  DibShape shape;
  if (!FitDibShape(width_, height_, shape)) return {};
  // Zero-filled, so the bytes that pad a row up to the stride stay 0; the loop below writes just
  // the pixels.
  std::vector<uint8_t> dib(kDibHeaderSize + shape.pixelBytes, 0);
  WriteDibHeader(dib.data(), shape);
  for (int32_t y = 0; y < height_; ++y) {
    uint8_t* out = &dib[kDibHeaderSize + size_t(height_ - 1 - y) * shape.stride];
    const uint8_t* in = &rgb_[size_t(y) * size_t(width_) * 3];
    for (int32_t x = 0; x < width_; ++x, out += 3, in += 3) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
  }
  return dib;
}

}  // namespace kavlo::cli
