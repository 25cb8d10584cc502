// Fuzz target for the handshake and speed negotiation: SerialLink::OpenLink against a port whose
// far end plays back the input as the camera's side of the line (the beacon, the speed answer,
// and the camera's part of the opening command's exchange).
//
// The first two input bytes are not sent by the camera: byte 0 chooses the port operations that
// fail (low five bits, ReplayFailure) and the size of the pieces the bytes arrive in (top three
// bits); byte 1 chooses the rate the host asks for and where the clock starts (near the wrap of
// the 32-bit millisecond counter or not). The rest is copied into a heap buffer of exactly its
// size, so AddressSanitizer reports any read past it.
//
// Whatever the camera sends, OpenLink returns 0 with the port open at a rate the camera gave and
// block sizes the block transfer can frame, or RESULT_COMM_FAILED with the port closed.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "kavlo/results.h"
#include "link/serial_link.h"
#include "replay_port.h"

namespace {

constexpr size_t kPieces[8] = {1, 2, 3, 7, 10, 64, 1024, size_t(-1)};
constexpr uint32_t kRates[4] = {115200, 9600, 57600, 0xFFFFFFFFu};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t failures = data[0] & 0x1F;
  const size_t piece = kPieces[data[0] >> 5];
  const uint32_t rate = kRates[data[1] & 3];
  const uint32_t startMs = (data[1] & 4) ? 0xFFFFF000u : 1000;
  const size_t cameraSize = size - 2;
  std::unique_ptr<uint8_t[]> camera(new uint8_t[cameraSize ? cameraSize : 1]);
  if (cameraSize) std::memcpy(camera.get(), data + 2, cameraSize);

  kavlo::fuzz::StepClock clock(startMs);
  auto port = std::make_unique<kavlo::fuzz::ReplayPort>(
      std::span<const uint8_t>(camera.get(), cameraSize), piece, failures, clock);
  kavlo::SerialLink link(std::move(port), clock);

  const int32_t r = link.OpenLink(1, rate);
  if (r == 0) {
    if (!link.IsOpen()) __builtin_trap();
    if (link.NegotiatedSpeed() == 0 || link.CurrentBaudRate() != link.NegotiatedSpeed())
      __builtin_trap();
    if (link.SendBlockSize() < 3 || link.SendBlockSize() > 1025 || link.ReceiveBlockSize() < 7)
      __builtin_trap();
  } else if (r != kavlo::RESULT_COMM_FAILED || link.IsOpen()) {
    __builtin_trap();
  }
  return 0;
}
