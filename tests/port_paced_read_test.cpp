// Reads of the POSIX port while the camera's bytes arrive at the line's pace: the read sleeps
// through the bytes the line cannot have delivered yet instead of waking for each arrival, and
// still ends as its timeouts and a hang-up say. Real time on a pty; only loose bounds on times.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "posix_port_pty.h"

namespace kavlo::posix_port_test {
namespace {

constexpr uint32_t kRate = 115200;
constexpr uint64_t kByteNs = 10'000'000'000ull / kRate;
// The link's own timeouts: total = 1 ms a byte + 200 ms, no useful interval timeout.
constexpr PortTimeouts kLinkTimeouts{0xFFFF, 1, 200, 0, 200};

uint64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

// Times this thread went to sleep and was woken again.
uint64_t Wakeups() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<uint64_t>(usage.ru_nvcsw);
}

class PacedReadTest : public PosixPortPtyTest {
 protected:
  void SetUp() override {
    PosixPortPtyTest::SetUp();
    ASSERT_TRUE(port_.Open(kPtyPort)) << port_.LastError();
    PortSettings settings;
    settings.baudRate = kRate;
    ASSERT_TRUE(port_.SetSettings(settings)) << port_.LastError();
  }
  void TearDown() override {
    if (sender_.joinable()) sender_.join();
    port_.Close();
    PosixPortPtyTest::TearDown();
  }

  // From another thread, after `delayMs`: `bytes` written to the camera side as the line would
  // deliver them, each once its 10 bit times at kRate are over (all bytes due by then in one
  // write); then the camera side is closed when `hangUp`. The time of the last write is kept.
  void SendPaced(uint32_t delayMs, std::vector<uint8_t> bytes, bool hangUp = false) {
    sender_ = std::thread([this, delayMs, bytes = std::move(bytes), hangUp] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      const uint64_t start = MonotonicNs();
      size_t sent = 0;
      while (sent < bytes.size()) {
        const uint64_t nextDue = start + (sent + 1) * kByteNs;
        const timespec at{static_cast<time_t>(nextDue / 1'000'000'000u),
                          static_cast<long>(nextDue % 1'000'000'000u)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        const size_t due = std::min<size_t>(bytes.size(), (MonotonicNs() - start) / kByteNs);
        if (due > sent && write(master_, bytes.data() + sent, due - sent) > 0) sent = due;
      }
      lastWriteNs_.store(MonotonicNs());
      if (hangUp) CloseMaster();
    });
  }

  static std::vector<uint8_t> Pattern(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
  }

  PosixSerialPort port_;
  std::thread sender_;
  std::atomic<uint64_t> lastWriteNs_{0};
};

TEST_F(PacedReadTest, ABlockArrivingAtTheLinesPaceCostsAFewWakeupsAndEndsWithItsLastByte) {
  ASSERT_TRUE(port_.SetTimeouts(kLinkTimeouts));
  const std::vector<uint8_t> block = Pattern(1021);
  SendPaced(20, block);
  std::vector<uint8_t> buffer(block.size());
  uint32_t got = 0;
  const uint64_t wakeupsBefore = Wakeups();
  EXPECT_TRUE(port_.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got));
  const uint64_t returnedNs = MonotonicNs();
  const uint64_t wakeups = Wakeups() - wakeupsBefore;
  sender_.join();
  EXPECT_EQ(got, block.size());
  EXPECT_EQ(buffer, block);
  // The bytes came in hundreds of writes; waking for each would take hundreds of wakeups.
  EXPECT_LT(wakeups, 50u);
  // It returned once the last byte was there, not at a timeout (1221 ms). The sender notes the
  // time after its last write returns, so a read woken by that byte may return before it.
  EXPECT_LT(static_cast<int64_t>(returnedNs - lastWriteNs_.load()), 100'000'000);
}

TEST_F(PacedReadTest, ASlowTrickleStillCompletes) {
  // One byte every 20 ms: far slower than the line, so every sleep through the missing bytes
  // ends before the next one and the read goes back to waiting for arrivals.
  ASSERT_TRUE(port_.SetTimeouts({0xFFFF, 0, 3000, 0, 200}));
  const std::vector<uint8_t> bytes = Pattern(20);
  sender_ = std::thread([this, bytes] {
    for (uint8_t b : bytes) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      (void)!write(master_, &b, 1);
    }
  });
  std::vector<uint8_t> buffer(bytes.size());
  uint32_t got = 0;
  const uint64_t start = NowMs();
  EXPECT_TRUE(port_.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got));
  EXPECT_EQ(got, bytes.size());
  EXPECT_EQ(buffer, bytes);
  EXPECT_LT(NowMs() - start, 2500u);
}

TEST_F(PacedReadTest, TimeoutsStillEndAReadWhoseBytesStopHalfWay) {
  struct Case {
    const char* what;
    PortTimeouts timeouts;
    uint64_t atLeastMsFromStart;     // the total timeout
    uint64_t atLeastMsFromLastByte;  // the interval timeout
  };
  const Case cases[] = {
      {"the link's total timeout: 600 ms + 200 ms", kLinkTimeouts, 800, 0},
      {"an interval timeout of 80 ms", {80, 0, 0, 0, 0}, 0, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(port_.SetTimeouts(c.timeouts));
    const std::vector<uint8_t> half = Pattern(300);
    SendPaced(20, half);
    std::vector<uint8_t> buffer(600);
    uint32_t got = 0;
    const uint64_t start = NowMs();
    EXPECT_TRUE(port_.Read(buffer.data(), 600, &got));
    const uint64_t end = NowMs();
    sender_.join();
    EXPECT_EQ(got, 300u);
    EXPECT_TRUE(std::equal(half.begin(), half.end(), buffer.begin()));
    EXPECT_GE(end - start, c.atLeastMsFromStart);
    const uint64_t lastByteMs = lastWriteNs_.load() / 1'000'000u;
    EXPECT_GE(end + 1, lastByteMs + c.atLeastMsFromLastByte);  // +1: millisecond truncation
    EXPECT_LT(end - start, c.atLeastMsFromStart + 1500u);
  }
}

TEST_F(PacedReadTest, AHangUpWhileBytesArriveEndsTheRead) {
  ASSERT_TRUE(port_.SetTimeouts({0xFFFF, 1, 5000, 0, 200}));
  const std::vector<uint8_t> half = Pattern(300);
  SendPaced(20, half, /*hangUp=*/true);
  std::vector<uint8_t> buffer(600);
  uint32_t got = 0;
  const uint64_t start = NowMs();
  EXPECT_FALSE(port_.Read(buffer.data(), 600, &got));
  const uint64_t elapsed = NowMs() - start;
  sender_.join();
  // A pty's hang-up discards what was still in its input queue; what was read is the start.
  EXPECT_LE(got, 300u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + got, half.begin()));
  EXPECT_THAT(port_.LastError(), ::testing::HasSubstr("hung up"));
  EXPECT_LT(elapsed, 2500u);  // well before the 5600 ms total timeout
}

}  // namespace
}  // namespace kavlo::posix_port_test
