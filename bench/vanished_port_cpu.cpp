// CPU the host uses while the camera's device is gone, on a real pseudo-terminal reached through
// a symbolic link (the way a USB adapter is reached through its /dev/serial/by-id name).
//
//  1. A member waits for its answer when the device goes away (the pty's master is closed and
//     the name removed): how long until it returns, with what, and the host thread's CPU from
//     the moment the device went.
//  2. While the device is away, a host that calls a member every 100 ms for 10 s: each call
//     fails at the connect; the host thread's CPU against the wall time, and the slowest call.
//  3. The device back under the same name (a new pty): the next member reconnects.
// The host's CPU is its own thread's (getrusage RUSAGE_THREAD): the camera runs on another.
// Target: under 0.5% of a core while the port is gone.

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "emulator/served_pty_camera.h"
#include "kavlo/kavlo_ctrl.h"
#include "kavlo/ports.h"
#include "kavlo/results.h"
#include "process_time.h"

namespace {

using kavlo::bench::ThreadCpuUs;

constexpr int kPort = 5;
constexpr double kTargetShare = 0.005;
constexpr auto kAwayFor = std::chrono::seconds(10);
constexpr auto kRetryEvery = std::chrono::milliseconds(100);

using PtyCamera = kavlo::emu::ServedPtyCamera;

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main() {
  char folder[] = "/tmp/kavlo-bench-vanish-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string name = std::string(folder) + "/camera";
  kavlo::BindPortPath(kPort, name);
  kavlo::CKavloCtrl ctrl;
  kavlo::FeatureValueRecord port{kavlo::FourCC("cmpt"), kavlo::TAG_INTEGER, {kPort}};
  ctrl.SetFeature(&port);
  kavlo::StatusRecord status{};
  bool met = true;

  // 1. Gone while a member waits: the camera answers the connect, then nothing.
  auto camera = std::make_unique<PtyCamera>(1);
  if (!camera->Ok()) {
    std::fprintf(stderr, "cannot make a pseudo-terminal: %s\n", camera->Error().c_str());
    return 1;
  }
  if (symlink(camera->SlavePath().c_str(), name.c_str()) != 0 || ctrl.Connect(TRUE) != 0) {
    std::fprintf(stderr, "the camera did not answer on %s\n", name.c_str());
    return 1;
  }
  std::chrono::steady_clock::time_point goneAt;
  std::thread unplug([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    goneAt = std::chrono::steady_clock::now();
    camera.reset();
    unlink(name.c_str());
  });
  const uint64_t cpuBefore = ThreadCpuUs();
  const LONG waited = ctrl.GetStatus(&status);
  const auto returnedAt = std::chrono::steady_clock::now();
  const uint64_t cpuDuring = ThreadCpuUs() - cpuBefore;
  unplug.join();
  kavlo::PortDiagnostics diagnostics;
  ctrl.GetPortDiagnostics(&diagnostics);
  std::printf(
      "1. device gone while a member waits for its answer\n"
      "  member returned %s %.1f ms after the device went; host CPU over the whole member %.3f ms\n"
      "  diagnostics: %s\n",
      kavlo::ResultName(waited), Ms(returnedAt - goneAt), double(cpuDuring) / 1e3,
      diagnostics.lost ? diagnostics.lost.message.c_str() : "(no loss noted)");
  if (waited != kavlo::RESULT_COMM_FAILED || !diagnostics.lost) met = false;

  // 2. Away: a member every 100 ms.
  const auto start = std::chrono::steady_clock::now();
  const uint64_t cpuStart = ThreadCpuUs();
  int calls = 0, noCamera = 0;
  double slowestMs = 0;
  for (auto next = start; next - start < kAwayFor; next += kRetryEvery) {
    std::this_thread::sleep_until(next);
    const auto callStart = std::chrono::steady_clock::now();
    noCamera += ctrl.GetStatus(&status) == kavlo::RESULT_NO_CAMERA;
    slowestMs = std::max(slowestMs, Ms(std::chrono::steady_clock::now() - callStart));
    ++calls;
  }
  const double wallMs = Ms(std::chrono::steady_clock::now() - start);
  const double cpuMs = double(ThreadCpuUs() - cpuStart) / 1e3;
  const double share = cpuMs / wallMs;
  std::printf(
      "2. device away: a member every %lld ms for %.1f s\n"
      "  %d calls, %d RESULT_NO_CAMERA, slowest %.3f ms; host CPU %.3f ms: %.4f%% of a core "
      "(target under %.1f%%): %s\n",
      static_cast<long long>(kRetryEvery.count()), wallMs / 1e3, calls, noCamera, slowestMs, cpuMs,
      share * 100, kTargetShare * 100, share < kTargetShare ? "met" : "NOT met");
  if (share >= kTargetShare || noCamera != calls) met = false;

  // 3. Back under the same name.
  PtyCamera back;
  if (!back.Ok() || symlink(back.SlavePath().c_str(), name.c_str()) != 0) return 1;
  const auto backStart = std::chrono::steady_clock::now();
  const LONG reconnected = ctrl.GetStatus(&status);
  std::printf(
      "3. device back under the same name\n  next member %s after %.1f ms (connect included)\n",
      kavlo::ResultName(reconnected), Ms(std::chrono::steady_clock::now() - backStart));
  if (reconnected != 0) met = false;

  ctrl.Connect(FALSE);
  unlink(name.c_str());
  rmdir(folder);
  kavlo::ClearPortPath(kPort);
  return met ? 0 : 1;
}
