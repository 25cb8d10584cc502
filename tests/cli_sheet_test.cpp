// The contact sheet: its grid, names and drawing as pure functions, its .png and .bmp files read
// back, and `kavlo contact-sheet` end to end against `kavlo emulate`.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bitmap_file.h"
#include "cli_e2e_process.h"
#include "contact_sheet.h"

namespace kavlo::cli {
namespace {

using cli_e2e::EmulatorProcess;
using cli_e2e::RunKavlo;
using cli_e2e::RunResult;
using cli_e2e::ScratchFolder;
using nlohmann::json;

// A picture read back from a file: rows top down, three bytes per pixel.
struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;
  Rgb At(int32_t x, int32_t y) const {
    const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
    return {p[0], p[1], p[2]};
  }
};

// Reads a PNG with the library that writes them; empty on failure.
Picture ReadPng(const std::vector<uint8_t>& bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  Picture picture;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return picture;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return picture;
  }
  return {int32_t(image.width), int32_t(image.height), std::move(rgb)};
}

// The pixels of a packed bottom-up BGR DIB, top down as RGB; empty when it is no such DIB.
Picture DibPicture(const std::vector<uint8_t>& dib) {
  DibShape shape;
  std::string error;
  Picture picture;
  if (!CheckDib(dib, shape, error)) return picture;
  picture = {shape.width, shape.height,
             std::vector<uint8_t>(size_t(shape.width) * shape.height * 3)};
  for (int32_t y = 0; y < shape.height; ++y)
    for (int32_t x = 0; x < shape.width; ++x) {
      const uint8_t* bgr =
          &dib[kDibHeaderSize + size_t(shape.height - 1 - y) * shape.stride + size_t(x) * 3];
      uint8_t* out = &picture.rgb[(size_t(y) * size_t(shape.width) + size_t(x)) * 3];
      out[0] = bgr[2], out[1] = bgr[1], out[2] = bgr[0];
    }
  return picture;
}

Picture ReadBmp(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> dib;
  std::string error;
  if (!BmpFileToDib(bytes, dib, error)) return {};
  return DibPicture(dib);
}

Picture CanvasPicture(const SheetCanvas& canvas) {
  return {canvas.width(), canvas.height(), canvas.rgb()};
}

// A packed DIB of `width` x `height` whose pixel (x, y) (top down) is `colour(x, y)`.
template <typename Colour>
std::vector<uint8_t> MakeDib(int32_t width, int32_t height, Colour colour) {
  DibShape shape;
  std::string error;
  EXPECT_TRUE(MakeDibShape(width, height, shape, error));
  std::vector<uint8_t> dib(kDibHeaderSize + shape.pixelBytes, 0);
  WriteDibHeader(dib.data(), shape);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const Rgb c = colour(x, y);
      uint8_t* p = &dib[kDibHeaderSize + size_t(height - 1 - y) * shape.stride + size_t(x) * 3];
      p[0] = c.b, p[1] = c.g, p[2] = c.r;
    }
  return dib;
}

// Where `picture` differs from `expected` inside `rect`: the first such pixel, or "".
std::string Differs(const Picture& picture, const Rect& rect, Rgb expected) {
  for (int32_t y = rect.y; y < rect.y + rect.height; ++y)
    for (int32_t x = rect.x; x < rect.x + rect.width; ++x)
      if (!(picture.At(x, y) == expected)) {
        const Rgb got = picture.At(x, y);
        return "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
               std::to_string(got.r) + "," + std::to_string(got.g) + "," + std::to_string(got.b);
      }
  return "";
}

size_t CountColour(const Picture& picture, const Rect& rect, Rgb colour) {
  size_t n = 0;
  for (int32_t y = rect.y; y < rect.y + rect.height; ++y)
    for (int32_t x = rect.x; x < rect.x + rect.width; ++x) n += picture.At(x, y) == colour;
  return n;
}

// --- Layout ---

