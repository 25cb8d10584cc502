// A program built against the installed libkavlo: it connects to the camera on a serial device,
// lists the camera's files and downloads one of them.
//
//   kavlo_download_one DEVICE [CAMERA-PATH [LOCAL-FILE]]
//
// DEVICE is the camera's serial port: /dev/ttyUSB0 for a USB adapter, or the pseudo-terminal
// that `kavlo emulate` prints. Without CAMERA-PATH (as in 1:DCIM/PIC00001.JPG) the first file
// of the listing is downloaded; LOCAL-FILE defaults to that file's name in this folder.
#include <kavlo/kavlo_ctrl.h>
#include <kavlo/platform.h>
#include <kavlo/ports.h>
#include <kavlo/records.h>
#include <kavlo/results.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Prints what a failed member says and returns the program's exit status.
int Fail(const char* what, LONG result) {
  std::fprintf(stderr, "%s failed: %s (%s)\n", what, kavlo::ResultMessage(result),
               kavlo::ResultName(result));
  return 1;
}

// The text of a fixed-size name field, which the camera need not end with a NUL.
std::string FieldText(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

// The last part of a camera path ("1:DCIM/PIC00001.JPG" -> "PIC00001.JPG") as a local file name.
// Names come from the camera: one that could leave this folder or confuse a terminal is not
// used.
std::string LocalName(const std::string& cameraPath) {
  const std::string name = cameraPath.substr(cameraPath.find_last_of("/:") + 1);
  bool plain = !name.empty() && name != "." && name != "..";
  for (unsigned char c : name) plain = plain && c >= 0x20 && c != 0x7f;
  return plain ? name : "download.bin";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s DEVICE [CAMERA-PATH [LOCAL-FILE]]\n", argv[0]);
    return 2;
  }
  // COM1 is the device given, and the control uses COM1 alone instead of searching the ports.
  if (!kavlo::BindPortPath(1, argv[1])) {
    std::fprintf(stderr, "unusable device path: %s\n", argv[1]);
    return 2;
  }
  kavlo::CKavloCtrl camera;
  kavlo::FeatureValueRecord port{};
  port.featureCode = kavlo::FourCC("cmpt");
  port.valueType = kavlo::TAG_INTEGER;
  port.value.integer = 1;
  if (LONG r = camera.SetFeature(&port); r != 0) return Fail("choosing the port", r);

  if (LONG r = camera.Connect(TRUE); r != 0) {
    // The port itself may be the cause (absent, busy, permission): the diagnostics say which.
    kavlo::PortDiagnostics diagnostics;
    if (camera.GetPortDiagnostics(&diagnostics) == 0 && diagnostics.LastAttempt() &&
        !diagnostics.LastAttempt()->open)
      std::fprintf(stderr, "%s\n", kavlo::PortOpenMessage(diagnostics.LastAttempt()->open).c_str());
    return Fail("connecting", r);
  }
  kavlo::SpecificationRecord identity{};
  if (LONG r = camera.GetSpecification(&identity); r != 0) return Fail("reading the identity", r);
  std::printf("camera: %s\n", FieldText(identity.vdid, sizeof identity.vdid).c_str());

  // The whole camera's listing: folders end with '/', and a folder may be listed twice.
  LONG count = 0;
  kavlo::HostFileRef* list = nullptr;
  if (LONG r = camera.GetFileList(nullptr, &count, &list); r != 0) return Fail("listing", r);
  std::string chosen = argc > 2 ? argv[2] : "";
  for (LONG i = 0; i < count; ++i) {
    const std::string path = FieldText(list[i].path, sizeof list[i].path);
    std::printf("  %s\n", path.c_str());
    if (chosen.empty() && !path.empty() && path.back() != '/') chosen = path;
  }
  CoTaskMemFree(list);  // lists are task memory
  if (chosen.empty()) {
    std::fprintf(stderr, "the camera holds no file\n");
    return 1;
  }

  kavlo::HostFileRef file{};
  file.kind = 1;
  if (chosen.size() >= sizeof file.path) {
    std::fprintf(stderr, "camera path too long: %s\n", chosen.c_str());
    return 2;
  }
  std::memcpy(file.path, chosen.data(), chosen.size());
  HGLOBAL data = nullptr;
  LONG size = 0;
  if (LONG r = camera.GetData(kavlo::FourCC("file"), &file, 0, &data, &size); r != 0)
    return Fail(("downloading " + chosen).c_str(), r);

  // Downloaded data is movable global memory: locked to be read, then freed.
  const std::string local = argc > 3 ? argv[3] : LocalName(chosen);
  const void* bytes = GlobalLock(data);
  std::FILE* out = std::fopen(local.c_str(), "wb");
  const bool written = out && bytes && std::fwrite(bytes, 1, size_t(size), out) == size_t(size);
  const bool closed = out && std::fclose(out) == 0;
  GlobalUnlock(data);
  GlobalFree(data);
  if (!written || !closed) {
    std::fprintf(stderr, "cannot write %s\n", local.c_str());
    if (out) std::remove(local.c_str());
    return 1;
  }
  std::printf("downloaded %s: %ld bytes into %s\n", chosen.c_str(), long(size), local.c_str());
  camera.Connect(FALSE);
  return 0;
}
