// The checks of the camera's answers to a download (command 66), as pure functions of the
// answer bytes: a chunk of a file or its audio, and a thumbnail or screennail image. GetData
// calls them before it copies anything; the fuzz target drives them with answers of every shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kavlo/platform.h"
#include "link/message_layouts.h"

namespace kavlo {

// Size used for a thumbnail whose answer gives a zero width or height.
constexpr uint32_t kDefaultThumbnailWidth = 80;
constexpr uint32_t kDefaultThumbnailHeight = 60;

// The fields of a chunk answer (layout::ChunkAnswer).
struct ChunkFields {
  bool read = false;  // status 0 and all three fields arrived; the rest is meaningless otherwise
  uint32_t offset = 0;
  uint32_t length = 0;
  uint32_t totalSize = 0;
};

// Checks one chunk answer of a download whose data lie at `dataOffset` (ChunkAnswer::kFileData
// or kAudioData) and continue at `expectedOffset`, and whose
// total is `knownTotal` (0 before the first answer: the answer's own total is then taken, and
// must not be 0). Returns 0 when `length` bytes from `dataOffset` may be copied: they lie inside
// the message, continue the data exactly and stay within the total, and the total is unchanged.
// Otherwise the camera's status as a result, RESULT_BAD_RESPONSE, or RESULT_INVALID_ARG for a
// first answer with total 0. *fields receives what could be read either way.
LONG CheckChunkAnswer(std::span<const uint8_t> answer, size_t dataOffset, uint32_t expectedOffset,
                      uint32_t knownTotal, ChunkFields* fields);

// The fields of an image answer, after the checks.
struct ImageFields {
  uint32_t size = 0;   // data bytes from ImageAnswer::kData, all inside the message
  uint32_t width = 0;  // thumbnails only: the size to convert, defaults applied
  uint32_t height = 0;
};

// Checks a thumbnail or screennail answer. For `convertThumbnail` the size is read as a signed
// number and every pixel pair that width x height needs must lie inside the message. Returns 0
// with *fields set; the camera's status as a result, RESULT_INVALID_ARG (size 0, or a negative
// thumbnail size) or RESULT_BAD_RESPONSE (fields missing, data past the message).
LONG CheckImageAnswer(std::span<const uint8_t> answer, bool convertThumbnail, ImageFields* fields);

}  // namespace kavlo
