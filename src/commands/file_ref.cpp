// File and folder references: conversions between the host's text form and the camera's form.
#include "commands/file_ref.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "commands/message_format.h"
#include "kavlo/results.h"

namespace kavlo {
namespace {

bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Decimal text to integer, as the C library reads it: leading white space, one optional sign,
// digits up to the first non-digit; no digits give 0. Values beyond the 32-bit range saturate
// to its ends, so a long digit string cannot overflow.
int32_t ParseDecimal(std::string_view text) {
  constexpr int64_t kLimit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) return int32_t(-value);  // -kLimit is INT32_MIN
  return value == kLimit ? std::numeric_limits<int32_t>::max() : int32_t(value);
}

// An 8.3 name: at most 12 characters, at most one '.', 1 to 8 before it, 0 to 3 after it.
// The empty name (a folder) passes. No other character is judged.
bool IsValidFileName(std::string_view name) {
  if (name.size() > kMaxFileNameChars) return false;
  if (name.empty()) return true;
  size_t dot = name.find('.');
  if (dot != std::string_view::npos && name.find('.', dot + 1) != std::string_view::npos)
    return false;
  size_t base = dot == std::string_view::npos ? name.size() : dot;
  size_t extension = dot == std::string_view::npos ? 0 : name.size() - dot - 1;
  return base >= 1 && base <= 8 && extension <= 3;
}

void PutDrive(int32_t drive, CameraFileRef* camera) {
  PutBe32(camera->drive, uint32_t(drive));
}

// Copies at most fieldSize - 1 characters and leaves the rest of the field zero.
bool CopyText(std::string_view text, char* field, size_t fieldSize) {
  bool fits = text.size() < fieldSize;
  size_t n = fits ? text.size() : fieldSize - 1;
  std::memset(field, 0, fieldSize);
  if (n) std::memcpy(field, text.data(), n);  // an empty view may have no data pointer
  return fits;
}

}  // namespace

std::string_view FieldText(const char* field, size_t fieldSize) {
  const void* nul = std::memchr(field, '\0', fieldSize);
  return std::string_view(field, nul ? size_t(static_cast<const char*>(nul) - field) : fieldSize);
}

int32_t CameraDrive(const CameraFileRef& camera) {
  return int32_t(wire::GetBe32(camera.drive));
}

LONG ToCameraFileRef(const HostFileRef& host, CameraFileRef* camera) {
  if (host.kind != 1) return RESULT_INVALID_ARG;
  std::memset(camera, 0, sizeof(*camera));

  // A valid path has at most 63 characters; one that fills the field without a NUL is refused.
  if (!std::memchr(host.path, '\0', sizeof(host.path))) return RESULT_INVALID_ARG;
  std::string_view path(host.path);
  constexpr size_t npos = std::string_view::npos;
  size_t colon = path.find(':');
  size_t slash = path.rfind('/');

  int32_t drive = host.drive;
  if (colon != npos) {
    drive = ParseDecimal(path.substr(0, colon));
    if (slash == npos)
      slash = colon;
    else if (slash < colon)
      return RESULT_INVALID_ARG;  // 'A/B:C.D': no folder range lies between ':' and '/'
  }

  std::string_view name = slash == npos ? path : path.substr(slash + 1);
  size_t folderStart = colon == npos ? 0 : colon + 1;
  std::string_view folder;
  if (slash != npos && slash != colon) folder = path.substr(folderStart, slash + 1 - folderStart);

  if (!IsValidFileName(name)) return RESULT_INVALID_ARG;
  if (folder.size() > kMaxFolderPathChars) return RESULT_INVALID_ARG;

  PutDrive(drive, camera);
  CopyText(folder, camera->folderPath, sizeof(camera->folderPath));
  CopyText(name, camera->fileName, sizeof(camera->fileName));
  return 0;
}

void WriteHostFileRef(int32_t drive, std::string_view folderPath, std::string_view fileName,
                      HostFileRef* host) {
  std::memset(host, 0, sizeof(*host));
  host->kind = 1;
  host->drive = int16_t(uint16_t(uint32_t(drive)));
  // snprintf cuts at 63 characters and always terminates; the texts are passed with their
  // lengths, so neither needs a NUL of its own.
  constexpr size_t kMax = sizeof(host->path);
  std::snprintf(host->path, kMax, "%d:%.*s%.*s", int(host->drive),
                int(std::min(folderPath.size(), kMax)), folderPath.empty() ? "" : folderPath.data(),
                int(std::min(fileName.size(), kMax)), fileName.empty() ? "" : fileName.data());
}

LONG ToHostFileRef(const CameraFileRef& camera, HostFileRef* host) {
  WriteHostFileRef(CameraDrive(camera), FieldText(camera.folderPath, sizeof(camera.folderPath)),
                   FieldText(camera.fileName, sizeof(camera.fileName)), host);
  return 0;
}

LONG MakeCameraFileRef(int32_t drive, std::string_view folderPath, std::string_view fileName,
                       CameraFileRef* camera) {
  std::memset(camera, 0, sizeof(*camera));
  PutDrive(drive, camera);
  bool folderFits = CopyText(folderPath, camera->folderPath, sizeof(camera->folderPath));
  bool nameFits = CopyText(fileName, camera->fileName, sizeof(camera->fileName));
  return folderFits && nameFits ? 0 : RESULT_INVALID_ARG;
}

void TopLevelFolder(std::string_view text, char (&out)[32]) {
  size_t slash = text.find('/');
  std::string_view first = slash == std::string_view::npos ? text : text.substr(0, slash);
  if (first.size() > sizeof(out) - 2) first = first.substr(0, sizeof(out) - 2);
  std::memset(out, 0, sizeof(out));
  if (!first.empty()) std::memcpy(out, first.data(), first.size());
  out[first.size()] = '/';
}

}  // namespace kavlo
