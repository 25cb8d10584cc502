/*
 * Converts uncompressed 24-bit bitmaps between a packed DIB, which is a header followed directly
 * by its pixels, and the bytes of a .bmp file. Sizes come from DibStride by way of FitDibShape,
 * which keeps them within kMaxDibPixelBytes. Both conversions pass their input through CheckDib
 * before building the result from the shape it returns. Where a function takes an error string,
 * failure returns false with a text in it and leaves the other output as it was.
 */
#include "bitmap_file.h"

#include <cstring>

#include "commands/thumbnail.h"

namespace kavlo::cli {

namespace {

uint32_t Le32(const uint8_t* p) {
  // Each byte is widened before its shift, as a byte of 0x80 or more shifted by 24 would not fit a
  // signed int.
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}
void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

bool Fail(std::string& error, const char* text) {
  error = text;
  return false;
}

}  // namespace

// Rows are padded to a multiple of 4 bytes: width 5 needs 15 bytes and gets 16. The sum is done in
// 64 bits because three times a large width overflows 32. Zero means the width is unusable.
uint32_t DibStride(int32_t width) {
  if (width <= 0) return 0;
  uint64_t stride = (uint64_t(width) * 3 + 3) / 4 * 4;
  return stride > kMaxDibPixelBytes ? 0 : uint32_t(stride);
}

bool FitDibShape(int32_t width, int32_t height, DibShape& shape) {
  if (width <= 0 || height <= 0) return false;
  uint32_t stride = DibStride(width);
  uint64_t pixels = uint64_t(stride) * uint64_t(height);
  if (stride == 0 || pixels > kMaxDibPixelBytes) return false;
  shape = DibShape{width, height, stride, size_t(pixels)};
  return true;
}

bool MakeDibShape(int32_t width, int32_t height, DibShape& shape, std::string& error) {
  if (width <= 0 || height <= 0) return Fail(error, "image width and height must be positive");
  if (!FitDibShape(width, height, shape)) return Fail(error, "image is too large");
  return true;
}

// The tool's bitmaps have the form of the library's converted thumbnails, so one writer serves.
static_assert(kDibHeaderSize == kBitmapHeaderSize);

void WriteDibHeader(uint8_t* out, const DibShape& shape) {
  WriteBitmapInfoHeader(out, shape.width, shape.height);
}

bool CheckDib(std::span<const uint8_t> dib, DibShape& shape, std::string& error) {
  if (dib.size() < kDibHeaderSize) return Fail(error, "bitmap is shorter than its header");
  const uint8_t* h = dib.data();
  if (Le32(h + 0) != kDibHeaderSize) return Fail(error, "bitmap header size is not 40");
  // Read as signed, so a top-down bitmap shows up as a negative height and gets its own message
  // below instead of the one about positive sizes.
  int32_t width = int32_t(Le32(h + 4));
  int32_t height = int32_t(Le32(h + 8));
  if (Le16(h + 12) != 1) return Fail(error, "bitmap planes is not 1");
  if (Le16(h + 14) != 24) return Fail(error, "bitmap is not 24 bits per pixel");
  if (Le32(h + 16) != 0) return Fail(error, "bitmap is compressed");
  if (Le32(h + 32) != 0 || Le32(h + 36) != 0) return Fail(error, "bitmap has a colour table");
  if (height < 0) return Fail(error, "top-down bitmaps are not supported");
  DibShape s;
  if (!MakeDibShape(width, height, s, error)) return false;
  uint32_t imageSize = Le32(h + 20);
  // An uncompressed bitmap may leave this field zero. A 3 by 2 image has a stride of 12, so 0 and
  // 24 are accepted.
  if (imageSize != 0 && imageSize != s.pixelBytes)
    return Fail(error, "bitmap image size does not match its width and height");
  // The length check at the top keeps this subtraction from wrapping. Surplus bytes after the
  // pixels are accepted here, and both conversions drop them.
  if (dib.size() - kDibHeaderSize < s.pixelBytes)
    return Fail(error, "bitmap is shorter than its width and height need");
  shape = s;
  return true;
}

bool DibToBmpFile(std::span<const uint8_t> dib, std::vector<uint8_t>& file, std::string& error) {
  DibShape shape;
  if (!CheckDib(dib, shape, error)) return false;
  size_t dibBytes = kDibHeaderSize + shape.pixelBytes;
  size_t total = kBmpFileHeaderSize + dibBytes;
  if (total > UINT32_MAX) return Fail(error, "bitmap is too large for a .bmp file");
  file.assign(total, 0);
  file[0] = 'B';
  file[1] = 'M';
  PutLe32(file.data() + 2, uint32_t(total));
  PutLe32(file.data() + 10, uint32_t(kBmpFileHeaderSize + kDibHeaderSize));
  std::memcpy(file.data() + kBmpFileHeaderSize, dib.data(), dibBytes);
  return true;
}

bool BmpFileToDib(std::span<const uint8_t> file, std::vector<uint8_t>& dib, std::string& error) {
  if (file.size() < kBmpFileHeaderSize + kDibHeaderSize)
    return Fail(error, "file is too short for a .bmp file");
  if (file[0] != 'B' || file[1] != 'M') return Fail(error, "file is not a .bmp file");
  if (Le32(file.data() + 2) != file.size())
    return Fail(error, ".bmp file size field does not match the file's length");
  uint32_t offset = Le32(file.data() + 10);
  if (offset < kBmpFileHeaderSize + kDibHeaderSize || offset > file.size())
    return Fail(error, ".bmp pixel offset lies outside the file");
  std::span<const uint8_t> header = file.subspan(kBmpFileHeaderSize, kDibHeaderSize);
  // The offset may lie beyond the header, in which case the gap is left out. An offset equal to
  // the file size gives no pixels, and CheckDib then refuses the bitmap as too short.
  std::span<const uint8_t> pixels = file.subspan(offset);
  // Check the header against the pixels that follow the offset, not against the whole file.
  std::vector<uint8_t> packed(header.begin(), header.end());
  packed.insert(packed.end(), pixels.begin(), pixels.end());
  DibShape shape;
  if (!CheckDib(packed, shape, error)) return false;
  packed.resize(kDibHeaderSize + shape.pixelBytes);
  dib = std::move(packed);
  return true;
}

}  // namespace kavlo::cli
