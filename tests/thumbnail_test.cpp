// Thumbnail conversion: YCbCr 4:2:2 pixel pairs to a packed 24-bit bottom-up bitmap.
#include "commands/thumbnail.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "alloc_scope.h"
#include "platform/alloc_testing.h"

namespace kavlo {
namespace {

// A converted bitmap copied out of its global block; the block is freed on construction.
struct Bitmap {
  HGLOBAL handle = nullptr;
  SIZE_T reportedSize = 0;
  std::vector<uint8_t> bytes;

  Bitmap(const std::vector<uint8_t>& source, int32_t width, int32_t height) {
    handle = ThumbnailToBitmap(source.data(), source.size(), width, height, &reportedSize);
    if (!handle) return;
    EXPECT_EQ(GlobalSize(handle), reportedSize);
    auto* p = static_cast<const uint8_t*>(GlobalLock(handle));
    EXPECT_NE(p, nullptr);
    if (p) bytes.assign(p, p + reportedSize);
    // The block is handed back unlocked: one lock and one unlock leave no lock behind.
    EXPECT_FALSE(GlobalUnlock(handle));
    EXPECT_EQ(GlobalFree(handle), nullptr);
  }
  uint32_t Le32(size_t at) const {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
  }
  uint16_t Le16(size_t at) const { return uint16_t(bytes[at] | bytes[at + 1] << 8); }
  std::array<uint8_t, 3> Bgr(size_t at) const { return {bytes[at], bytes[at + 1], bytes[at + 2]}; }
};

// Source of width x height where every pair is (y0, y1, cb, cr).
std::vector<uint8_t> Uniform(int32_t width, int32_t height, std::array<uint8_t, 4> pair) {
  std::vector<uint8_t> s;
  for (int32_t i = 0; i < (width + 1) / 2 * height; ++i)
    s.insert(s.end(), pair.begin(), pair.end());
  return s;
}

TEST(ThumbnailBitmap, HeaderAndSizes) {
  const struct {
    int32_t width, height;
    size_t stride, size;
  } cases[] = {
      {80, 60, 240, 14440}, {5, 3, 16, 88}, {1, 1, 4, 44},
      {2, 1, 8, 48},        {3, 2, 12, 64}, {4, 1, 12, 52},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    Bitmap b(Uniform(c.width, c.height, {128, 128, 128, 128}), c.width, c.height);
    ASSERT_NE(b.handle, nullptr);
    EXPECT_EQ(b.reportedSize, c.size);
    ASSERT_EQ(b.bytes.size(), c.size);
    EXPECT_EQ(b.Le32(0), 40u);
    EXPECT_EQ(b.Le32(4), uint32_t(c.width));
    EXPECT_EQ(b.Le32(8), uint32_t(c.height));
    EXPECT_EQ(b.Le16(12), 1);
    EXPECT_EQ(b.Le16(14), 24);
    for (size_t at = 16; at < 40; ++at) EXPECT_EQ(b.bytes[at], 0) << "header byte " << at;
    // Every pixel grey, every padding byte 0.
    for (int32_t row = 0; row < c.height; ++row)
      for (size_t i = 0; i < c.stride; ++i)
        EXPECT_EQ(b.bytes[40 + row * c.stride + i], i < size_t(3 * c.width) ? 128 : 0)
            << "row " << row << " byte " << i;
  }
}

TEST(ThumbnailBitmap, PixelRuleWithTruncationAndClamping) {
  const struct {
    uint8_t y, cb, cr;
    std::array<uint8_t, 3> bgr;
  } cases[] = {
      {128, 128, 128, {128, 128, 128}},
      {0, 0, 0, {0, 135, 0}},            // R -180, G 135, B -227 before clamping
      {255, 128, 255, {255, 164, 255}},  // R 255 + 178 clamped
      {200, 255, 0, {255, 247, 20}},     // B 425 clamped
      {100, 50, 200, {0, 75, 200}},      // B -39 clamped
      {77, 90, 170, {9, 60, 135}},       // 9.66, 60.08, 135.88: truncated, not rounded
      {16, 128, 128, {16, 16, 16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.y) << "," << int(c.cb) << "," << int(c.cr));
    // One pair: the left pixel uses Y0, the right one Y1, both share Cb and Cr.
    Bitmap b({c.y, 128, c.cb, c.cr}, 2, 1);
    ASSERT_EQ(b.bytes.size(), 48u);
    EXPECT_EQ(b.Bgr(40), c.bgr);
    Bitmap right({128, c.y, c.cb, c.cr}, 2, 1);
    ASSERT_EQ(right.bytes.size(), 48u);
    EXPECT_EQ(right.Bgr(43), c.bgr);
  }
}

TEST(ThumbnailBitmap, RowsAreBottomUpAndOddWidthSkipsTheLastRightPixel) {
  // Width 5, height 2: three pairs per source row, the third gives only its left pixel but
  // still takes four bytes. Greys make each source byte visible in the output.
  std::vector<uint8_t> source = {
      10, 11, 128, 128, 12, 13, 128, 128, 14, 99, 128, 128,  // top row
      20, 21, 128, 128, 22, 23, 128, 128, 24, 98, 128, 128,  // bottom row
  };
  Bitmap b(source, 5, 2);
  ASSERT_EQ(b.bytes.size(), 40u + 2 * 16);
  auto row = [&](int r) {
    return std::vector<uint8_t>(b.bytes.begin() + 40 + r * 16, b.bytes.begin() + 40 + (r + 1) * 16);
  };
  const std::vector<uint8_t> bottomInMemory = {10, 10, 10, 11, 11, 11, 12, 12,
                                               12, 13, 13, 13, 14, 14, 14, 0};
  const std::vector<uint8_t> topInMemory = {20, 20, 20, 21, 21, 21, 22, 22,
                                            22, 23, 23, 23, 24, 24, 24, 0};
  EXPECT_EQ(row(1), bottomInMemory);  // the first source row is the last row in memory
  EXPECT_EQ(row(0), topInMemory);
}

TEST(ThumbnailBitmap, RefusesShortSourceAndUnusableSizes) {
  const std::vector<uint8_t> source(80 * 60 * 2, 128);
  const struct {
    size_t bytes;
    int32_t width, height;
  } cases[] = {
      {source.size() - 1, 80, 60},  // one byte short
      {11, 5, 1},                   // odd width needs the whole last pair
      {source.size(), 0, 60},
      {source.size(), 80, 0},
      {source.size(), -80, 60},
      {source.size(), 80, -60},
      {source.size(), std::numeric_limits<int32_t>::max(), 1},
      {source.size(), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()},
      // Enough source bytes claimed, but the block would pass 2^31 - 1 bytes.
      {std::numeric_limits<size_t>::max(), 40000, 20000},
      {std::numeric_limits<size_t>::max(), std::numeric_limits<int32_t>::max(),
       std::numeric_limits<int32_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes " << c.width << "x" << c.height);
    SIZE_T size = 123;
    EXPECT_EQ(ThumbnailToBitmap(source.data(), c.bytes, c.width, c.height, &size), nullptr);
    EXPECT_EQ(size, 0u);
  }
  SIZE_T size = 123;
  EXPECT_EQ(ThumbnailToBitmap(nullptr, 0, 2, 1, &size), nullptr);
  // Exactly enough bytes, with the size pointer left out.
  HGLOBAL block = ThumbnailToBitmap(source.data(), 12, 5, 1, nullptr);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalSize(block), 56u);
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(ThumbnailBitmap, HandsOutOneUnlockedMovableBlockOrNone) {
  const std::vector<uint8_t> source = Uniform(80, 60, {128, 128, 128, 128});
  {
    AllocationScope scope;
    SIZE_T size = 0;
    HGLOBAL block = ThumbnailToBitmap(source.data(), source.size(), 80, 60, &size);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(scope.Owns(1, 0));
    EXPECT_EQ(GlobalLockCount(block), 0u);
    // A movable block: its handle is not the data address.
    void* data = GlobalLock(block);
    EXPECT_NE(data, block);
    GlobalUnlock(block);
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_TRUE(scope.Owns(0, 0));
  }
  {
    AllocationScope scope;
    FailNthAllocation(1, AllocKind::kGlobal);
    SIZE_T size = 123;
    EXPECT_EQ(ThumbnailToBitmap(source.data(), source.size(), 80, 60, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(scope.Owns(0, 0));
  }
  {
    // A refused conversion allocates nothing.
    AllocationScope scope;
    ResetAllocationTesting();
    EXPECT_EQ(ThumbnailToBitmap(source.data(), source.size() - 1, 80, 60, nullptr), nullptr);
    EXPECT_EQ(AllocationsMade(AllocKind::kGlobal), 0u);
    EXPECT_TRUE(scope.Owns(0, 0));
  }
}

TEST(ThumbnailBitmap, SourceBytesNeeded) {
  EXPECT_EQ(ThumbnailSourceBytes(80, 60), 9600u);
  EXPECT_EQ(ThumbnailSourceBytes(5, 1), 12u);
  EXPECT_EQ(ThumbnailSourceBytes(0, 5), 0u);
  EXPECT_EQ(ThumbnailSourceBytes(3, -1), 0u);
  EXPECT_EQ(ThumbnailSourceBytes(std::numeric_limits<int32_t>::max(), 2),
            uint64_t(1) << 33);  // no 32-bit overflow
}

TEST(ThumbnailReorder, CompleteGroupsBecomeY0Y1CbCrAndTheTailStays) {
  const struct {
    std::vector<uint8_t> in, out;
  } cases[] = {
      {{}, {}},
      {{1, 2, 3}, {1, 2, 3}},
      {{0xCB, 0x10, 0xC7, 0x11}, {0x10, 0x11, 0xCB, 0xC7}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {2, 4, 1, 3, 6, 8, 5, 7, 9}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {2, 4, 1, 3, 6, 8, 5, 7, 9, 10, 11}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> data = c.in;
    ReorderThumbnailPairs(data.data(), data.size());
    EXPECT_EQ(data, c.out);
  }
}

}  // namespace
}  // namespace kavlo
