#include "png_file.h"

#include <png.h>

#include <cstring>

namespace kavlo::cli {

bool EncodePng(int32_t width, int32_t height, std::span<const uint8_t> rgb,
               std::vector<uint8_t>& png, std::string& error) {
  if (width < 1 || height < 1 || uint64_t(width) * uint64_t(height) * 3 != rgb.size()) {
    error = "the picture's size does not match its pixels";
    return false;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = PNG_FORMAT_RGB;
  const auto stride = png_int_32(width) * 3;
  // A sheet is mostly flat background and compresses well: start with a buffer of a quarter of
  // the pixels; a failed write that asks for more says how much it needs, and the second one
  // then succeeds.
  png_alloc_size_t capacity = rgb.size() / 4 + 4096;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<uint8_t> out(capacity);
    png_alloc_size_t size = capacity;
    if (png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), stride, nullptr)) {
      out.resize(size);
      png = std::move(out);
      png_image_free(&image);
      return true;
    }
    if (size <= capacity) break;  // an error, not a full buffer
    capacity = size;
    image.warning_or_error = 0;
    image.message[0] = '\0';
  }
  error = std::string("the PNG encoder failed: ") +
          (image.message[0] ? image.message : "no reason given");
  png_image_free(&image);
  return false;
}

}  // namespace kavlo::cli
