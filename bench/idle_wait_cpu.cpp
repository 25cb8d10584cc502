// CPU used by the link while it waits on a silent line, on a real pseudo-terminal.
//
// Two waits, each timed with the process's CPU time (getrusage, user + system, every thread)
// against the wall time:
//  1. TimedRead of one byte with a 3 s timeout through SerialLink on a link that is up, after
//     the emulated camera (bench/pty_camera.h) has brought it up and been stopped, so that the
//     host's thread is the only one left and nothing arrives.
//  2. OpenLink against a pty nobody answers on: the pauses, the line reset and the beacon wait,
//     until the handshake gives up; repeated so the wall time is a few seconds.
// Target: under 0.5% of a core while waiting.

#include <cstdint>
#include <cstdio>
#include <memory>

#include "bench/pty_camera.h"
#include "kavlo/clock.h"
#include "kavlo/results.h"
#include "link/posix_serial_port.h"
#include "link/serial_link.h"
#include "process_time.h"

namespace {

constexpr int kPort = 9;
constexpr uint32_t kRate = 115200;
constexpr uint32_t kReadTimeoutMs = 3000;
constexpr int kOpenAttempts = 8;
constexpr double kTargetShare = 0.005;

uint64_t CpuUs() {
  return kavlo::bench::ProcessCpuUs();
}

struct Span {
  uint64_t wallStart, cpuStart;
  static Span Begin() { return {kavlo::bench::MonotonicNs(), CpuUs()}; }
};

bool Report(const char* what, const Span& s) {
  const double cpuMs = static_cast<double>(CpuUs() - s.cpuStart) / 1e3;
  const double wallMs = static_cast<double>(kavlo::bench::MonotonicNs() - s.wallStart) / 1e6;
  const double share = wallMs > 0 ? cpuMs / wallMs : 0.0;
  const bool met = share < kTargetShare;
  std::printf("%s\n  wall %.1f ms, CPU %.3f ms: %.4f%% of a core (target under %.1f%%): %s\n", what,
              wallMs, cpuMs, share * 100.0, kTargetShare * 100.0, met ? "met" : "NOT met");
  return met;
}

// A link that is up on a pty whose camera has fallen silent, then one TimedRead that runs out.
bool SilentTimedRead() {
  kavlo::bench::Pty pty(kPort);
  if (!pty.Ok()) {
    std::fprintf(stderr, "cannot make a pseudo-terminal\n");
    return false;
  }
  kavlo::bench::PtyCamera camera(pty);
  kavlo::SerialLink link(std::make_unique<kavlo::PosixSerialPort>(), kavlo::RealClock());
  if (!camera.PacketMode() || link.OpenLink(kPort, kRate) != 0) {
    std::fprintf(stderr, "the link did not come up over %s\n", pty.SlavePath().c_str());
    return false;
  }
  camera.Stop();  // the master stays open: the line is up and silent

  uint8_t byte = 0;
  const Span span = Span::Begin();
  const int32_t r = link.TimedRead(&byte, 1, kReadTimeoutMs);
  const bool met = Report("TimedRead(1 byte, 3000 ms) through SerialLink on a silent pty:", span);
  if (r != kavlo::RESULT_TIMEOUT) {
    std::printf("  the read returned %d, not RESULT_TIMEOUT: the line was not silent\n", r);
    return false;
  }
  return met;
}

// OpenLink on a port with no camera behind it.
bool OpenWithoutCamera() {
  kavlo::bench::Pty pty(kPort);
  if (!pty.Ok()) {
    std::fprintf(stderr, "cannot make a pseudo-terminal\n");
    return false;
  }
  kavlo::SerialLink link(std::make_unique<kavlo::PosixSerialPort>(), kavlo::RealClock());
  const Span span = Span::Begin();
  int failedAsExpected = 0;
  for (int i = 0; i < kOpenAttempts; ++i)
    if (link.OpenLink(kPort, kRate) == kavlo::RESULT_COMM_FAILED) ++failedAsExpected;
  char what[128];
  std::snprintf(what, sizeof what,
                "OpenLink x%d against a pty with no camera (beacon wait):", kOpenAttempts);
  const bool met = Report(what, span);
  if (failedAsExpected != kOpenAttempts) {
    std::printf("  only %d of %d attempts failed as they should\n", failedAsExpected,
                kOpenAttempts);
    return false;
  }
  return met;
}

}  // namespace

int main() {
  std::printf("CPU use of the link while it waits on the line\n");
  const bool read = SilentTimedRead();
  const bool open = OpenWithoutCamera();
  return read && open ? 0 : 2;
}