TEST(SheetLayoutTest, GridForCellsAndColumns) {
  const struct {
    size_t cells;
    int columns;  // asked for; 0: chosen
    int expectedColumns, expectedRows;
  } cases[] = {
      {1, 0, 1, 1},  {3, 0, 3, 1},    {6, 0, 6, 1},    {7, 0, 4, 2},    {8, 0, 4, 2},
      {12, 0, 6, 2}, {13, 0, 5, 3},   {37, 0, 6, 7},   {100, 0, 6, 17}, {5, 2, 2, 3},
      {3, 10, 3, 1}, {64, 64, 64, 1}, {65, 64, 64, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cells) + " cells, columns " + std::to_string(c.columns));
    SheetLayout layout;
    std::string error;
    ASSERT_TRUE(PlanSheet(c.cells, c.columns, layout, error)) << error;
    EXPECT_EQ(layout.columns, c.expectedColumns);
    EXPECT_EQ(layout.rows, c.expectedRows);
    EXPECT_EQ(layout.width, 2 * kSheetMargin + c.expectedColumns * kCellWidth +
                                (c.expectedColumns - 1) * kColumnGap);
    EXPECT_EQ(layout.height,
              2 * kSheetMargin + c.expectedRows * kCellHeight + (c.expectedRows - 1) * kRowGap);
  }
  // Three cells: 560 x 192 pixels, the second box one cell and a gap to the right.
  SheetLayout three;
  std::string error;
  ASSERT_TRUE(PlanSheet(3, 0, three, error));
  EXPECT_EQ(three.width, 560);
  EXPECT_EQ(three.height, 192);
  EXPECT_EQ(ThumbnailBox(three, 1), (Rect{200, 24, 160, 120}));
  EXPECT_EQ(LabelBox(three, 1), (Rect{200, 150, 160, 18}));
}

TEST(SheetLayoutTest, CellsLieInsideTheSheetAndNeverOverlap) {
  for (const auto& [cells, columns] : {std::pair<size_t, int>{7, 0}, {23, 5}, {10, 1}, {9, 64}}) {
    SCOPED_TRACE(std::to_string(cells) + " cells in " + std::to_string(columns));
    SheetLayout layout;
    std::string error;
    ASSERT_TRUE(PlanSheet(cells, columns, layout, error)) << error;
    std::vector<Rect> rects;
    for (size_t i = 0; i < cells; ++i) {
      const Rect box = ThumbnailBox(layout, i), label = LabelBox(layout, i);
      EXPECT_EQ(label.y, box.y + box.height + kLabelGap) << i;
      for (const Rect& r : {box, label}) {
        EXPECT_GE(r.x, kSheetMargin) << i;
        EXPECT_GE(r.y, kSheetMargin) << i;
        EXPECT_LE(r.x + r.width, layout.width - kSheetMargin) << i;
        EXPECT_LE(r.y + r.height, layout.height - kSheetMargin) << i;
        rects.push_back(r);
      }
    }
    // The last row reaches the bottom margin: no empty row is made.
    EXPECT_EQ(LabelBox(layout, cells - 1).y + kLabelHeight, layout.height - kSheetMargin);
    for (size_t a = 0; a < rects.size(); ++a)
      for (size_t b = a + 1; b < rects.size(); ++b) {
        const Rect &p = rects[a], &q = rects[b];
        const bool apart = p.x + p.width <= q.x || q.x + q.width <= p.x || p.y + p.height <= q.y ||
                           q.y + q.height <= p.y;
        EXPECT_TRUE(apart) << "rectangles " << a << " and " << b;
      }
  }
}

TEST(SheetLayoutTest, RefusesNoCellsColumnsOutOfRangeAndSheetsTooLarge) {
  const struct {
    size_t cells;
    int columns;
  } cases[] = {
      {0, 0}, {3, -1}, {3, kMaxSheetColumns + 1}, {size_t(1) << 20, 1}, {size_t(1) << 24, 64}};
  for (const auto& c : cases) {
    SheetLayout layout{99, 99, 99, 99, 99};
    std::string error;
    EXPECT_FALSE(PlanSheet(c.cells, c.columns, layout, error)) << c.cells << " " << c.columns;
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(layout.cells, 99u) << "untouched on failure";
  }
}

