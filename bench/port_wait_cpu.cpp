// CPU used by the POSIX port while it waits for input on an idle line.
//
// Opens a pseudo-terminal as a COM port, waits about two seconds in WaitForInput with nothing
// arriving, and compares the process's CPU time (getrusage) with the wall time of the wait.
// Target: under 0.5% of a core while waiting.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "kavlo/clock.h"
#include "link/port_names.h"
#include "link/posix_serial_port.h"
#include "process_time.h"

namespace {

constexpr int kPort = 9;
constexpr uint32_t kWaitMs = 2000;
constexpr double kTargetShare = 0.005;

uint64_t WallUs() {
  return kavlo::bench::MonotonicUs();
}

uint64_t CpuUs() {
  return kavlo::bench::ProcessCpuUs();
}

}  // namespace

int main() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  char name[128] = {};
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, name, sizeof name) != 0) {
    std::fprintf(stderr, "cannot make a pseudo-terminal\n");
    return 1;
  }
  kavlo::BindPortPath(kPort, name);
  kavlo::PosixSerialPort port;
  if (!port.Open(kPort)) {
    std::fprintf(stderr, "%s\n", port.LastError().c_str());
    return 1;
  }

  const uint32_t nowMs = kavlo::RealClock().NowMs();
  const uint64_t wallStart = WallUs();
  const uint64_t cpuStart = CpuUs();
  port.WaitForInput(nowMs + kWaitMs);
  const uint64_t cpu = CpuUs() - cpuStart;
  const uint64_t wall = WallUs() - wallStart;

  const double share = wall == 0 ? 0.0 : static_cast<double>(cpu) / static_cast<double>(wall);
  std::printf("WaitForInput on an idle pty: wall %.1f ms, CPU %.3f ms\n", wall / 1000.0,
              cpu / 1000.0);
  std::printf(
      "CPU share while waiting: %.4f%% of a core (target under %.1f%%): ratio %.3f of "
      "target, %s\n",
      share * 100.0, kTargetShare * 100.0, share / kTargetShare,
      share < kTargetShare ? "met" : "NOT met");
  port.Close();
  close(master);
  return share < kTargetShare ? 0 : 2;
}
