// Camera thumbnails: the camera's YCbCr 4:2:2 pixel pairs and their conversion into a packed
// 24-bit bottom-up bitmap for the host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kavlo/platform.h"

namespace kavlo {

// Size of the bitmap header (BITMAPINFOHEADER) at the start of a converted thumbnail.
constexpr size_t kBitmapHeaderSize = 40;

// Writes the 40-byte BITMAPINFOHEADER of a packed 24-bit bottom-up bitmap of width x height at
// `destination`: size 40, width, height, one plane, 24 bits per pixel, every other field 0.
void WriteBitmapInfoHeader(uint8_t* destination, int32_t width, int32_t height);

// Bytes of source pixel data a width x height thumbnail needs: ceil(width / 2) pairs of four
// bytes per row. 0 for a non-positive width or height.
uint64_t ThumbnailSourceBytes(int32_t width, int32_t height);

// Turns the camera's pixel pair order Cb, Y0, Cr, Y1 into Y0, Y1, Cb, Cr, in place, for each
// complete group of four bytes; 1 to 3 trailing bytes stay as they are.
void ReorderThumbnailPairs(uint8_t* data, size_t size);

// Converts pixel pairs in the order Y0, Y1, Cb, Cr (rows top down, ceil(width / 2) pairs each)
// into a new movable, zero-initialised global block: a 40-byte BITMAPINFOHEADER followed by
// bottom-up rows of blue, green, red bytes padded to ((3 * width + 3) / 4) * 4. Reads no more
// than `pixelBytes` bytes of `pixels`. Returns the block, unlocked, and stores its size in
// *blockSize (if given); the caller owns the block and frees it with GlobalFree. Returns null
// (and size 0) when width or height is not positive, when fewer source bytes are given than the
// image needs, when the block would exceed 2^31 - 1 bytes, or when it cannot be allocated.
HGLOBAL ThumbnailToBitmap(const uint8_t* pixels, size_t pixelBytes, int32_t width, int32_t height,
                          SIZE_T* blockSize);

}  // namespace kavlo
