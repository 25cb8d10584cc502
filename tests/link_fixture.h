// A serial link on an emulated world, for the link tests: a camera (or none) on COM1, helpers to
// pick entries out of the wire log and to compute arrival times on the virtual line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "emulator/emulated_world.h"
#include "emulator/virtual_port.h"
#include "kavlo/results.h"
#include "link/serial_link.h"

namespace kavlo::linktest {

using emu::WireEntry;
using emu::WireEvent;

using Bytes = std::vector<uint8_t>;

// Nanoseconds a byte takes on the virtual line at `rate`.
inline uint64_t ByteNs(uint32_t rate) {
  return 10'000'000'000ull / rate;
}

struct LinkRig {
  explicit LinkRig(uint32_t startMs = 0, bool withCamera = true) : world(startMs) {
    if (withCamera) camera = &world.AttachCamera(1);
    link = std::make_unique<SerialLink>(world.MakePort(), world.Clock());
  }

  uint32_t NowMs() { return world.Clock().NowMs(); }
  uint64_t NowNs() { return world.Clock().NowNs(); }
  const std::vector<WireEntry>& Log() { return world.Log().Entries(); }
  std::vector<WireEntry> Only(WireEvent e) { return world.Log().Only(e); }
  // The host's writes that are exactly `bytes`.
  std::vector<WireEntry> HostWritesOf(const Bytes& bytes) {
    std::vector<WireEntry> out;
    for (const WireEntry& e : Log())
      if (e.event == WireEvent::kHostBytes && e.bytes == bytes) out.push_back(e);
    return out;
  }
  // Brings the link up and forgets the handshake's part of the log.
  void Connect(uint32_t speed = 115200) {
    ASSERT_EQ(link->OpenLink(1, speed), 0);
    world.Log().Clear();
  }

  emu::EmulatedWorld world;
  emu::CameraEngine* camera = nullptr;
  std::unique_ptr<SerialLink> link;
};

}  // namespace kavlo::linktest
