// VirtualPort: a kavlo::SerialPort on a line of the emulated world, in virtual time.
//
// Reads and writes behave like the platform's port under the timeouts the link sets: a read
// returns when the requested bytes have arrived, or when its total timeout or the interval
// between two bytes has run out; waiting moves the virtual clock, so the camera answers while
// the host waits.
#pragma once

#include "emulator/virtual_line.h"
#include "link/serial_port.h"

namespace kavlo::emu {

class EmulatedWorld;

class VirtualPort final : public SerialPort {
 public:
  explicit VirtualPort(EmulatedWorld& world) : world_(world) {}
  ~VirtualPort() override { Close(); }

  // Opens line `portNumber` of the world: absent when the world has no such line or the line is
  // absent, in use when another port holds it (or this one is open already).
  PortOpenResult Open(int portNumber) override;
  bool IsOpen() const override { return line_ != nullptr; }
  bool GetSettings(PortSettings* settings) override;
  // Refuses rate 0 and the line's refused rates.
  bool SetSettings(const PortSettings& settings) override;
  bool SetQueueSizes(uint32_t inputBytes, uint32_t outputBytes) override;
  bool SetEventMask(uint32_t mask) override;
  bool Purge() override;
  bool SetTimeouts(const PortTimeouts& timeouts) override;
  bool SetDtr(bool raised) override;
  bool GetQueueState(QueueState* state) override;
  bool Read(void* buffer, uint32_t count, uint32_t* got) override;
  bool Write(const void* data, uint32_t count, uint32_t* written) override;
  void Close() override;
  void WaitForInput(uint32_t untilMs) override;
  void WaitForRoom(uint32_t maxQueued, uint32_t untilMs) override;

  // The line this port is open on, or null.
  VirtualLine* Line() { return line_; }

 private:
  EmulatedWorld& world_;
  VirtualLine* line_ = nullptr;
  PortSettings settings_;
  PortTimeouts timeouts_;
  uint32_t eventMask_ = 0;
};

}  // namespace kavlo::emu
