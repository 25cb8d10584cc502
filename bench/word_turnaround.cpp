// Reaction time of the host on a real termios line: how fast SerialLink over PosixSerialPort
// answers the camera's words.
//
// The host opens the slave of a pseudo-terminal (bound to a COM number) and brings the link up
// with the emulated camera on the master side (bench/pty_camera.h). Then it runs many exchanges
// whose command needs several blocks and whose response needs many, so that the host answers
// every camera control word with ACK and follows every camera ACK with its block data. On the
// master side the pump times:
//  - camera control word written -> host ACK read (both bytes);
//  - camera ACK written -> first byte of the host's block data read.
// The pty has no line rate and nothing paces it, so the figures are the host's own reaction,
// the port wait's wake-up included, plus the pty's delivery both ways and the pump's own
// wake-up (they are an upper bound on the host's part). For comparison the same pty path is
// timed with a bare echo peer in the host's place (poll, read 2 bytes, write them back): the
// floor that the pty and the two poll wake-ups set on this machine.
//
// Target: the host answers a camera's word in well under a millisecond (judged here on the
// 99th percentile being under 1 ms; the maximum is shown against 1 ms too).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench/pty_camera.h"
#include "emulator/command_table.h"
#include "kavlo/clock.h"
#include "link/big_endian.h"
#include "link/message_header.h"
#include "link/posix_serial_port.h"
#include "link/serial_link.h"

namespace {

constexpr int kPort = 9;
constexpr uint32_t kRate = 115200;
constexpr uint16_t kBenchCommand = 0x00F1;
// 60,000 bytes arrive as 59 blocks of at most 1,021 data bytes (the last one 782 bytes).
constexpr uint32_t kResponseBytes = 60000;
// 4,584 bytes go as four blocks of 1,021 bytes and one of 500.
constexpr int32_t kCommandBytes = 4 * 1021 + 500;
constexpr int kWarmupExchanges = 10;
constexpr int kExchanges = 300;
constexpr double kTargetUs = 1000.0;

struct Summary {
  size_t count = 0;
  double median = 0, p99 = 0, p999 = 0, max = 0;
  size_t overTarget = 0;
};

Summary Summarise(std::vector<double> v) {
  Summary s;
  s.count = v.size();
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  const auto rank = [&](double q) {
    const size_t r = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size())));
    return v[std::clamp<size_t>(r, 1, v.size()) - 1];
  };
  s.median = rank(0.5);
  s.p99 = rank(0.99);
  s.p999 = rank(0.999);
  s.overTarget = static_cast<size_t>(v.end() - std::upper_bound(v.begin(), v.end(), kTargetUs));
  s.max = v.back();
  return s;
}

bool Report(const char* what, const Summary& s) {
  std::printf("%s\n", what);
  if (s.count == 0) {
    std::printf("  no samples: NOT measured\n");
    return false;
  }
  const bool met = s.p99 < kTargetUs;
  std::printf(
      "  samples %zu: median %.1f us, p99 %.1f us, p99.9 %.1f us, max %.1f us; %zu over 1 ms\n",
      s.count, s.median, s.p99, s.p999, s.max, s.overTarget);
  std::printf(
      "  against the target 'well under %.0f us': median %.1f%%, p99 %.1f%%, max %.1f%% of it; "
      "p99 %s, max %s\n",
      kTargetUs, 100.0 * s.median / kTargetUs, 100.0 * s.p99 / kTargetUs, 100.0 * s.max / kTargetUs,
      met ? "under it (met)" : "NOT under it (NOT met)",
      s.max < kTargetUs ? "under it" : "over it");
  return met;
}

