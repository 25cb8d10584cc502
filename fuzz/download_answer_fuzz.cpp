// Fuzz target for the checks of the camera's download answers (chunks and images).
//
// The input is taken as a received answer; its first byte (when there is one) chooses the
// download state the answer is judged against and is not part of the message. The message is
// copied into a heap buffer of exactly its size, so AddressSanitizer reports any read past its
// end. Whatever the checks accept is then read in full, as GetData would copy it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "commands/download_answer.h"
#include "kavlo/platform.h"

namespace {

volatile uint8_t g_sink;

uint8_t Sum(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const size_t messageSize = size - 1;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[messageSize]);
  if (messageSize) std::memcpy(buffer.get(), data + 1, messageSize);
  const std::span<const uint8_t> message(buffer.get(), messageSize);

  if (mode & 1) {
    // A chunk: of the file or its audio, the first one or one further on.
    const size_t dataOffset =
        (mode & 2) ? kavlo::layout::ChunkAnswer::kAudioData : kavlo::layout::ChunkAnswer::kFileData;
    const uint32_t knownTotal = (mode & 4) ? 0 : 20000;
    const uint32_t expected = (mode & 4) ? 0 : uint32_t(mode >> 3) * 1024;
    kavlo::ChunkFields chunk;
    const LONG verdict = kavlo::CheckChunkAnswer(message, dataOffset, expected, knownTotal, &chunk);
    if (verdict == 0) {
      const uint32_t total = knownTotal ? knownTotal : chunk.totalSize;
      if (!chunk.read || chunk.offset != expected || uint64_t(chunk.offset) + chunk.length > total)
        __builtin_trap();
      g_sink = Sum(message.subspan(dataOffset, chunk.length));
    } else if (verdict > 0) {
      __builtin_trap();
    }
  } else {
    // An image: a thumbnail to convert, or raw bytes.
    const bool convert = (mode & 2) != 0;
    kavlo::ImageFields image;
    const LONG verdict = kavlo::CheckImageAnswer(message, convert, &image);
    if (verdict == 0) {
      if (image.size == 0) __builtin_trap();
      g_sink = Sum(message.subspan(kavlo::layout::ImageAnswer::kData, image.size));
      if (convert) {
        // Every pixel pair the conversion reads lies inside the message.
        const uint64_t needed = (uint64_t(image.width) + 1) / 2 * 4 * image.height;
        if (image.width == 0 || image.height == 0 ||
            needed > messageSize - kavlo::layout::ImageAnswer::kData)
          __builtin_trap();
        g_sink = Sum(message.subspan(kavlo::layout::ImageAnswer::kData, size_t(needed)));
      }
    } else if (verdict > 0) {
      __builtin_trap();
    }
  }
  return 0;
}
