// Real-time behaviour of the POSIX port's waits. Only lower bounds and loose upper bounds are
// asserted: the machine may be busy.
#include <chrono>
#include <thread>

#include "posix_port_pty.h"

namespace kavlo::posix_port_test {
namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

uint64_t ThreadCpuMs() {
  timespec used{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return static_cast<uint64_t>(used.tv_sec) * 1000u +
         static_cast<uint64_t>(used.tv_nsec) / 1000000u;
}

class PosixPortTimingTest : public PosixPortPtyTest {
 protected:
  void SetUp() override {
    PosixPortPtyTest::SetUp();
    ASSERT_TRUE(port_.Open(kPtyPort)) << port_.LastError();
  }

  void TearDown() override {
    if (sender_.joinable()) sender_.join();
    port_.Close();
    PosixPortPtyTest::TearDown();
  }

  // Sends `bytes` from the camera side after `delayMs`, from another thread.
  void SendLater(uint32_t delayMs, std::vector<uint8_t> bytes) {
    sender_ = std::thread([this, delayMs, bytes] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      (void)!write(master_, bytes.data(), bytes.size());
    });
  }

  PosixSerialPort port_;
  std::thread sender_;
};

TEST_F(PosixPortTimingTest, ReadWithNothingArrivingEndsAfterTheTotalTimeout) {
  struct Case {
    PortTimeouts timeouts;
    uint32_t count;
    uint64_t atLeastMs;
  };
  const Case cases[] = {
      {{0, 0, 200, 0, 0}, 10, 200},
      {{0xFFFF, 1, 200, 0, 200}, 10, 210},  // the link's own timeouts
      {{0, 10, 50, 0, 0}, 10, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.atLeastMs);
    ASSERT_TRUE(port_.SetTimeouts(c.timeouts));
    uint8_t buffer[16];
    uint32_t got = 99;
    const uint64_t start = NowMs();
    EXPECT_TRUE(port_.Read(buffer, c.count, &got));
    const uint64_t elapsed = NowMs() - start;
    EXPECT_EQ(got, 0u);
    EXPECT_GE(elapsed, c.atLeastMs);
    EXPECT_LT(elapsed, 2000u);
  }
}

TEST_F(PosixPortTimingTest, ReadEndsAfterTheIntervalTimeoutOnceBytesStop) {
  ASSERT_TRUE(port_.SetTimeouts({80, 0, 0, 0, 0}));
  SendFromCamera({0x11, 0x22, 0x33});
  uint8_t buffer[10] = {};
  uint32_t got = 0;
  const uint64_t start = NowMs();
  EXPECT_TRUE(port_.Read(buffer, sizeof buffer, &got));
  const uint64_t elapsed = NowMs() - start;
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(buffer[2], 0x33);
  EXPECT_GE(elapsed, 80u);
  EXPECT_LT(elapsed, 2000u);
}

TEST_F(PosixPortTimingTest, ReadReturnsAsSoonAsTheRequestedBytesArrive) {
  ASSERT_TRUE(port_.SetTimeouts({0xFFFF, 1, 1500, 0, 200}));
  const uint64_t start = NowMs();
  SendLater(50, {1, 2, 3, 4});
  uint8_t buffer[4] = {};
  uint32_t got = 0;
  EXPECT_TRUE(port_.Read(buffer, sizeof buffer, &got));
  const uint64_t elapsed = NowMs() - start;
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(buffer[3], 4);
  EXPECT_GE(elapsed, 49u);  // 50 ms, less the millisecond truncation
  EXPECT_LT(elapsed, 1000u);
}

TEST_F(PosixPortTimingTest, SpecialTimeoutForms) {
  // Interval "none" with no totals: what is there, at once.
  ASSERT_TRUE(port_.SetTimeouts({kNone, 0, 0, 0, 0}));
  uint8_t buffer[10] = {};
  uint32_t got = 99;
  uint64_t start = NowMs();
  EXPECT_TRUE(port_.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_LT(NowMs() - start, 150u);

  // Interval and multiplier "none": wait up to the constant for the first bytes, then return.
  ASSERT_TRUE(port_.SetTimeouts({kNone, kNone, 1500, 0, 0}));
  SendLater(50, {7, 8});
  start = NowMs();
  EXPECT_TRUE(port_.Read(buffer, sizeof buffer, &got));
  EXPECT_GE(got, 1u);
  EXPECT_EQ(buffer[0], 7);
  EXPECT_LT(NowMs() - start, 1000u);
}

TEST_F(PosixPortTimingTest, WriteGivesUpAfterItsTimeoutWhenTheLineIsFull) {
  ASSERT_TRUE(port_.SetTimeouts({0, 0, 0, 0, 100}));
  // Nobody reads the camera side, so the pty's buffers fill and the write has to wait.
  std::vector<uint8_t> data(1 << 20, 0x55);
  uint32_t written = 0;
  const uint64_t start = NowMs();
  EXPECT_TRUE(port_.Write(data.data(), static_cast<uint32_t>(data.size()), &written));
  const uint64_t elapsed = NowMs() - start;
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, data.size());
  EXPECT_GE(elapsed, 100u);
  EXPECT_LT(elapsed, 2000u);
}

TEST_F(PosixPortTimingTest, WaitForInputWakesWhenAByteArrives) {
  const uint64_t start = NowMs();
  SendLater(50, {0xA5});
  port_.WaitForInput(static_cast<uint32_t>(start + 1500));
  const uint64_t elapsed = NowMs() - start;
  EXPECT_GE(elapsed, 49u);  // 50 ms, less the millisecond truncation
  EXPECT_LT(elapsed, 1000u);

  // With the byte still waiting it returns at once.
  const uint64_t again = NowMs();
  port_.WaitForInput(static_cast<uint32_t>(again + 1500));
  EXPECT_LT(NowMs() - again, 100u);
  QueueState state;
  ASSERT_TRUE(port_.GetQueueState(&state));
  EXPECT_EQ(state.bytesIn, 1u);
}

TEST_F(PosixPortTimingTest, WaitForInputOnAnIdleLineSleepsToTheDeadline) {
  const uint64_t start = NowMs();
  const uint64_t cpuStart = ThreadCpuMs();
  port_.WaitForInput(static_cast<uint32_t>(start + 150));
  const uint64_t elapsed = NowMs() - start;
  EXPECT_GE(elapsed, 150u);
  EXPECT_LT(elapsed, 2000u);
  EXPECT_LT(ThreadCpuMs() - cpuStart, elapsed / 2);  // sleeps; a spin would use it all

  // A deadline already passed, also across the wrap of the 32-bit clock.
  const uint32_t now = static_cast<uint32_t>(NowMs());
  for (const uint32_t until : {now - 1, now - 0x7FFFFFF0u}) {
    const uint64_t before = NowMs();
    port_.WaitForInput(until);
    EXPECT_LT(NowMs() - before, 100u);
  }
}

TEST_F(PosixPortTimingTest, AHungUpLineEndsReadsAndWaitsWithoutSpinning) {
  CloseMaster();
  ASSERT_TRUE(port_.SetTimeouts({0, 0, 300, 0, 0}));
  uint8_t buffer[4];
  uint32_t got = 99;
  const uint64_t start = NowMs();
  EXPECT_FALSE(port_.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_THAT(port_.LastError(), ::testing::HasSubstr("hung up"));
  EXPECT_LT(NowMs() - start, 250u);  // well before the 300 ms timeout

  const uint64_t waitStart = NowMs();
  const uint64_t cpuStart = ThreadCpuMs();
  port_.WaitForInput(static_cast<uint32_t>(waitStart + 150));
  const uint64_t elapsed = NowMs() - waitStart;
  EXPECT_LT(elapsed, 2000u);
  EXPECT_LT(ThreadCpuMs() - cpuStart, 75u);
}

}  // namespace
}  // namespace kavlo::posix_port_test
