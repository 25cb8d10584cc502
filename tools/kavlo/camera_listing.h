// The camera's files with their lengths, for get-all: one exchange lists every file of every
// drive with the length the camera gives for it, so that the whole run knows its size (progress,
// time left, free space, --new) without asking about each file.
#pragma once

#include <cstdint>
#include <optional>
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

// The files of GetEveryFile's `count` entries, each kept once (a file listed twice is listed
// once), with its path as text.
void CameraFilesFrom(const FileListEntry* entries, LONG count, std::vector<CameraFile>& files);

// Lists every file of the camera in one exchange (GetEveryFile). Returns 0 or the member's
// result.
LONG ListCameraFiles(CKavloCtrl& ctrl, std::vector<CameraFile>& files);

}  // namespace kavlo::cli
