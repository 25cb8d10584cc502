// File and folder references: the host's text form ("1:FOLDER/SUB/NAME.EXT") and the camera's
// fixed 52-byte form carried inside command messages. Pure functions on the caller's records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kavlo/platform.h"
#include "kavlo/records.h"

namespace kavlo {

// Longest folder text a CameraFileRef holds (its 32-byte field with the NUL).
constexpr size_t kMaxFolderPathChars = sizeof(CameraFileRef::folderPath) - 1;
// Longest 8.3 file name ("ABCDEFGH.EXT").
constexpr size_t kMaxFileNameChars = 12;

// Converts a host reference into the camera's form. The output is zero-filled first, so every
// byte the texts leave free goes out as 0. Returns 0, or RESULT_INVALID_ARG when the reference
// cannot be used: kind other than 1, a path not NUL-terminated within its 64 bytes, a last '/'
// before the first ':', a name that is not 8.3 (at most 12 characters, one '.', 1-8 before it,
// 0-3 after it), or a folder path of more than 31 characters. On failure the output is of no use.
LONG ToCameraFileRef(const HostFileRef& host, CameraFileRef* camera);

// Converts a camera reference into the host's form: kind 1, drive = the low 16 bits of the
// camera's drive, path "drive:folderPathfileName". The camera's texts are read no further than
// their fields. The rest of `path` after its NUL is zero. Always returns 0.
LONG ToHostFileRef(const CameraFileRef& camera, HostFileRef* host);

// Writes the first folder of a folder text, with its closing '/', into a 32-byte folder field:
// 'FOLDER/SUB/' and 'FOLDER' both give 'FOLDER/', "" and "/X/" give "/". A first folder name too
// long to fit with its '/' (more than 30 characters) is cut to its first 30 characters, so the
// result always still names a folder and ends in '/'. The rest of the field is zero.
void TopLevelFolder(std::string_view text, char (&out)[32]);

// The text of a fixed-size field: up to its first NUL, or the whole field when it has none.
std::string_view FieldText(const char* field, size_t fieldSize);

// The camera reference's drive number (signed, from its big-endian field).
int32_t CameraDrive(const CameraFileRef& camera);

// True when the camera reference names a folder (its file name is empty).
inline bool IsFolderRef(const CameraFileRef& camera) {
  return camera.fileName[0] == '\0';
}

// Fills a camera reference from its parts (zero-filled, drive big-endian). Returns 0, or
// RESULT_INVALID_ARG when the folder text has more than 31 or the name more than 15 characters;
// the texts are then cut to fit and each field is still NUL-terminated.
LONG MakeCameraFileRef(int32_t drive, std::string_view folderPath, std::string_view fileName,
                       CameraFileRef* camera);

// Fills a host reference from its parts as ToHostFileRef does: kind 1, the low 16 bits of
// `drive`, path "drive:folderPathfileName". The name need not fit a camera field (a listing adds
// '/' to a 16-character folder name). A path longer than 63 characters is cut to 63.
void WriteHostFileRef(int32_t drive, std::string_view folderPath, std::string_view fileName,
                      HostFileRef* host);

}  // namespace kavlo
