// Fuzz target for file references: host records, camera records and folder texts of any content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "commands/file_ref.h"
#include "kavlo/results.h"

using namespace kavlo;

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool Terminated(const char* field, size_t size) {
  return std::memchr(field, '\0', size);
}

// A converted reference must be usable as it travels: terminated texts, 8.3-sized name,
// and converting its host form again must give the same camera reference.
void CheckHostRef(const HostFileRef& host) {
  CameraFileRef camera;
  LONG result = ToCameraFileRef(host, &camera);
  Require(result == 0 || result == RESULT_INVALID_ARG);
  if (result != 0) return;
  Require(Terminated(camera.folderPath, sizeof(camera.folderPath)));
  Require(std::strlen(camera.fileName) <= kMaxFileNameChars);

  HostFileRef back;
  Require(ToHostFileRef(camera, &back) == 0);
  Require(back.kind == 1 && Terminated(back.path, sizeof(back.path)));
  int32_t drive = CameraDrive(camera);
  if (drive < INT16_MIN || drive > INT16_MAX) return;  // only the low 16 bits reach the host
  CameraFileRef again;
  Require(ToCameraFileRef(back, &again) == 0);
  Require(std::memcmp(&camera, &again, sizeof(camera)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the input's size on the heap, so any read past the end is caught.
  std::unique_ptr<char[]> input(new char[size]);
  if (size) std::memcpy(input.get(), data, size);

  if (size >= sizeof(HostFileRef)) {
    auto host = std::make_unique<HostFileRef>();
    std::memcpy(host.get(), input.get(), sizeof(HostFileRef));
    CheckHostRef(*host);
    host->kind = 1;  // reach the path rules whatever the first bytes were
    CheckHostRef(*host);
  }
  if (size >= sizeof(CameraFileRef)) {
    auto camera = std::make_unique<CameraFileRef>();
    std::memcpy(camera.get(), input.get(), sizeof(CameraFileRef));
    HostFileRef host;
    Require(ToHostFileRef(*camera, &host) == 0);
    Require(Terminated(host.path, sizeof(host.path)));
  }

  // Folder texts come from fixed fields, read up to their NUL.
  std::string_view text = FieldText(input.get(), size);
  Require(text.size() <= size);
  // A reference built from camera texts of any length keeps both fields terminated.
  CameraFileRef built;
  LONG made = MakeCameraFileRef(int32_t(size), text, text.substr(text.size() / 2), &built);
  Require(made == 0 || made == RESULT_INVALID_ARG);
  Require(Terminated(built.folderPath, sizeof(built.folderPath)) &&
          Terminated(built.fileName, sizeof(built.fileName)));
  char folder[32];
  TopLevelFolder(text, folder);
  size_t length = strnlen(folder, sizeof(folder));
  Require(length >= 1 && length < sizeof(folder) && folder[length - 1] == '/');
  return 0;
}
