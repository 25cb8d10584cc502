// EmulatedWorld: COM ports 1 to 6 in virtual time, each absent, present without a camera, or
// with an emulated camera on it; the clock they share; and the log of everything on the lines.
//
//   EmulatedWorld world;
//   CameraEngine& camera = world.AttachCamera(1);
//   SerialLink link(world.MakePort(), world.Clock());
//   link.OpenLink(1, 115200);
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "emulator/virtual_clock.h"
#include "emulator/virtual_line.h"
#include "emulator/wire_log.h"
#include "link/serial_port.h"

namespace kavlo::emu {

constexpr int kFirstPort = 1;
constexpr int kLastPort = 6;

class EmulatedWorld {
 public:
  // Every port present, none with a camera; the clock starts at `startMs`.
  explicit EmulatedWorld(uint32_t startMs = 0);
  EmulatedWorld(const EmulatedWorld&) = delete;
  EmulatedWorld& operator=(const EmulatedWorld&) = delete;

  VirtualClock& Clock() { return clock_; }
  WireLog& Log() { return log_; }

  // The line of COM port `n`, or null outside 1 to 6.
  VirtualLine* Line(int n);
  // Puts a new camera on COM port `n` (1 to 6) and returns it.
  CameraEngine& AttachCamera(int n);
  // The camera on COM port `n`, or null.
  CameraEngine* Camera(int n);
  // Makes COM port `n` absent: opening it fails at once.
  void SetAbsent(int n);
  // The numbers of the ports the host has open, in increasing order.
  std::vector<int> OpenPorts() const;

  // A new, closed port on this world; Open(n) attaches it to line n. The world must outlive it.
  std::unique_ptr<SerialPort> MakePort();
  // A factory of such ports, for the control.
  PortFactory Ports();

 private:
  VirtualClock clock_;
  WireLog log_;
  std::array<std::unique_ptr<VirtualLine>, kLastPort> lines_;
};

}  // namespace kavlo::emu
