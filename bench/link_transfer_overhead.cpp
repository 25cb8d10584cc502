// Transfer overhead of the link: the virtual time one exchange with a large response takes,
// against the line time its bytes need (both directions, the block words included; a normal
// exchange has no required pauses), and the host CPU time an exchange costs.
//
// Target: the exchange takes no more than 0.5% above the line time.

#include <cstdio>
#include <vector>

#include "emulator/emulated_world.h"
#include "kavlo/results.h"
#include "link/serial_link.h"
#include "process_time.h"

namespace {

using kavlo::emu::WireEvent;

constexpr uint16_t kBigAnswer = 0x00F0;
constexpr uint32_t kResponseBytes = 60000;
constexpr double kTargetRatio = 1.005;

double CpuSeconds() {
  return static_cast<double>(kavlo::bench::ProcessCpuUs()) / 1e6;
}

struct Measured {
  double virtualMs;
  double lineMs;
  double cpuMsPerExchange;
};

Measured Measure(uint32_t rate, int exchanges) {
  kavlo::emu::EmulatedWorld world;
  kavlo::emu::CameraEngine& camera = world.AttachCamera(1);
  camera.Commands().Add(kBigAnswer,
                        [](const kavlo::emu::CommandRequest&, kavlo::emu::CameraModel&) {
                          kavlo::emu::CommandReply reply;
                          reply.payload.assign(kResponseBytes - 12, 0xA5);
                          return reply;
                        });
  kavlo::SerialLink link(world.MakePort(), world.Clock());
  if (link.OpenLink(1, rate) != 0) {
    std::fprintf(stderr, "the link did not come up at %u bit/s\n", rate);
    return {0, 0, 0};
  }

  world.Log().Clear();
  const uint64_t start = world.Clock().NowNs();
  if (link.Exchange(kBigAnswer) != 0 || link.Response().size() != kResponseBytes) {
    std::fprintf(stderr, "the exchange failed\n");
    return {0, 0, 0};
  }
  const uint64_t elapsed = world.Clock().NowNs() - start;
  size_t wireBytes = 0;
  for (const auto& e : world.Log().Entries())
    if (e.event == WireEvent::kHostBytes || e.event == WireEvent::kCameraBytes)
      wireBytes += e.bytes.size();
  const double lineMs = static_cast<double>(wireBytes) * 10.0 * 1000.0 / rate;

  const double cpuStart = CpuSeconds();
  for (int i = 0; i < exchanges; ++i) {
    world.Log().Clear();
    link.Exchange(kBigAnswer);
  }
  const double cpu = (CpuSeconds() - cpuStart) * 1000.0 / exchanges;
  return {static_cast<double>(elapsed) / 1e6, lineMs, cpu};
}

}  // namespace

int main() {
  std::printf("Link transfer overhead: one exchange with a %u-byte response\n", kResponseBytes);
  std::printf("%9s %12s %12s %8s %8s %14s\n", "bit/s", "virtual ms", "line ms", "ratio", "target",
              "CPU ms/exch");
  bool ok = true;
  for (uint32_t rate : {9600u, 57600u, 115200u}) {
    const Measured m = Measure(rate, rate == 9600 ? 5 : 20);
    if (m.lineMs == 0) return 1;
    const double ratio = m.virtualMs / m.lineMs;
    ok = ok && ratio <= kTargetRatio;
    std::printf("%9u %12.3f %12.3f %8.5f %8.2f %14.3f  %s\n", rate, m.virtualMs, m.lineMs, ratio,
                kTargetRatio, m.cpuMsPerExchange, ratio <= kTargetRatio ? "within" : "ABOVE");
  }
  std::printf("%s\n", ok ? "All within the target." : "Above the target.");
  return 0;
}
