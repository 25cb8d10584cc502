// The download answer checks alone: chunks judged against the download they belong to, and
// image answers, each answer in a buffer of exactly its size.
#include "commands/download_answer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "camera_fixture.h"
#include "kavlo/results.h"
#include "link/command_codes.h"

namespace kavlo {
namespace {

// An answer: the 12-byte header with `status`, the words, then `data` zero bytes.
std::vector<uint8_t> Answer(uint16_t status, std::initializer_list<uint32_t> words, size_t data) {
  std::vector<uint8_t> m(wire::kHeaderSize);
  for (uint32_t w : words) {
    const std::vector<uint8_t> b = Be32Bytes(w);
    m.insert(m.end(), b.begin(), b.end());
  }
  // The added bytes are zero, as the checks look at how many data bytes there are and the tests
  // never compare their content.
  m.resize(m.size() + data);
  // Comes last because the header takes the size of the whole message, and because the inserts and
  // the resize above may move the buffer.
  wire::BuildCommandHeader(m.data(), uint32_t(m.size()), kCmdGetData, status);
  return m;
}

// Each row pairs one answer with the state of the download it continues, so the same kind of
// answer can pass or fail by its offset and total alone.
TEST(DownloadAnswerChecks, ChunksAgainstTheirDownload) {
  struct Row {
    const char* what;
    std::vector<uint8_t> answer;  // offset, length, total, then the data
    // The offset where the next data must start, and the total from earlier answers, 0 while there
    // is none.
    uint32_t expected, known;
    LONG result;
    // Stays true for answers refused over their values; false only where a field is missing or the
    // camera reports a status.
    bool read;
  };
  // In the wrapping row 0xFFFFFF00 + 0x200 comes to 0x100 (256) in 32 bits, which is below the
  // total of 300, so a 32-bit sum would hide the overrun.
  const Row rows[] = {
      {"first chunk", Answer(0, {0, 100, 300}, 100), 0, 0, 0, true},
      {"last chunk to the byte", Answer(0, {200, 100, 300}, 100), 200, 300, 0, true},
      {"data one byte short", Answer(0, {0, 100, 300}, 99), 0, 0, RESULT_BAD_RESPONSE, true},
      {"past the total", Answer(0, {200, 101, 300}, 101), 200, 300, RESULT_BAD_RESPONSE, true},
      {"offset + length wraps 32 bits", Answer(0, {0xFFFFFF00u, 0x200, 300}, 0), 0xFFFFFF00u, 300,
       RESULT_BAD_RESPONSE, true},
      {"not where the data stands", Answer(0, {100, 10, 300}, 10), 0, 0, RESULT_BAD_RESPONSE, true},
      {"total changed", Answer(0, {100, 10, 301}, 10), 100, 300, RESULT_BAD_RESPONSE, true},
      {"first total 0", Answer(0, {0, 0, 0}, 0), 0, 0, RESULT_INVALID_ARG, true},
      {"empty chunk", Answer(0, {100, 0, 300}, 0), 100, 300, 0, true},
      {"total field missing", Answer(0, {0, 0}, 0), 0, 0, RESULT_BAD_RESPONSE, false},
      {"camera status", Answer(7, {0, 100, 300}, 100), 0, 0, RESULT_CAMERA_STATUS_BASE - 7, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ChunkFields chunk;
    EXPECT_EQ(CheckChunkAnswer(row.answer, layout::ChunkAnswer::kFileData, row.expected, row.known,
                               &chunk),
              row.result);
    EXPECT_EQ(chunk.read, row.read);
  }
  // Audio data starts 4 bytes later, so the same answer holds 4 bytes less.
  ChunkFields chunk;
  // 12 header bytes, 12 of words and 100 of data make 124; audio data would start at byte 28,
  // leaving 96 for a claimed length of 100.
  const std::vector<uint8_t> exact = Answer(0, {0, 100, 300}, 100);
  EXPECT_EQ(CheckChunkAnswer(exact, layout::ChunkAnswer::kAudioData, 0, 0, &chunk),
            RESULT_BAD_RESPONSE);
}

TEST(DownloadAnswerChecks, ImagesAndThumbnailSizes) {
  struct Row {
    const char* what;
    std::vector<uint8_t> answer;  // selector words, size, height, width, a word, then the data
    bool convert;
    LONG result;
    // Compared only for accepted rows with `convert` set; elsewhere the zeros are fillers.
    uint32_t width, height;
  };
  // A converted thumbnail needs two bytes per pixel: 4 x 2 takes 16. A zero width replaces both
  // dimensions, so height 2 becomes 60 and 80 x 60 takes 9600.
  const Row rows[] = {
      {"raw image", Answer(0, {0, 0, 0, 10, 0, 0, 0}, 10), false, 0, 0, 0},
      {"raw image short", Answer(0, {0, 0, 0, 10, 0, 0, 0}, 9), false, RESULT_BAD_RESPONSE, 0, 0},
      {"size 0", Answer(0, {0, 0, 0, 0, 0, 0, 0}, 0), false, RESULT_INVALID_ARG, 0, 0},
      {"thumbnail 4 x 2", Answer(0, {0, 0, 0, 16, 2, 4, 0}, 16), true, 0, 4, 2},
      {"thumbnail one row short", Answer(0, {0, 0, 0, 8, 2, 4, 0}, 8), true, RESULT_BAD_RESPONSE, 0,
       0},
      {"thumbnail size negative", Answer(0, {0, 0, 0, 0x80000000u, 2, 4, 0}, 0), true,
       RESULT_INVALID_ARG, 0, 0},
      {"zero width: 80 x 60 needed", Answer(0, {0, 0, 0, 16, 2, 0, 0}, 16), true,
       RESULT_BAD_RESPONSE, 0, 0},
      {"zero width: 80 x 60 given", Answer(0, {0, 0, 0, 9600, 2, 0, 0}, 9600), true, 0, 80, 60},
      {"camera status", Answer(3, {0, 0, 0, 10, 0, 0, 0}, 10), false, RESULT_CAMERA_STATUS_BASE - 3,
       0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ImageFields image;
    // Stops the test on a mismatch, since the dimensions below mean something only after the
    // expected result.
    ASSERT_EQ(CheckImageAnswer(row.answer, row.convert, &image), row.result);
    if (row.result == 0 && row.convert) {
      EXPECT_EQ(image.width, row.width);
      EXPECT_EQ(image.height, row.height);
    }
  }
}

}  // namespace
}  // namespace kavlo
