/*
 * Builds one line per COM port on a shared clock and log, and turns port numbers from 1 into array
 * indices from 0, with Line as the range check for the other lookups.
 */
#include "emulator/emulated_world.h"

#include "emulator/virtual_port.h"

namespace kavlo::emu {

EmulatedWorld::EmulatedWorld(uint32_t startMs) : clock_(startMs) {
  for (int n = kFirstPort; n <= kLastPort; ++n)
    lines_[n - 1] = std::make_unique<VirtualLine>(n, clock_, log_);
}

VirtualLine* EmulatedWorld::Line(int n) {
  if (n < kFirstPort || n > kLastPort) return nullptr;
  return lines_[n - 1].get();
}

CameraEngine& EmulatedWorld::AttachCamera(int n) {
  return Line(n)->AttachCamera();
}

CameraEngine* EmulatedWorld::Camera(int n) {
  VirtualLine* line = Line(n);
  return line ? line->Camera() : nullptr;
}

void EmulatedWorld::SetAbsent(int n) {
  if (VirtualLine* line = Line(n)) line->present = false;
}

std::vector<int> EmulatedWorld::OpenPorts() const {
  std::vector<int> open;
  for (const auto& line : lines_)
    if (line->IsOpen()) open.push_back(line->Number());
  return open;
}

std::unique_ptr<SerialPort> EmulatedWorld::MakePort() {
  return std::make_unique<VirtualPort>(*this);
}

PortFactory EmulatedWorld::Ports() {
  // The factory holds a pointer to this world, so it must not be called after the world is gone.
  return [this] { return MakePort(); };
}

}  // namespace kavlo::emu
