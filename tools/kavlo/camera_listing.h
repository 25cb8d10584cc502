// The camera's files with their lengths, for get-all: one exchange lists every file of every
// drive with the length the camera gives for it, so that the whole run knows its size (progress,
// time left, free space, --new) without asking about each file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kavlo/kavlo_ctrl.h"

namespace kavlo::cli {

// One file of the camera.
struct CameraFile {
  HostFileRef ref{};             // as GetFileList would give it: sent back unchanged to fetch it
  std::string path;              // its path as text (the camera's Latin-1 read as UTF-8)
  std::optional<uint64_t> size;  // the length the camera lists (nothing when it gives < 0)
};

// Reads the camera's answer to the whole-camera file list (command 64, list scope 1): its count
// and 60-byte entries, never past `answer`, whatever the count says. Folders (entries without a
// file name) are left out, and a file listed twice is kept once. False when the answer is too
// short for its count.
bool ReadCameraFileList(std::span<const uint8_t> answer, std::vector<CameraFile>& files);

// Lists every file of the camera in one exchange, through SendReceiveCameraDirect. Returns 0 or
// the member's result.
LONG ListCameraFiles(CKavloCtrl& ctrl, std::vector<CameraFile>& files);

}  // namespace kavlo::cli
