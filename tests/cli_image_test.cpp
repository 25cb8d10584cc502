// The JPEG host proxy and .bmp files: conversions, and refusal of data that lies.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bitmap_file.h"
#include "host_proxy.h"
#include "kavlo/results.h"
#include "platform/alloc_testing.h"

namespace kavlo::cli {
namespace {

// At 17 pixels a row takes 51 bytes and needs one byte of padding to reach 52, so code that
// forgets the padding fails with this image.
constexpr int kW = 17;
constexpr int kH = 9;

// The test image: red grows to the right, green downwards, blue is constant.
void SourcePixel(int x, int y, uint8_t rgb[3]) {
  // The largest values are 16 * 15 = 240 here and 8 * 30 = 240 for green, so neither channel wraps
  // round within the image.
  rgb[0] = uint8_t(x * 15);
  rgb[1] = uint8_t(y * 30);
  rgb[2] = 100;
}

// A JPEG of the test image made with the library directly (top-down RGB rows).
std::vector<uint8_t> MakeJpeg() {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error handler must be in place before the compressor is created, because creation itself
  // can report errors. The standard handler ends the process on a fatal one, which is acceptable
  // for this fixed input.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // Starting from a null pointer and size 0 makes the library allocate the output with malloc and
  // grow it as needed, hence the plain free at the end.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = kW;
  c.image_height = kH;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // Derives its settings from the input colour space, so that must be set first; the quality call
  // then adjusts the tables made here.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(kW * 3);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) SourcePixel(x, y, &row[x * 3]);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  // Flushes the remaining data and the end marker. The output pointer and size are final only
  // after this call.
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

// The test image as a packed bottom-up BGR DIB.
std::vector<uint8_t> MakeDib() {
  DibShape shape;
  std::string error;
  EXPECT_TRUE(MakeDibShape(kW, kH, shape, error));
  // Zero filling also clears the padding byte of each row, which the pixel loop does not write.
  std::vector<uint8_t> dib(kDibHeaderSize + shape.pixelBytes, 0);
  WriteDibHeader(dib.data(), shape);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t rgb[3];
      SourcePixel(x, y, rgb);
      // Row 0 of the image is stored last: with y = 0 it goes to stored row 8, which starts 8 * 52
      // = 416 bytes into the pixels.
      uint8_t* p = &dib[kDibHeaderSize + size_t(kH - 1 - y) * shape.stride + size_t(x) * 3];
      p[0] = rgb[2];
      p[1] = rgb[1];
      p[2] = rgb[0];
    }
  return dib;
}

// Returns an unlocked block that the caller owns. A movable block is reached through a handle, so
// it must be locked to get a pointer, and a missing unlock would upset the lock counts checked
// later.
HGLOBAL BlockOf(const std::vector<uint8_t>& bytes) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes.size());
  void* p = GlobalLock(h);
  std::memcpy(p, bytes.data(), bytes.size());
  GlobalUnlock(h);
  return h;
}

// Copies the block at its full allocated size and leaves both its ownership and its lock count as
// they were.
std::vector<uint8_t> BytesOf(HGLOBAL h) {
  auto* p = static_cast<uint8_t*>(GlobalLock(h));
  std::vector<uint8_t> bytes(p, p + GlobalSize(h));
  GlobalUnlock(h);
  return bytes;
}

// The top byte is widened to unsigned before the shift, so a value of 128 or more does not land in
// the sign bit of an int.
uint32_t Le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// Checks that `dib` is the test image in the proxy's DIB form, each channel within `tolerance`.
void ExpectTestImage(const std::vector<uint8_t>& dib, int tolerance) {
  const uint32_t stride = 52;  // (3 * 17 + 3) / 4 * 4
  // The expected size is 40 + 52 * 9 = 508 bytes. The check is fatal because everything below
  // indexes into the block on that basis.
  ASSERT_EQ(dib.size(), 40 + stride * kH);
  const uint8_t* h = dib.data();
  EXPECT_EQ(Le32(h + 0), 40u);
  EXPECT_EQ(Le32(h + 4), uint32_t(kW));
  EXPECT_EQ(Le32(h + 8), uint32_t(kH));
  EXPECT_EQ(h[12] | h[13] << 8, 1);
  EXPECT_EQ(h[14] | h[15] << 8, 24);
  // The six remaining header fields must be zero; a zero image size is allowed for uncompressed
  // pixels.
  for (int off = 16; off < 40; off += 4) EXPECT_EQ(Le32(h + off), 0u) << "header offset " << off;
  int worst = 0;
  for (int y = 0; y < kH; ++y) {
    const uint8_t* row = h + 40 + size_t(kH - 1 - y) * stride;
    for (int x = 0; x < kW; ++x) {
      uint8_t rgb[3];
      SourcePixel(x, y, rgb);
      // Keeps the largest deviation of all 153 pixels, so a bad conversion gives one failure with
      // a telling number instead of hundreds. Stored pixels are blue, green, red, hence the
      // reversed indices.
      worst = std::max({worst, std::abs(row[x * 3 + 2] - rgb[0]), std::abs(row[x * 3 + 1] - rgb[1]),
                        std::abs(row[x * 3 + 0] - rgb[2])});
    }
    EXPECT_EQ(row[51], 0) << "padding of row " << y;
  }
  EXPECT_LE(worst, tolerance);
}

class CliImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAllocationTesting();
    // Counted before the proxy exists, so anything the proxy allocates and does not give back
    // shows up in TearDown.
    outstandingBefore_ = OutstandingBlocks(AllocKind::kGlobal);
    proxy_ = JpegHostProxy::Create();
  }
  void TearDown() override {
    // The proxy has to go first, since it may still hold downloaded blocks it took over; only then
    // does the block count have to match the starting one.
    proxy_->Release();
    ClearAllocationFailures();
    EXPECT_EQ(OutstandingBlocks(AllocKind::kGlobal), outstandingBefore_);
    EXPECT_EQ(BadFrees(), 0u);
  }
  // Converts `bytes` and frees the source unless the proxy took it over; on success returns the
  // target's bytes. A decoded JPEG is taken over on success (it is the control's downloaded
  // block); every other source stays its owner's.
  LONG Convert(LONG from, const std::vector<uint8_t>& bytes, LONG to,
               std::vector<uint8_t>* result = nullptr) {
    HGLOBAL source = BlockOf(bytes);
    HGLOBAL target = reinterpret_cast<HGLOBAL>(1);  // must be overwritten
    LONG r = proxy_->ConvertFormat(from, source, to, &target, -1);
    // Ownership depends on both the result and the source format, so every conversion made through
    // this helper also checks who must free the source. Freeing it after a successful decode would
    // be a double free.
    if (r >= 0 && from == kFormatJpeg) {
      EXPECT_FALSE(IsLiveGlobalHandle(source)) << "a converted download belongs to the proxy";
    } else {
      EXPECT_TRUE(IsLiveGlobalHandle(source)) << "the source stays its owner's";
      // A failure path that returns without unlocking the source would leave the count above zero.
      EXPECT_EQ(GlobalLockCount(source), 0u);
      GlobalFree(source);
    }
    if (r < 0) {
      // On failure the target must be null rather than the starting value 1, so a caller can test
      // it without holding a stale handle.
      EXPECT_EQ(target, nullptr);
    } else {
      EXPECT_EQ(GlobalLockCount(target), 0u);
      if (result) *result = BytesOf(target);
      GlobalFree(target);
    }
    return r;
  }

  JpegHostProxy* proxy_ = nullptr;
  size_t outstandingBefore_ = 0;
};

TEST_F(CliImageTest, DecodesJpegIntoBottomUpDib) {
  std::vector<uint8_t> dib;
  ASSERT_EQ(Convert(kFormatJpeg, MakeJpeg(), kFormatHostImage, &dib), RESULT_OK);
  ExpectTestImage(dib, 20);  // chroma subsampling of so small an image
}

TEST_F(CliImageTest, DibRoundTripsThroughJpeg) {
  std::vector<uint8_t> jpeg, dib;
  ASSERT_EQ(Convert(kFormatHostImage, MakeDib(), kFormatJpeg, &jpeg), RESULT_OK);
  // Fatal, because the marker checks below index two bytes from either end.
  ASSERT_GE(jpeg.size(), 4u);
  // The block holds exactly the JPEG: start and end markers at its two ends.
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
  ASSERT_EQ(Convert(kFormatJpeg, jpeg, kFormatHostImage, &dib), RESULT_OK);
  ExpectTestImage(dib, 24);
}

TEST_F(CliImageTest, RefusesJpegThatCannotBeDecoded) {
  std::vector<uint8_t> good = MakeJpeg();
  // Half the bytes keep the start of the file intact, so the decoder gets going before the data
  // runs out.
  std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<uint8_t> badFrame = good;
  // Zero the frame's height in the SOF0 segment.
  for (size_t i = 0; i + 9 < badFrame.size(); ++i)
    if (badFrame[i] == 0xFF && badFrame[i + 1] == 0xC0) {
      // Counted from the marker's first byte, the segment has two marker bytes, two of length and
      // one of precision, which puts the height at offsets 5 and 6.
      badFrame[i + 5] = 0;
      badFrame[i + 6] = 0;
      break;
    }
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"garbage", std::vector<uint8_t>(300, 0x5A)},
      {"start marker only", {0xFF, 0xD8}},
      {"one byte", {0xFF}},
      {"truncated half way", truncated},
      {"frame height zero", badFrame},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Bad JPEG data counts as a bad response, whereas a bad DIB in the next test is an invalid
    // argument. The helper also confirms that the refused source stays with its owner.
    EXPECT_EQ(Convert(kFormatJpeg, c.bytes, kFormatHostImage), RESULT_BAD_RESPONSE);
  }
}

