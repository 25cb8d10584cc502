/*
 * Turns the control's array of file entries into CameraFile records, dropping repeated paths, and
 * releases the array once it has been copied.
 */
#include "camera_listing.h"

#include <algorithm>
#include <cstring>

#include "json_records.h"

namespace kavlo::cli {

void CameraFilesFrom(const FileListEntry* entries, LONG count, std::vector<CameraFile>& files) {
  files.clear();
  for (LONG i = 0; entries && i < count; ++i) {
    CameraFile file;
    file.ref = entries[i].file;
    // Compares the whole path field, bytes after the terminator included; the first entry stays,
    // and with it its length.
    const bool known = std::any_of(files.begin(), files.end(), [&](const CameraFile& f) {
      return std::memcmp(f.ref.path, file.ref.path, sizeof file.ref.path) == 0;
    });
    if (known) continue;
    file.path = FieldText(file.ref.path, strnlen(file.ref.path, sizeof file.ref.path));
    // A negative length leaves `size` unset, which keeps it distinct from an empty file's 0.
    if (entries[i].fileLength >= 0) file.size = uint64_t(entries[i].fileLength);
    files.push_back(std::move(file));
  }
}

LONG ListCameraFiles(CKavloCtrl& ctrl, std::vector<CameraFile>& files) {
  LONG count = 0;
  FileListEntry* entries = nullptr;
  if (LONG r = ctrl.GetEveryFile(&count, &entries); r != 0) return r;
  CameraFilesFrom(entries, count, files);
  CoTaskMemFree(entries);
  return 0;
}

}  // namespace kavlo::cli
