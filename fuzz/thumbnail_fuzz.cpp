// Fuzz target for thumbnail conversion: any width, height and amount of pixel data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "commands/thumbnail.h"

using namespace kavlo;

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

int32_t Le32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                 uint32_t(p[3]) << 24);
}

}  // namespace

// Input: width (4 bytes, little-endian), height (4 bytes), then the camera's pixel bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const int32_t width = Le32(data);
  const int32_t height = Le32(data + 4);
  const size_t pixelBytes = size - 8;
  // Exactly the pixel data on the heap, so any read past the end is caught.
  std::unique_ptr<uint8_t[]> pixels(new uint8_t[pixelBytes]);
  if (pixelBytes) std::memcpy(pixels.get(), data + 8, pixelBytes);

  ReorderThumbnailPairs(pixels.get(), pixelBytes);
  SIZE_T blockSize = 0;
  HGLOBAL block = ThumbnailToBitmap(pixels.get(), pixelBytes, width, height, &blockSize);
  if (!block) {
    Require(blockSize == 0);
    return 0;
  }
  Require(width > 0 && height > 0 && ThumbnailSourceBytes(width, height) <= pixelBytes);
  const uint64_t stride = ((3 * uint64_t(width) + 3) / 4) * 4;
  Require(blockSize == stride * uint64_t(height) + kBitmapHeaderSize);
  Require(GlobalSize(block) == blockSize);
  auto* bitmap = static_cast<const uint8_t*>(GlobalLock(block));
  Require(bitmap != nullptr);
  // Padding after each row's pixels stays zero.
  for (int32_t row = 0; row < height; ++row)
    for (uint64_t i = 3 * uint64_t(width); i < stride; ++i)
      Require(bitmap[kBitmapHeaderSize + row * stride + i] == 0);
  GlobalUnlock(block);
  Require(GlobalFree(block) == nullptr);
  return 0;
}
