// Thumbnail conversion: YCbCr 4:2:2 pixel pairs to a packed 24-bit bottom-up bitmap.
#include "commands/thumbnail.h"

#include <cstring>
#include <limits>

#include "commands/global_block.h"

namespace kavlo {
namespace {

uint8_t Clamp(int32_t v) {
  return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// The JFIF YCbCr-to-RGB rule in 16.16 fixed point; >> on a negative int32_t is an arithmetic
// shift. Writes blue, green, red.
void PutPixel(uint8_t* out, int32_t y, int32_t u, int32_t v) {
  const int32_t luma = 65536 * y;
  out[0] = Clamp((luma + 116129 * u) >> 16);
  out[1] = Clamp((luma - 22553 * u - 46801 * v) >> 16);
  out[2] = Clamp((luma + 91881 * v) >> 16);
}

}  // namespace

void WriteBitmapInfoHeader(uint8_t* destination, int32_t width, int32_t height) {
  std::memset(destination, 0, kBitmapHeaderSize);
  PutLe32(destination + 0, uint32_t(kBitmapHeaderSize));
  PutLe32(destination + 4, uint32_t(width));
  PutLe32(destination + 8, uint32_t(height));
  PutLe16(destination + 12, 1);   // planes
  PutLe16(destination + 14, 24);  // bits per pixel
  // Compression, image size, resolutions and colour counts stay 0.
}

uint64_t ThumbnailSourceBytes(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  uint64_t pairs = (uint64_t(width) + 1) / 2;
  return pairs * 4 * uint64_t(height);  // below 2^63 for any 32-bit width and height
}

void ReorderThumbnailPairs(uint8_t* data, size_t size) {
  for (size_t i = 0; i + 4 <= size; i += 4) {
    uint8_t cb = data[i], y0 = data[i + 1], cr = data[i + 2], y1 = data[i + 3];
    data[i] = y0;
    data[i + 1] = y1;
    data[i + 2] = cb;
    data[i + 3] = cr;
  }
}

HGLOBAL ThumbnailToBitmap(const uint8_t* pixels, size_t pixelBytes, int32_t width, int32_t height,
                          SIZE_T* blockSize) {
  if (blockSize) *blockSize = 0;
  if (width <= 0 || height <= 0 || !pixels) return nullptr;
  if (ThumbnailSourceBytes(width, height) > pixelBytes) return nullptr;

  // Sizes in 64 bits: 3 * width overflows 32 bits for large widths, and the size handed back
  // to the host is a signed 32-bit number.
  const uint64_t stride = ((3 * uint64_t(width) + 3) / 4) * 4;
  const uint64_t size = stride * uint64_t(height) + kBitmapHeaderSize;
  if (size > uint64_t(std::numeric_limits<int32_t>::max())) return nullptr;

  OwnedGlobalBlock block;
  uint8_t* bitmap = block.AllocateLocked(SIZE_T(size));
  if (!bitmap) return nullptr;

  WriteBitmapInfoHeader(bitmap, width, height);
  const uint8_t* source = pixels;
  for (int32_t r = 0; r < height; ++r) {
    uint8_t* out = bitmap + kBitmapHeaderSize + uint64_t(height - 1 - r) * stride;
    for (int32_t j = 0; j < width; j += 2, source += 4) {
      const int32_t u = int32_t(source[2]) - 128;
      const int32_t v = int32_t(source[3]) - 128;
      PutPixel(out, source[0], u, v);
      out += 3;
      if (j + 1 < width) {
        PutPixel(out, source[1], u, v);
        out += 3;
      }
    }
  }

  if (blockSize) *blockSize = SIZE_T(size);
  return block.Release();
}

}  // namespace kavlo