TEST(SheetLayoutTest, ThumbnailsAreEnlargedByWholeFactorsOrShrunkToFit) {
  const Rect box{10, 20, 160, 120};
  const struct {
    int32_t width, height;
    Rect expected;
  } cases[] = {
      {80, 60, {10, 20, 160, 120}},    // the usual thumbnail, twice its size
      {160, 120, {10, 20, 160, 120}},  // exactly the box
      {2, 1, {10, 40, 160, 80}},       // factor 80
      {2, 2, {30, 20, 120, 120}},      // factor 60, centred across
      {5, 60, {85, 20, 10, 120}},      // factor 2
      {100, 100, {40, 30, 100, 100}},  // fits as it is: factor 1
      {320, 240, {10, 20, 160, 120}},  // shrunk by half
      {1000, 10, {10, 79, 160, 1}},    // shrunk, at least one pixel high
      {10, 1000, {89, 20, 1, 120}},    // shrunk, at least one pixel wide
      {0, 5, {10, 20, 0, 0}},         {5, -1, {10, 20, 0, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FitThumbnail(c.width, c.height, box), c.expected) << c.width << " x " << c.height;
}

TEST(SheetLabelTest, NamesAreCutWithAnEllipsisAndOnlyPrintableAsciiIsDrawn) {
  EXPECT_EQ(LabelCapacity(), 13u);  // an 8.3 name (12 characters) always fits
  const std::string e(1, kEllipsisGlyph);
  const struct {
    std::string name;
    size_t capacity;
    std::string expected;
  } cases[] = {
      {"PIC00001.JPG", 13, "PIC00001.JPG"},
      {"ABCDEFGHIJKLM", 13, "ABCDEFGHIJKLM"},
      {"ABCDEFGHIJKLMN", 13, "ABCDEFGHIJKL" + e},
      {"a long name.jpg", 13, "a long name." + e},
      {"BAD\x01\x1b[2J.JPG", 13, "BAD??[2J.JPG"},
      {"\x7f\x80\x9b\xe9\xff.JPG", 13, "?????.JPG"},
      {std::string("A\0B", 3), 13, "A?B"},
      {"X" + e + "Y", 13, "X?Y"},  // the ellipsis's stand-in from the camera is no ellipsis
      {"ABC", 1, e},
      {"A", 1, "A"},
      {"ABC", 0, ""},
      {"", 13, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LabelText(c.name, c.capacity), c.expected) << c.name << " in " << c.capacity;

  EXPECT_EQ(FileNameOf("1:DCIM/TRIP/PIC00003.JPG"), "PIC00003.JPG");
  EXPECT_EQ(FileNameOf("1:A.JPG"), "A.JPG");
  EXPECT_EQ(FileNameOf("1:DCIM/"), "");
}

// --- Drawing ---

class SheetDrawingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(PlanSheet(2, 0, layout_, error)) << error;
    ASSERT_TRUE(canvas_.Create(layout_.width, layout_.height, kSheetBackground, error)) << error;
  }
  SheetLayout layout_;
  SheetCanvas canvas_;
};

TEST_F(SheetDrawingTest, ThumbnailFillsItsBoxAndTheNameIsDrawnBelow) {
  // Four colours, one per quadrant: an 80 x 60 picture drawn twice its size.
  const auto quadrant = [](int32_t x, int32_t y) {
    static const Rgb kColours[4] = {{200, 10, 10}, {10, 200, 10}, {10, 10, 200}, {250, 250, 0}};
    return kColours[(x < 40 ? 0 : 1) + (y < 30 ? 0 : 2)];
  };
  std::string error;
  ASSERT_TRUE(DrawSheetCell(canvas_, layout_, 1, "PIC00002.JPG", MakeDib(80, 60, quadrant), error))
      << error;
  const Picture sheet = CanvasPicture(canvas_);
  const Rect box = ThumbnailBox(layout_, 1);
  for (int q = 0; q < 4; ++q) {
    const Rect part{box.x + (q % 2) * 80, box.y + (q / 2) * 60, 80, 60};
    EXPECT_EQ(Differs(sheet, part, quadrant((q % 2) * 40, (q / 2) * 30)), "") << "quadrant " << q;
  }
  // The name's pixels are in its box, and nothing was drawn in the other cell or the margins.
  const Rect label = LabelBox(layout_, 1);
  EXPECT_GT(CountColour(sheet, label, kLabelColour), 100u);
  EXPECT_EQ(CountColour(sheet, {0, 0, sheet.width, sheet.height}, kLabelColour),
            CountColour(sheet, label, kLabelColour));
  const Rect cell0{0, 0, box.x, sheet.height};
  EXPECT_EQ(Differs(sheet, cell0, kSheetBackground), "");
}

TEST_F(SheetDrawingTest, PlaceholderForAMissingOrUnusableThumbnail) {
  std::string error;
  EXPECT_TRUE(DrawSheetCell(canvas_, layout_, 0, "NOTHUMB.JPG", {}, error));
  std::vector<uint8_t> cut = MakeDib(80, 60, [](int32_t, int32_t) { return Rgb{1, 2, 3}; });
  cut.resize(cut.size() - 1);
  EXPECT_FALSE(DrawSheetCell(canvas_, layout_, 1, "CUT.JPG", cut, error));
  EXPECT_NE(error.find("cannot be used"), std::string::npos) << error;

  const Picture sheet = CanvasPicture(canvas_);
  for (size_t cell = 0; cell < 2; ++cell) {
    SCOPED_TRACE(cell);
    const Rect box = ThumbnailBox(layout_, cell);
    // A two-pixel frame, the grey inside with "no thumbnail" across its middle, and the name.
    EXPECT_EQ(Differs(sheet, {box.x, box.y, box.width, 2}, kPlaceholderBorder), "");
    EXPECT_EQ(Differs(sheet, {box.x, box.y, 2, box.height}, kPlaceholderBorder), "");
    EXPECT_EQ(Differs(sheet, {box.x + 2, box.y + 2, box.width - 4, 40}, kPlaceholderFill), "");
    EXPECT_GT(CountColour(sheet, {box.x, box.y + 50, box.width, 20}, kPlaceholderText), 50u);
    EXPECT_EQ(CountColour(sheet, box, Rgb{1, 2, 3}), 0u);
    EXPECT_GT(CountColour(sheet, LabelBox(layout_, cell), kLabelColour), 50u);
  }
}

TEST_F(SheetDrawingTest, UntrustedNameIsDrawnAsItsPrintableForm) {
  std::string error;
  DrawSheetCell(canvas_, layout_, 0,
                "A\x1b\xe9\x01"
                "B.JPG",
                {}, error);
  SheetCanvas plain;
  ASSERT_TRUE(plain.Create(layout_.width, layout_.height, kSheetBackground, error));
  DrawSheetCell(plain, layout_, 0, "A???B.JPG", {}, error);
  EXPECT_EQ(canvas_.rgb(), plain.rgb());
  // A name too long for its box ends in the ellipsis inside the box.
  DrawSheetCell(canvas_, layout_, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", {}, error);
  const Rect label = LabelBox(layout_, 1);
  const Picture sheet = CanvasPicture(canvas_);
  EXPECT_EQ(
      CountColour(sheet, {label.x + label.width, label.y, kColumnGap, label.height}, kLabelColour),
      0u);
}

// --- Choosing the files ---

TEST(SheetSelectionTest, PicturesByDefaultOrWhatThePathsChoose) {
  const std::vector<std::string> listing = {
      "1:DCIM/",           "1:DCIM/TRIP/",      "1:DCIM/PIC00001.JPG", "1:DCIM/PIC00002.jpeg",
      "1:DCIM/TRIP/B.JPG", "1:README.TXT",      "1:DCIM/PIC00001.JPG", "2:SYSTEM/APP.JPG",
      "1:DCIM/SOUND.WAV",  "1:DCIMX/OTHER.JPG", "1:DCIM/RAW.RAW",
  };
  const struct {
    std::vector<std::string> selectors;
    std::vector<size_t> expected;
  } cases[] = {
      {{}, {2, 3, 4, 7, 9}},
      {{"1:DCIM"}, {2, 3, 4}},
      {{"1:DCIM/"}, {2, 3, 4}},
      {{"1:DCIM/TRIP"}, {4}},
      {{"1:"}, {2, 3, 4, 9}},
      {{"1:DCIM/*.JPG"}, {2}},
      {{"1:DCIM/*"}, {2, 3, 8, 10}},  // a pattern takes every file it matches
      {{"1:DCIM/*/*"}, {4}},
      {{"1:DCIM/PIC0000?.*", "2:*/*"}, {2, 3, 7}},
      {{"1:DCIM/RAW.RAW"}, {10}},  // a file named on its own, whatever its kind
      {{"1:README.TXT", "1:DCIM/TRIP/B.JPG"}, {4, 5}},
      {{"1:DCIM/TRIP/", "1:DCIM/TRIP/B.JPG"}, {4}},
      {{"3:"}, {}},
      {{"1:NOWHERE"}, {}},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& s : c.selectors) joined += s + " ";
    EXPECT_EQ(SelectSheetFiles(listing, c.selectors), c.expected) << joined;
  }
}

TEST(SheetSelectionTest, OutputFormatsAndPathsOnTheCommandLine) {
  const struct {
    const char* path;
    SheetFormat format;
  } formats[] = {
      {"sheet.png", SheetFormat::kPng},      {"SHEET.PNG", SheetFormat::kPng},
      {"a/b.Bmp", SheetFormat::kBmp},        {"/tmp/x.png.bmp", SheetFormat::kBmp},
      {"sheet.jpg", SheetFormat::kUnknown},  {"sheet", SheetFormat::kUnknown},
      {".png", SheetFormat::kUnknown},       {"dir/.bmp", SheetFormat::kUnknown},
      {"sheet.png/", SheetFormat::kUnknown}, {"-", SheetFormat::kUnknown},
      {"", SheetFormat::kUnknown},
  };
  for (const auto& f : formats) EXPECT_EQ(SheetFormatFor(f.path), f.format) << f.path;

  const struct {
    std::string selector;
    bool usable;
  } selectors[] = {
      {"1:DCIM", true},
      {"1:", true},
      {"-1:X", true},
      {"12:*.JPG", true},
      {"DCIM", false},
      {":DCIM", false},
      {"x:DCIM", false},
      {"1", false},
      {"-:X", false},
      {"", false},
      {std::string("1:A\0B", 5), false},
  };
  for (const auto& s : selectors) {
    std::string error;
    EXPECT_EQ(CheckSheetSelector(s.selector, error), s.usable) << s.selector;
    EXPECT_EQ(error.empty(), s.usable) << s.selector;
  }
}

// --- The files ---

TEST(SheetFileTest, PngAndBmpHoldTheCanvasExactly) {
  SheetCanvas canvas;
  std::string error;
  ASSERT_TRUE(canvas.Create(37, 11, kSheetBackground, error));  // odd sizes: BMP rows padded
  for (int32_t y = 0; y < 11; ++y)
    for (int32_t x = 0; x < 37; ++x)
      canvas.Fill({x, y, 1, 1}, Rgb{uint8_t(x * 7), uint8_t(y * 23), uint8_t(x ^ y)});
  for (SheetFormat format : {SheetFormat::kPng, SheetFormat::kBmp}) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(EncodeSheet(canvas, format, bytes, error)) << error;
    const Picture back = format == SheetFormat::kPng ? ReadPng(bytes) : ReadBmp(bytes);
    EXPECT_EQ(back.width, 37);
    EXPECT_EQ(back.height, 11);
    EXPECT_EQ(back.rgb, canvas.rgb()) << (format == SheetFormat::kPng ? "png" : "bmp");
  }
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(EncodeSheet(canvas, SheetFormat::kUnknown, bytes, error));
}

