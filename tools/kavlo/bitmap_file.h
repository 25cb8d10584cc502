// Packed 24-bit device-independent bitmaps (the host image form 'bkst' and converted thumbnails)
// and the .bmp files made from them.
//
// A packed DIB is a 40-byte BITMAPINFOHEADER (little-endian) followed directly by the pixel
// rows: bottom-up, three bytes per pixel in the order blue, green, red, each row padded with
// zeros to a multiple of four bytes. No colour table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kavlo::cli {

constexpr size_t kDibHeaderSize = 40;
constexpr size_t kBmpFileHeaderSize = 14;
// Largest pixel area accepted anywhere (256 MiB, some 89 million pixels); larger images are
// refused as unusable rather than allocated.
constexpr uint64_t kMaxDibPixelBytes = uint64_t(1) << 28;

// The shape of a packed DIB whose header has been checked against the bytes that hold it.
struct DibShape {
  int32_t width = 0;
  int32_t height = 0;     // positive: rows stored bottom-up
  uint32_t stride = 0;    // bytes per row, a multiple of 4
  size_t pixelBytes = 0;  // stride * height
};

// Bytes per row of a 24-bit image of `width` pixels; 0 when width is not positive or the image
// would exceed kMaxDibPixelBytes.
uint32_t DibStride(int32_t width);

// Shape of a new width x height image; false when either is not positive or the pixel area
// would exceed kMaxDibPixelBytes. Touches nothing but `shape` (safe between setjmp and longjmp).
bool FitDibShape(int32_t width, int32_t height, DibShape& shape);

// As FitDibShape, with a message in `error` on failure; false (with `error`) when either is not
// positive or the pixel area would exceed kMaxDibPixelBytes.
bool MakeDibShape(int32_t width, int32_t height, DibShape& shape, std::string& error);

// Writes the 40-byte header of `shape` at `out` (which must hold kDibHeaderSize bytes): size 40,
// planes 1, 24 bits, uncompressed, image size 0, no resolution, no colour table.
void WriteDibHeader(uint8_t* out, const DibShape& shape);

// Checks a packed DIB held in `dib` (which may be longer than header + pixels, as a global block
// can be). Accepts only the form described above; every field is checked and the pixel rows
// must lie within `dib`. False with `error` otherwise.
bool CheckDib(std::span<const uint8_t> dib, DibShape& shape, std::string& error);

// The bytes of a .bmp file holding the packed DIB `dib`: a 14-byte file header ('BM', file
// size, pixel offset 54), the DIB header and the pixel rows. Bytes of `dib` after the pixel
// rows are not written. False with `error` when `dib` fails CheckDib.
bool DibToBmpFile(std::span<const uint8_t> dib, std::vector<uint8_t>& file, std::string& error);

// The packed DIB held in the .bmp file `file`: checks the file header (type, size equal to the
// file's length, pixel offset inside the file) and the DIB header, then returns header + pixel
// rows. False with `error` for any other file.
bool BmpFileToDib(std::span<const uint8_t> file, std::vector<uint8_t>& dib, std::string& error);

}  // namespace kavlo::cli
