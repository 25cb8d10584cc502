// The timed primitives of the link: deadlines from line time, waiting for room and for bytes,
// closed ports, and a clock that wraps in the middle of a deadline.
#include <gtest/gtest.h>

#include "link_fixture.h"

namespace kavlo::linktest {
namespace {

// A link whose port is opened directly, without a handshake (the link's rate stays 9600); the
// line reset applies the link's port timeouts and leaves the clock at 20 ms.
struct OpenPortRig {
  OpenPortRig() {
    auto port = world.MakePort();
    EXPECT_TRUE(port->Open(1));
    port->SetQueueSizes(10240, 10240);
    line = world.Line(1);
    link = std::make_unique<SerialLink>(std::move(port), world.Clock());
    link->ResetLine();
  }
  // Schedules `count` camera bytes on the line, one every `gapMs`, the first at `firstMs`.
  void Trickle(uint32_t count, uint32_t firstMs, uint32_t gapMs) {
    for (uint32_t i = 0; i < count; ++i) {
      world.Clock().Schedule((firstMs + i * gapMs) * emu::kNsPerMs, [this, i] {
        const uint8_t b = static_cast<uint8_t>(i);
        line->SendToHost(std::span<const uint8_t>(&b, 1));
      });
    }
  }
  emu::EmulatedWorld world;
  emu::VirtualLine* line = nullptr;
  std::unique_ptr<SerialLink> link;
};

TEST(LinkTimedIo, ClosedPortFailsAtOnceWithoutTouchingThePort) {
  LinkRig rig(0, false);
  uint8_t buffer[4] = {1, 2, 3, 4};
  EXPECT_EQ(rig.link->TimedRead(buffer, 4, 5000), RESULT_COMM_FAILED);
  EXPECT_EQ(rig.link->TimedWrite(buffer, 4, 5000), RESULT_COMM_FAILED);
  EXPECT_EQ(rig.link->TransferOnce(3, nullptr, 0, rig.link->MessageBuffer(), kMessageBufferSize),
            RESULT_COMM_FAILED);
  EXPECT_EQ(rig.NowNs(), 0u);
  EXPECT_TRUE(rig.Log().empty());
}

TEST(LinkTimedIo, ClosePortTwiceClosesOnce) {
  OpenPortRig rig;
  rig.link->ClosePort();
  rig.link->ClosePort();
  EXPECT_FALSE(rig.link->IsOpen());
  EXPECT_EQ(rig.world.Log().Only(WireEvent::kClose).size(), 1u);
}

TEST(LinkTimedIo, WriteWaitsForRoomInTheOutputQueue) {
  OpenPortRig rig;
  std::vector<uint8_t> data(11000, 0x55);
  // 10240 bytes fill the queue at once; 100 more fit once 100 bytes have gone out at 9600.
  ASSERT_EQ(rig.link->TimedWrite(data.data(), 10240, 0), 10240);
  EXPECT_EQ(rig.world.Clock().NowNs(), 20 * emu::kNsPerMs);
  ASSERT_EQ(rig.link->TimedWrite(data.data(), 100, 2000), 100);
  EXPECT_EQ(rig.world.Clock().NowNs(), 20 * emu::kNsPerMs + 100 * ByteNs(9600));
}

TEST(LinkTimedIo, WriteThatNeverFitsTimesOutAfterLineTimePlusTimeout) {
  OpenPortRig rig;
  std::vector<uint8_t> data(11000, 0x55);
  // 11000 bytes at 9600 give 11458 ms of line time; from 20 ms the deadline has passed at
  // 20 + 11458 + 100 + 1.
  EXPECT_EQ(rig.link->TimedWrite(data.data(), 11000, 100), RESULT_TIMEOUT);
  EXPECT_EQ(rig.world.Clock().NowMs(), 11579u);
}

TEST(LinkTimedIo, ReadWhoseBytesKeepTricklingCompletesAfterTheDeadline) {
  OpenPortRig rig;
  rig.Trickle(10, 20, 50);  // the last byte is sent at 470 ms; the deadline is 20 + 10 + 250
  uint8_t buffer[10] = {};
  ASSERT_EQ(rig.link->TimedRead(buffer, 10, 250), 10);
  EXPECT_EQ(rig.world.Clock().NowNs(), 470 * emu::kNsPerMs + ByteNs(9600));
  for (uint8_t i = 0; i < 10; ++i) EXPECT_EQ(buffer[i], i);
}

TEST(LinkTimedIo, ReadWithAPauseLongerThanTheDeadlineTimesOut) {
  OpenPortRig rig;
  rig.Trickle(1, 20, 0);
  rig.Trickle(1, 320, 0);  // arrives after the 2-byte read's deadline of 20 + 2 + 250
  uint8_t buffer[2] = {};
  EXPECT_EQ(rig.link->TimedRead(buffer, 2, 250), RESULT_TIMEOUT);
  EXPECT_EQ(rig.world.Clock().NowMs(), 273u);
}

// The beacon read of a handshake with nobody on the line starts 120 ms after the open (100 ms
// pause, 20 ms DTR pulse) and gives up 258 ms later: 7 bytes at 9600 are 7 ms, plus 250 ms, and
// the deadline has passed one millisecond after it. Placing the read across the wrap of the
// 32-bit clock must not change that.
TEST(LinkTimedIo, BeaconDeadlineHoldsAcrossTheClockWrap) {
  const struct {
    uint32_t readStartMs;
  } cases[] = {{0u + 120u}, {0xFFFFFFF0u}, {0xFFFFFF00u}, {0x7FFFFFF0u}, {0xFFFFFFFFu}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.readStartMs);
    LinkRig rig(c.readStartMs - 120, false);
    EXPECT_EQ(rig.link->OpenLink(1, 115200), RESULT_COMM_FAILED);
    EXPECT_FALSE(rig.link->IsOpen());
    const auto dtr = rig.Only(WireEvent::kDtrHigh);
    ASSERT_EQ(dtr.size(), 1u);
    EXPECT_EQ(dtr[0].ms, c.readStartMs);
    const auto close = rig.Only(WireEvent::kClose);
    ASSERT_EQ(close.size(), 1u);
    EXPECT_EQ(close[0].ms, c.readStartMs + 258);
  }
}

TEST(LinkTimedIo, HandshakeAndExchangeWorkAcrossTheClockWrap) {
  LinkRig rig(0xFFFFFF80u);  // wraps during the handshake's pauses
  ASSERT_EQ(rig.link->OpenLink(1, 115200), 0);
  ASSERT_EQ(rig.link->Exchange(3), 0);
  EXPECT_EQ(rig.link->Response().size(), 24u);
  EXPECT_LT(rig.NowMs(), 1000u);  // the clock did wrap
}

}  // namespace
}  // namespace kavlo::linktest