// --- End to end ---

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A camera with a 2 x 2 thumbnail of known colours (pixel pairs Cb, Y0, Cr, Y1: grey 40 and 200
// above, and below Y 90 and 250 with Cr 255, which converts to (255, 0, 90) and
// (255, 159, 250)), a picture without a thumbnail, and a text file.
class CliContactSheet : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_ / "state.json") << R"({"drives": [1],
        "folders": [{"drive": 1, "path": "DCIM/"}],
        "files": [
          {"drive": 1, "folder": "DCIM/", "name": "KNOWN.JPG", "content": "ff d8 ff d9",
           "thumbnail": {"width": 2, "height": 2, "hex": "80 28 80 c8 80 5a ff fa"}},
          {"drive": 1, "folder": "DCIM/", "name": "NOTHUMB.JPG", "content": "ff d8 ff d9"},
          {"drive": 1, "folder": "DCIM/", "name": "NOTE.TXT", "content": "41"}]})";
    camera_ = std::make_unique<EmulatorProcess>(
        std::vector<std::string>{"--no-pacing", "--state", dir_ / "state.json"});
    ASSERT_FALSE(camera_->Path().empty());
  }
  RunResult Sheet(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", camera_->Path(), "--json", "contact-sheet"});
    return RunKavlo(args);
  }

  ScratchFolder dir_;
  std::unique_ptr<EmulatorProcess> camera_;
};

