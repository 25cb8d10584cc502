// The checks of the camera's answers to a download, read through the bounded FieldReader.
#include "commands/download_answer.h"

#include "commands/message_format.h"
#include "kavlo/results.h"

namespace kavlo {

namespace {

using layout::ChunkAnswer;
using layout::ImageAnswer;

}  // namespace

LONG CheckChunkAnswer(std::span<const uint8_t> answer, size_t dataOffset, uint32_t expectedOffset,
                      uint32_t knownTotal, ChunkFields* fields) {
  *fields = ChunkFields{};
  if (LONG status = ResponseStatus(answer); status != 0) return status;
  FieldReader reader(answer);
  ChunkFields f;
  if (!reader.Be32(ChunkAnswer::kOffset, &f.offset) ||
      !reader.Be32(ChunkAnswer::kLength, &f.length) ||
      !reader.Be32(ChunkAnswer::kTotalSize, &f.totalSize))
    return RESULT_BAD_RESPONSE;
  // The fields are handed out before they are judged, because ReadChunks sizes its block from the
  // first totalSize even when the verdict is a failure.
  f.read = true;
  *fields = f;

  if (knownTotal == 0 && f.totalSize == 0) return RESULT_INVALID_ARG;
  const uint32_t total = knownTotal != 0 ? knownTotal : f.totalSize;
  // The sum is taken in 64 bits: with total 0xFFFFFFF8, offset 0xFFFFFFF0 plus length 0x20 would
  // wrap to 0x10 and pass. A length of 0 is accepted here; ReadChunks limits how many may follow
  // each other.
  if (f.offset != expectedOffset || f.totalSize != total || uint64_t(f.offset) + f.length > total ||
      !reader.Has(dataOffset, f.length))
    return RESULT_BAD_RESPONSE;
  return 0;
}

LONG CheckImageAnswer(std::span<const uint8_t> answer, bool convertThumbnail, ImageFields* fields) {
  if (LONG status = ResponseStatus(answer); status != 0) return status;
  FieldReader reader(answer);
  ImageFields f;
  if (!reader.Be32(ImageAnswer::kSize, &f.size)) return RESULT_BAD_RESPONSE;
  // A thumbnail's size is read as a signed number.
  if (f.size == 0 || (convertThumbnail && int32_t(f.size) < 0)) return RESULT_INVALID_ARG;
  // Passing this also means the message reaches past kData, so the subtraction for `available`
  // below cannot wrap.
  if (!reader.Has(ImageAnswer::kData, f.size)) return RESULT_BAD_RESPONSE;
  if (convertThumbnail) {
    if (!reader.Be32(ImageAnswer::kWidth, &f.width) ||
        !reader.Be32(ImageAnswer::kHeight, &f.height))
      return RESULT_BAD_RESPONSE;
    // One zero replaces both dimensions, so 120 x 0 becomes 80 x 60, and the division by height
    // below never meets a zero.
    if (f.width == 0 || f.height == 0) {
      f.width = kDefaultThumbnailWidth;
      f.height = kDefaultThumbnailHeight;
    }
    // The pixel pairs the image needs must all lie inside the message.
    const size_t available = reader.Size() - ImageAnswer::kData;
    // Two pixels share 4 bytes and an odd width rounds up to a whole pair: width 81 needs 41
    // pairs, 164 bytes.
    const uint64_t rowBytes = (uint64_t(f.width) + 1) / 2 * 4;
    // Dividing avoids rowBytes * height, which can exceed 64 bits for extreme dimensions.
    if (rowBytes > available / f.height) return RESULT_BAD_RESPONSE;
  }
  *fields = f;
  return 0;
}

}  // namespace kavlo
