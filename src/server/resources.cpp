/*
 * Holds the module's version block, property page dialog and toolbox picture as constants and
 * hands them out. The first two are returned as references to function-local statics that point at
 * other static data, so callers need not copy or free them. The picture is assembled on request:
 * ToolboxBitmap writes the headers, then the palette, then the pixel rows, turning each picture
 * character into a four-bit palette index.
 */
#include "server/resources.h"

#include <iterator>
#include <string_view>

#include "component/string_table.h"

namespace kavlo {
namespace {

constexpr const char* kModuleName = "QVR Device Ostrel Serial ActiveX Control Module";

constexpr DialogItem kPageItems[] = {
    {"LTEXT", "TODO: Place controls to manipulate properties of Kavlo Control on this dialog.", -1,
     35, 16, 188, 16},
};

// The picture, top row first; each character is an index into kPalette.
constexpr std::string_view kCameraPicture[15] = {
    "7777777777777777",  //
    "7777777777777777",  //
    "7777700000077777",  //
    "7777088888807777",  //
    "7000000000000007",  //
    "0888888888888880",  //
    "08888800008BB880",  // flash
    "0888808FF8088880",  //
    "088880F44F088880",  // lens
    "088880F44F088880",  //
    "0888808FF8088880",  //
    "0888880000888880",  //
    "0888888888888880",  //
    "7000000000000007",  //
    "7777777777777777",  //
};

// The standard 16 colours, as blue, green, red.
constexpr uint8_t kPalette[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0x80}, {0x00, 0x80, 0x00}, {0x00, 0x80, 0x80},
    {0x80, 0x00, 0x00}, {0x80, 0x00, 0x80}, {0x80, 0x80, 0x00}, {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80}, {0x00, 0x00, 0xFF}, {0x00, 0xFF, 0x00}, {0x00, 0xFF, 0xFF},
    {0xFF, 0x00, 0x00}, {0xFF, 0x00, 0xFF}, {0xFF, 0xFF, 0x00}, {0xFF, 0xFF, 0xFF},
};

constexpr int kWidth = 16;
constexpr int kHeight = 15;
// A row of 16 pixels takes 64 bits: (64 + 31) / 32 gives 2 words, times 4 is 8 bytes. The integer
// division does the rounding, so it must come before the multiplication.
constexpr int kRowBytes = (kWidth * 4 + 31) / 32 * 4;  // rows padded to 32 bits
// File header, information header and 16 palette entries of 4 bytes: 118 bytes, which is also the
// offset where the pixels start.
constexpr uint32_t kHeaderBytes = 14 + 40 + 16 * 4;

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Expects 0 to 9 or a capital A to F and does not check for anything else; 'B' gives 66 - 65 + 10
// = 11.
uint8_t Nibble(char c) {
  return uint8_t(c <= '9' ? c - '0' : c - 'A' + 10);
}

}  // namespace

const VersionBlock& ModuleVersion() {
  static const VersionBlock block = {{1, 1, 0, 1}, {1, 1, 0, 1}, "1, 1, 0, 1",
                                     "1, 1, 0, 1", kModuleName,  kModuleName};
  return block;
}

const DialogTemplate& PropertyPageDialog() {
  static const DialogTemplate dialog = {kStrPropPageCaption,
                                        250,
                                        62,
                                        "MS Sans Serif",
                                        8,
                                        kPageItems,
                                        unsigned(std::size(kPageItems))};
  return dialog;
}

std::vector<uint8_t> ToolboxBitmap() {
  const uint32_t imageBytes = uint32_t(kRowBytes * kHeight);
  std::vector<uint8_t> out;
  out.reserve(kHeaderBytes + imageBytes);
  // File header.
  out.push_back('B');
  out.push_back('M');
  // 118 header bytes and 8 * 15 = 120 pixel bytes make a file of 238 bytes.
  Put32(out, kHeaderBytes + imageBytes);
  Put32(out, 0);
  Put32(out, kHeaderBytes);
  // Information header.
  Put32(out, 40);
  Put32(out, kWidth);
  Put32(out, kHeight);  // positive: bottom-up rows
  Put16(out, 1);        // planes
  Put16(out, 4);        // bits per pixel
  Put32(out, 0);        // uncompressed
  Put32(out, imageBytes);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 16);  // colours used
  Put32(out, 0);
  for (const auto& colour : kPalette) {
    out.insert(out.end(), colour, colour + 3);
    out.push_back(0);
  }
  // The picture is kept top row first, but the positive height promises the bottom row first, so
  // rows go out from 14 down to 0.
  for (int row = kHeight - 1; row >= 0; --row) {
    std::string_view line = kCameraPicture[row];
    // The left pixel takes the high half of the byte: '8' followed by 'B' gives 0x8B.
    for (int x = 0; x < kWidth; x += 2)
      out.push_back(uint8_t(Nibble(line[x]) << 4 | Nibble(line[x + 1])));
    // At this width the 8 pixel bytes already fill the row and nothing is added; padding is needed
    // once kWidth is no longer a multiple of 8.
    for (int pad = kWidth / 2; pad < kRowBytes; ++pad) out.push_back(0);
  }
  return out;
}

}  // namespace kavlo
