// PNG files of 8-bit RGB pictures, made with libpng's simplified interface: it reports every
// failure as a result with a message, so no error handler jumps through our code.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kavlo::cli {

// The bytes of a PNG file holding the width x height picture `rgb` (rows top down, three bytes
// per pixel, nothing between rows). False with `error` when `rgb` is not exactly that size or
// the encoder fails.
bool EncodePng(int32_t width, int32_t height, std::span<const uint8_t> rgb,
               std::vector<uint8_t>& png, std::string& error);

}  // namespace kavlo::cli
