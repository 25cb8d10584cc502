// What the emulated camera holds: the default camera of `kavlo emulate` and --emulated, and the
// camera described by a state file (--state FILE; the format is in emulator/README.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/camera_model.h"

namespace kavlo::cli {

// A small but real camera: identity, clock, state, folders with JPEG pictures (made here, with
// thumbnails and screennails), an audio annotation, system files and features. False with
// `error` only when the pictures cannot be encoded.
bool LoadDefaultContent(emu::CameraModel& model, std::string& error);

// Replaces the parts of `model` that the JSON state file at `path` describes. Local files it
// names are read relative to the file's own folder. False with `error` (naming the key) for a
// file that cannot be read or a value of the wrong kind.
bool LoadStateFile(const std::string& path, emu::CameraModel& model, std::string& error);

// A width x height test picture (colour bars with a gradient, varied by `seed`) as JPEG bytes.
// False with `error` when the encoder fails.
bool MakeTestJpeg(uint32_t width, uint32_t height, uint32_t seed, std::vector<uint8_t>& jpeg,
                  std::string& error);

}  // namespace kavlo::cli