TEST_F(CliContactSheet, KnownThumbnailAndPlaceholderInPngAndBmp) {
  for (const char* name : {"sheet.png", "sheet.bmp"}) {
    SCOPED_TRACE(name);
    const std::string out = dir_ / name;
    const RunResult run = Sheet({"-o", out});
    // One thumbnail could not be fetched: exit 1, and the sheet is written all the same.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("no thumbnail for 1:DCIM/NOTHUMB.JPG"), std::string::npos) << run.err;
    const json answer = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << run.out;
    EXPECT_EQ(answer["output"], out);
    EXPECT_EQ(answer["cells"], 2);
    ASSERT_EQ(answer["failures"].size(), 1u) << answer.dump();
    EXPECT_EQ(answer["failures"][0]["path"], "1:DCIM/NOTHUMB.JPG");
    EXPECT_LT(answer["failures"][0]["result"].get<int>(), 0);
    EXPECT_EQ(answer["result"], answer["failures"][0]["result"]);

    const std::vector<uint8_t> bytes = ReadAll(out);
    const Picture sheet = std::string(name).ends_with(".png") ? ReadPng(bytes) : ReadBmp(bytes);
    ASSERT_EQ(sheet.width, 384);  // two cells side by side
    ASSERT_EQ(sheet.height, 192);
    // The 2 x 2 thumbnail at 60 times its size, centred in the first box (24, 24, 160, 120).
    EXPECT_EQ(Differs(sheet, {24, 24, 20, 120}, kSheetBackground), "");
    EXPECT_EQ(Differs(sheet, {44, 24, 60, 60}, Rgb{40, 40, 40}), "");
    EXPECT_EQ(Differs(sheet, {104, 24, 60, 60}, Rgb{200, 200, 200}), "");
    EXPECT_EQ(Differs(sheet, {44, 84, 60, 60}, Rgb{255, 0, 90}), "");
    EXPECT_EQ(Differs(sheet, {104, 84, 60, 60}, Rgb{255, 159, 250}), "");
    EXPECT_EQ(Differs(sheet, {164, 24, 20, 120}, kSheetBackground), "");
    // The second cell is the placeholder; both have their names.
    EXPECT_EQ(Differs(sheet, {200, 24, 160, 2}, kPlaceholderBorder), "");
    EXPECT_EQ(Differs(sheet, {202, 26, 156, 40}, kPlaceholderFill), "");
    EXPECT_GT(CountColour(sheet, {24, 150, 160, 18}, kLabelColour), 100u);
    EXPECT_GT(CountColour(sheet, {200, 150, 160, 18}, kLabelColour), 100u);
  }
  // Only the sheets: no temporary file left beside them.
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"sheet.bmp", "sheet.png", "state.json"}));

  // Choosing the one picture that has a thumbnail: success.
  const RunResult one = Sheet({"-o", dir_ / "one.png", "1:DCIM/K*"});
  EXPECT_EQ(one.status, 0) << one.err;
  const json answer = json::parse(one.out, nullptr, false);
  EXPECT_EQ(answer.value("result", -1), 0) << one.out;
  EXPECT_EQ(answer["cells"], 1);
  EXPECT_EQ(answer["failures"], json::array());
  EXPECT_EQ(ReadPng(ReadAll(dir_ / "one.png")).width, 208);
}