TEST_F(CliImageTest, RefusesDibWhoseHeaderLies) {
  const std::vector<uint8_t> good = MakeDib();
  // Returns a copy of the good DIB with one little-endian field replaced: with(14, 32, 2) writes
  // the bytes 32 and 0 at offsets 14 and 15. The copy keeps each case wrong in a single field.
  auto with = [&](size_t offset, uint32_t value, size_t width = 4) {
    std::vector<uint8_t> d = good;
    for (size_t i = 0; i < width; ++i) d.at(offset + i) = uint8_t(value >> (8 * i));
    return d;
  };
  std::vector<uint8_t> shortPixels(good.begin(), good.end() - 1);
  // Each row breaks one rule. A width of 1000, for example, needs a stride of 3000 and thus 27000
  // pixel bytes, while the block has 468; a height of -9 would mean top-down rows, which are not
  // accepted.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
      {"shorter than a header", std::vector<uint8_t>(good.begin(), good.begin() + 39)},
      {"pixels one byte short", shortPixels},
      {"width beyond the block", with(4, 1000)},
      {"height beyond the block", with(8, 1000)},
      {"width and height overflow", with(8, 0x7fffffff, 4)},
      {"zero width", with(4, 0)},
      {"top-down", with(8, uint32_t(-kH))},
      {"header size 12", with(0, 12)},
      {"two planes", with(12, 2, 2)},
      {"32 bits per pixel", with(14, 32, 2)},
      {"compressed", with(16, 1)},
      {"image size mismatch", with(20, 7)},
      {"colour table", with(32, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Convert(kFormatHostImage, c.bytes, kFormatJpeg), RESULT_INVALID_ARG);
  }
  // A huge width with a height to match must not overflow into a small size either.
  std::vector<uint8_t> huge = with(4, 0x7fffffff);
  // Three bytes times 2147483647 pixels is 6442450941, beyond 32 bits, so the row size has to be
  // worked out in a wider type or bounded beforehand.
  EXPECT_EQ(Convert(kFormatHostImage, huge, kFormatJpeg), RESULT_INVALID_ARG);
}

TEST_F(CliImageTest, RefusesUnknownFormatsAndMissingArguments) {
  std::vector<uint8_t> jpeg = MakeJpeg();
  EXPECT_EQ(Convert(kFormatJpeg, jpeg, kFormatJpeg), RESULT_INVALID_ARG);
  EXPECT_EQ(Convert(LONG(FourCC("file")), jpeg, kFormatHostImage), RESULT_INVALID_ARG);
  EXPECT_EQ(Convert(kFormatHostImage, MakeDib(), LONG(FourCC("thum"))), RESULT_INVALID_ARG);
  HGLOBAL target = nullptr;
  EXPECT_EQ(proxy_->ConvertFormat(kFormatJpeg, nullptr, kFormatHostImage, &target, -1),
            RESULT_INVALID_ARG);
  EXPECT_EQ(target, nullptr);
  HGLOBAL source = BlockOf(jpeg);
  // With no place to return a result the call is refused before the source changes hands, so the
  // test still frees the block itself.
  EXPECT_EQ(proxy_->ConvertFormat(kFormatJpeg, source, kFormatHostImage, nullptr, -1),
            RESULT_INVALID_ARG);
  GlobalFree(source);
}

TEST_F(CliImageTest, OutOfMemoryLeavesNothingBehind) {
  const std::vector<uint8_t> jpeg = MakeJpeg();
  const std::vector<uint8_t> dib = MakeDib();
  // The second global allocation is the result (the first is the test's source block).
  FailNthAllocation(2, AllocKind::kGlobal);
  EXPECT_EQ(Convert(kFormatJpeg, jpeg, kFormatHostImage), RESULT_OUT_OF_MEMORY);
  // Armed again so that the count starts afresh for the second conversion, with its own source
  // block as the first allocation. Besides the result code, the helper checks that the source
  // survives, and TearDown that no block is lost.
  FailNthAllocation(2, AllocKind::kGlobal);
  EXPECT_EQ(Convert(kFormatHostImage, dib, kFormatJpeg), RESULT_OUT_OF_MEMORY);
}