// Round trips of a 2-byte word from the master to a bare echo peer on the slave and back.
std::vector<double> EchoBaseline(size_t roundTrips) {
  std::vector<double> samples;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  char name[128] = {};
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, name, sizeof name) != 0) {
    if (master >= 0) close(master);
    return samples;
  }
  const int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios raw{};
  if (slave < 0 || tcgetattr(slave, &raw) != 0) {
    if (slave >= 0) close(slave);
    close(master);
    return samples;
  }
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  tcgetattr(master, &raw);
  cfmakeraw(&raw);
  tcsetattr(master, TCSANOW, &raw);

  // Reads exactly `count` bytes from `fd`, sleeping in poll(); false when `stop` is set first.
  const auto readAll = [](int fd, uint8_t* out, size_t count, const std::atomic<bool>& stop) {
    size_t got = 0;
    while (got < count) {
      if (stop.load()) return false;
      pollfd pfd{fd, POLLIN, 0};
      if (poll(&pfd, 1, 20) <= 0) continue;
      const ssize_t n = read(fd, out + got, count - got);
      if (n > 0) got += static_cast<size_t>(n);
    }
    return true;
  };
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    uint8_t word[2];
    while (readAll(slave, word, 2, stop))
      if (write(slave, word, 2) != 2) break;
  });
  const uint8_t word[2] = {0x2B, 0xFD};
  uint8_t answer[2];
  for (size_t i = 0; i < roundTrips; ++i) {
    if (write(master, word, 2) != 2) break;
    const uint64_t sent = kavlo::bench::MonotonicNs();
    if (!readAll(master, answer, 2, stop)) break;
    samples.push_back(static_cast<double>(kavlo::bench::MonotonicNs() - sent) / 1e3);
  }
  stop.store(true);
  echo.join();
  close(slave);
  close(master);
  return samples;
}

}  // namespace

int main() {
  kavlo::bench::Pty pty(kPort);
  if (!pty.Ok()) {
    std::fprintf(stderr, "cannot make a pseudo-terminal\n");
    return 1;
  }
  kavlo::bench::PtyCamera camera(pty, [](kavlo::emu::CameraEngine& engine) {
    engine.Commands().Add(kBenchCommand,
                          [](const kavlo::emu::CommandRequest&, kavlo::emu::CameraModel&) {
                            kavlo::emu::CommandReply reply;
                            reply.payload.assign(kResponseBytes - 12, 0x5A);
                            return reply;
                          });
  });
  if (!camera.PacketMode()) {
    std::fprintf(stderr, "the pty master cannot report purges (TIOCPKT): no camera wake-up\n");
    return 1;
  }

  kavlo::SerialLink link(std::make_unique<kavlo::PosixSerialPort>(), kavlo::RealClock());
  if (link.OpenLink(kPort, kRate) != 0) {
    std::fprintf(stderr, "the link did not come up over %s\n", pty.SlavePath().c_str());
    return 1;
  }

  std::vector<uint8_t> command(kCommandBytes, 0xC3);
  kavlo::wire::BuildCommandHeader(command.data(), static_cast<uint32_t>(kCommandBytes),
                                  kBenchCommand);

  const auto exchange = [&] {
    return link.Exchange(kBenchCommand, command.data(), kCommandBytes) == 0 &&
           link.Response().size() == kResponseBytes;
  };
  for (int i = 0; i < kWarmupExchanges; ++i) {
    if (!exchange()) {
      std::fprintf(stderr, "a warm-up exchange failed\n");
      return 1;
    }
  }

  camera.StartRecording();
  const uint64_t start = kavlo::bench::MonotonicNs();
  int failed = 0;
  for (int i = 0; i < kExchanges; ++i)
    if (!exchange()) ++failed;
  const uint64_t elapsed = kavlo::bench::MonotonicNs() - start;
  camera.StopRecording();
  link.ClosePort();
  camera.Stop();

  std::printf("Word turnaround of SerialLink over PosixSerialPort on a pty (%s)\n",
              pty.SlavePath().c_str());
  std::printf(
      "%d exchanges: command %d bytes in 5 blocks, response %u bytes in 59 blocks; "
      "%.2f ms per exchange, %d failed\n",
      kExchanges, kCommandBytes, kResponseBytes, static_cast<double>(elapsed) / 1e6 / kExchanges,
      failed);
  if (camera.WriteFailures() != 0)
    std::printf("camera-side writes that failed: %llu (figures unreliable)\n",
                static_cast<unsigned long long>(camera.WriteFailures()));
  const bool ackMet = Report("camera control word written -> host ACK read:",
                             Summarise(camera.AckAfterControlWordUs()));
  const bool dataMet = Report("camera ACK written -> first byte of host block data read:",
                              Summarise(camera.DataAfterAckUs()));
  const Summary floor = Summarise(EchoBaseline(camera.AckAfterControlWordUs().size()));
  std::printf("for comparison, the same pty path with a bare echo peer in the host's place:\n");
  if (floor.count == 0) {
    std::printf("  not measured (the second pty could not be set up)\n");
  } else {
    std::printf(
        "  samples %zu: median %.1f us, p99 %.1f us, p99.9 %.1f us, max %.1f us; %zu over 1 ms\n",
        floor.count, floor.median, floor.p99, floor.p999, floor.max, floor.overTarget);
  }
  return ackMet && dataMet && failed == 0 ? 0 : 2;
}