TEST_F(CliContactSheet, AnExistingSheetIsKeptUnlessOverwriteIsGiven) {
  const std::string out = dir_ / "sheet.png";
  std::ofstream(out) << "mine";
  // Refused before the port is opened: the port named does not exist.
  const RunResult refused = RunKavlo({"--port", "/nonexistent/tty", "contact-sheet", "-o", out});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("exists already (give --overwrite to replace it)"), std::string::npos)
      << refused.err;
  EXPECT_EQ(ReadAll(out), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));

  const RunResult replaced = Sheet({"-o", out, "--overwrite", "1:DCIM/KNOWN.JPG"});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(ReadPng(ReadAll(out)).width, 208);
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"sheet.png", "state.json"}));

  // A folder that does not exist is a local failure.
  const RunResult nowhere = Sheet({"-o", dir_ / "no/such/sheet.png"});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_NE(nowhere.out.find("LOCAL_FAILURE"), std::string::npos) << nowhere.out;
}

// A camera that stops answering after the first thumbnail: the sheet is still written, with
// placeholders, and once no camera answers at all the rest are not asked for (each would wait
// out a whole connect).
TEST(CliContactSheetLostCamera, TheSheetIsWrittenAndTheRestAreNotAskedFor) {
  ScratchFolder dir;
  std::string files;
  for (const char* name : {"A1.JPG", "A2.JPG", "A3.JPG", "A4.JPG", "A5.JPG"})
    files += std::string(files.empty() ? "" : ",") +
             R"({"drive": 1, "folder": "DCIM/", "name": ")" + name +
             R"(", "content": "00", "thumbnail": {"width": 2, "height": 1, "hex": "80 10 80 f0"}})";
  std::ofstream(dir / "state.json")
      << R"({"drives": [1], "folders": [{"drive": 1, "path": "DCIM/"}], "files": [)" << files
      << "]}";
  // The opening command, the two of the listing, and one thumbnail are answered.
  EmulatorProcess camera({"--no-pacing", "--state", dir / "state.json", "--fault", "silent-after=4",
                          "--fault", "silent-for-good"});
  ASSERT_FALSE(camera.Path().empty());
  const RunResult run =
      RunKavlo({"--port", camera.Path(), "--json", "contact-sheet", "-o", dir / "s.png"}, 60000);
  EXPECT_EQ(run.status, 1) << run.err;
  const json answer = json::parse(run.out, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << run.out;
  EXPECT_EQ(answer["cells"], 5);
  const json& failures = answer["failures"];
  ASSERT_EQ(failures.size(), 4u) << answer.dump();
  EXPECT_EQ(failures[0]["path"], "1:DCIM/A2.JPG");
  EXPECT_EQ(failures[0]["name"], "RESULT_COMM_FAILED");
  EXPECT_EQ(failures[1]["name"], "RESULT_NO_CAMERA");
  EXPECT_NE(failures[1]["message"], failures[2]["message"]);
  for (size_t i = 2; i < 4; ++i) {
    EXPECT_EQ(failures[i]["name"], "RESULT_NO_CAMERA") << i;
    EXPECT_EQ(failures[i]["message"], "not asked: the camera had stopped answering") << i;
  }
  EXPECT_NE(run.err.find("2 more thumbnails were not asked for"), std::string::npos) << run.err;
  const Picture sheet = ReadPng(ReadAll(dir / "s.png"));
  EXPECT_EQ(sheet.width, 912);
  EXPECT_EQ(Differs(sheet, {24 + 176, 24, 160, 2}, kPlaceholderBorder), "");
  EXPECT_EQ(sheet.At(24, 24 + 20), (Rgb{16, 16, 16}));  // the first one's thumbnail
}