TEST_F(CliImageTest, ProxyAnswersForItsInterfaces) {
  void* p = nullptr;
  EXPECT_EQ(proxy_->QueryInterface(IID_IHostProxy, &p), S_OK);
  EXPECT_EQ(p, static_cast<IHostProxy*>(proxy_));
  // A successful query adds a reference. Dropping it returns the count to 1, the reference that
  // TearDown releases.
  EXPECT_EQ(proxy_->Release(), 1u);
  // The pointer still holds the proxy from the first query, so the null check below proves that a
  // refused query clears it.
  EXPECT_EQ(proxy_->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
}

// --- .bmp files ---

TEST(CliBitmapFileTest, WritesFileHeaderBeforeThePackedDib) {
  DibShape shape;
  std::string error;
  ASSERT_TRUE(MakeDibShape(2, 2, shape, error));
  // Two pixels take 6 bytes, rounded up to 8, so the DIB below is 40 + 2 * 8 = 56 bytes.
  EXPECT_EQ(shape.stride, 8u);
  std::vector<uint8_t> dib(40 + 16);
  WriteDibHeader(dib.data(), shape);
  // Gives every pixel and padding byte its own value, 40 to 55, so shifted or swapped bytes are
  // noticed.
  for (size_t i = 40; i < dib.size(); ++i) dib[i] = uint8_t(i);
  std::vector<uint8_t> withSlack = dib;
  withSlack.resize(dib.size() + 10, 0xEE);  // a global block may be longer than its bitmap

  std::vector<uint8_t> file;
  ASSERT_TRUE(DibToBmpFile(withSlack, file, error)) << error;
  // The size field is 14 + 56 = 70 and the pixel offset 14 + 40 = 54, both little-endian. The 10
  // slack bytes must not be counted.
  const uint8_t expectedHeader[14] = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
  ASSERT_EQ(file.size(), 70u);
  EXPECT_EQ(std::memcmp(file.data(), expectedHeader, 14), 0);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 14, file.end()), dib);

  std::vector<uint8_t> back;
  ASSERT_TRUE(BmpFileToDib(file, back, error)) << error;
  EXPECT_EQ(back, dib);
}

TEST(CliBitmapFileTest, ReadsPixelsFromTheirOffset) {
  DibShape shape;
  std::string error;
  ASSERT_TRUE(MakeDibShape(1, 1, shape, error));
  std::vector<uint8_t> file(14 + 40 + 6 + 4, 0);  // 6 bytes of gap before the pixels
  file[0] = 'B';
  file[1] = 'M';
  file[2] = uint8_t(file.size());
  // The pixels start at 60 instead of the usual 54, so a reader that assumes they follow the
  // header would pick up the zero bytes of the gap.
  file[10] = 60;
  WriteDibHeader(file.data() + 14, shape);
  file[60] = 1;
  file[61] = 2;
  file[62] = 3;
  std::vector<uint8_t> dib;
  ASSERT_TRUE(BmpFileToDib(file, dib, error)) << error;
  // Header and one padded row, 40 + 4: the gap is left out, and file byte 60 becomes DIB byte 40.
  ASSERT_EQ(dib.size(), 44u);
  EXPECT_EQ(dib[40], 1);
  EXPECT_EQ(dib[42], 3);
}

TEST(CliBitmapFileTest, RefusesFilesWhoseHeadersLie) {
  DibShape shape;
  std::string error;
  ASSERT_TRUE(MakeDibShape(3, 2, shape, error));
  std::vector<uint8_t> dib(40 + shape.pixelBytes);
  WriteDibHeader(dib.data(), shape);
  std::vector<uint8_t> good;
  ASSERT_TRUE(DibToBmpFile(dib, good, error));
  auto with = [&](size_t offset, uint32_t value) {
    std::vector<uint8_t> f = good;
    for (size_t i = 0; i < 4; ++i) f[offset + i] = uint8_t(value >> (8 * i));
    return f;
  };
  std::vector<uint8_t> wrongMagic = good;
  wrongMagic[1] = 'A';
  std::vector<uint8_t> cut(good.begin(), good.end() - 1);
  // Three pixels by two rows give a stride of 12 and 24 pixel bytes, so the good file is 14 + 40 +
  // 24 = 78 bytes. Offset 56 leaves only 22 bytes for the pixels, and offset 40 falls within the
  // first 54 bytes of headers.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"file header only", std::vector<uint8_t>(good.begin(), good.begin() + 14)},
      {"wrong magic", wrongMagic},
      {"size field too large", with(2, uint32_t(good.size() + 1))},
      {"size field too small", with(2, 54)},
      {"file cut short", cut},
      {"offset inside the headers", with(10, 40)},
      {"offset past the end", with(10, uint32_t(good.size() + 1))},
      {"offset leaves too few pixels", with(10, 56)},
      {"height larger than the pixels", with(14 + 8, 100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out;
    EXPECT_FALSE(BmpFileToDib(c.bytes, out, error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace kavlo::cli
