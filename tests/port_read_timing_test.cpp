// The line time of bytes and the read timeouts the serial ports size from the bytes a read
// expects (both ports run every read with them).
#include "link/port_read_timing.h"

#include <gtest/gtest.h>

namespace kavlo {
namespace {

// Serves both as the largest count and as the special timeout value that several rows expect to
// come back unchanged.
constexpr uint32_t kMax = 0xFFFFFFFFu;

// Compares the write timeouts too, so sizing a read must leave them alone.
bool Same(const PortTimeouts& a, const PortTimeouts& b) {
  return a.readIntervalTimeout == b.readIntervalTimeout &&
         a.readTotalTimeoutMultiplier == b.readTotalTimeoutMultiplier &&
         a.readTotalTimeoutConstant == b.readTotalTimeoutConstant &&
         a.writeTotalTimeoutMultiplier == b.writeTotalTimeoutMultiplier &&
         a.writeTotalTimeoutConstant == b.writeTotalTimeoutConstant;
}

// A byte takes 10 bit times: one at 115200 is 86.8 us, rounded up to 87. Rate 0 gives the same
// result as rate 1 would, so nothing divides by zero, and the last row needs a 64-bit product.
TEST(PortReadTiming, LineTimeRoundsUpToTheMicrosecond) {
  const struct {
    uint32_t count, rate;
    uint64_t us;
  } cases[] = {
      {0, 9600, 0},          {1, 115200, 87},    {1021, 115200, 88629},
      {1021, 9600, 1063542}, {1, 0, 10'000'000}, {kMax, 1, uint64_t{kMax} * 10'000'000u},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LineTimeUs(c.count, c.rate), c.us) << c.count << " @ " << c.rate;
}

// When count * multiplier falls short of the line time, the multiplier becomes 0 and the constant
// becomes line time plus old constant. For 100 bytes at 1200, 2 * 100 = 200 ms is under 834 ms,
// giving 834 + 50 = 884. Without a total timeout nothing is lengthened, and an oversized sum stops
// at kMax - 1.
TEST(PortReadTiming, ATotalTimeoutShorterThanTheLineTimeIsLengthenedToIt) {
  const PortTimeouts link{0xFFFF, 1, 200, 0, 200};
  const struct {
    const char* what;
    PortTimeouts recorded;
    uint32_t count, rate;
    PortTimeouts expected;
  } cases[] = {
      {"the link's timeouts cover a block at 115200", link, 1021, 115200, link},
      {"... and at 57600", link, 1021, 57600, link},
      {"at 9600 a block needs 1064 ms, more than 1221 - 200",
       link,
       1021,
       9600,
       {0xFFFF, 0, 1264, 0, 200}},
      {"100 bytes at 1200 need 834 ms", {0, 2, 50, 7, 9}, 100, 1200, {0, 0, 884, 7, 9}},
      {"a constant alone", {0, 0, 100, 0, 0}, 20, 1200, {0, 0, 267, 0, 0}},
      {"return at once", {kMax, 0, 0, 0, 0}, 1000, 1200, {kMax, 0, 0, 0, 0}},
      {"first byte only", {kMax, kMax, 500, 0, 0}, 1000, 1200, {kMax, kMax, 500, 0, 0}},
      {"no total timeout", {80, 0, 0, 0, 0}, 1000, 1200, {80, 0, 0, 0, 0}},
      {"longer than the record can hold", {0, 0, 1, 0, 0}, kMax, 1, {0, 0, kMax - 1, 0, 0}},
  };
  for (const auto& c : cases) {
    const PortTimeouts sized = ReadTimeoutsForCount(c.recorded, c.count, c.rate);
    EXPECT_TRUE(Same(sized, c.expected))
        << c.what << ": " << sized.readIntervalTimeout << " " << sized.readTotalTimeoutMultiplier
        << " " << sized.readTotalTimeoutConstant;
  }
}

}  // namespace
}  // namespace kavlo