TEST(CliContactSheetUsage, BadUsageIsRefusedBeforeThePortIsOpened) {
  const std::vector<std::vector<std::string>> rows = {
      {"-o", "sheet.jpg"},
      {"-o", ""},
      {"-o", "-"},
      {"-o", "s.png", "--columns", "0"},
      {"--columns", "65"},
      {"--columns", "many"},
      {"-o", "s.png", "DCIM"},
      {"-o", "s.png", "1:DCIM", "x:Y"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"--port", "/nonexistent/tty", "contact-sheet"};
    args.insert(args.end(), row.begin(), row.end());
    const RunResult r = RunKavlo(args);
    std::string joined;
    for (const std::string& a : row) joined += a + " ";
    EXPECT_EQ(r.status, 2) << joined << ": " << r.err;
    EXPECT_NE(r.err.find("kavlo: "), std::string::npos) << joined;
  }
}

// The default emulated camera: each cell is the thumbnail `get --type thum` writes, at twice its
// size, and a terminal shows how far the sheet is.
TEST(CliContactSheetDefault, CellsAreTheCamerasThumbnailsAndProgressIsShown) {
  EmulatorProcess camera({"--no-pacing"});
  ASSERT_FALSE(camera.Path().empty());
  ScratchFolder dir;
  cli_e2e::ChildSetup terminal;
  terminal.stderrIsTerminal = true;
  cli_e2e::Child child({"--port", camera.Path(), "contact-sheet", "-o", dir / "s.png"}, terminal);
  const RunResult run = child.Finish(30000);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("thumbnail 1 of 3: 1:DCIM/PIC00001.JPG"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("thumbnail 3 of 3: 1:DCIM/TRIP/PIC00003.JPG"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.out, dir / "s.png" + ": 3 thumbnails in 3 columns and 1 row (560 x 192 pixels)\n");

  const RunResult get = RunKavlo({"--port", camera.Path(), "get", "1:DCIM/PIC00001.JPG", "--type",
                                  "thum", "-o", dir / "t.bmp"});
  ASSERT_EQ(get.status, 0) << get.err;
  const Picture thumbnail = ReadBmp(ReadAll(dir / "t.bmp"));
  ASSERT_EQ(thumbnail.width, 80);
  ASSERT_EQ(thumbnail.height, 60);
  const Picture sheet = ReadPng(ReadAll(dir / "s.png"));
  ASSERT_EQ(sheet.width, 560);
  size_t wrong = 0;
  for (int32_t y = 0; y < 120; ++y)
    for (int32_t x = 0; x < 160; ++x)
      wrong += !(sheet.At(24 + x, 24 + y) == thumbnail.At(x / 2, y / 2));
  EXPECT_EQ(wrong, 0u);

  // A folder chooses the pictures below it.
  const RunResult trip = RunKavlo(
      {"--port", camera.Path(), "--json", "contact-sheet", "-o", dir / "trip.bmp", "1:DCIM/TRIP"});
  EXPECT_EQ(trip.status, 0) << trip.err;
  EXPECT_EQ(json::parse(trip.out, nullptr, false).value("cells", 0), 1) << trip.out;
}

}  // namespace
}  // namespace kavlo::cli
