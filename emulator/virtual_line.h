// VirtualLine: one COM port of the emulated world, with the wire behind it.
//
// Bytes travel at the sending side's rate, 10 bit times a byte, one after the other: a host
// byte reaches the camera when its last bit has gone out, a camera byte waits in the host's
// input queue from the moment it has arrived. A byte sent while the two ends run at different
// rates is lost (a UART at the wrong rate sees only framing errors), and so is a camera byte
// sent while the port is closed. The host's output queue has the capacity the port asked for
// and drains at the line rate.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <span>

#include "emulator/protocol_engine.h"
#include "emulator/virtual_clock.h"
#include "emulator/wire_log.h"

namespace kavlo::emu {

class VirtualLine final : public CameraLine {
 public:
  VirtualLine(int number, VirtualClock& clock, WireLog& log);
  ~VirtualLine() override;

  // --- What the world is made of ---

  int Number() const { return number_; }
  // An absent port cannot be opened; a present one has a camera on it or not.
  bool present = true;
  // Rates the port's driver refuses to set.
  std::set<uint32_t> refusedRates;
  // Puts a camera on the line (a new one each time) and returns it.
  CameraEngine& AttachCamera();
  void DetachCamera();
  CameraEngine* Camera() { return camera_.get(); }

  // --- The host's end, used by VirtualPort ---

  bool Open();  // false when absent or already open
  void Close();
  bool IsOpen() const { return open_; }
  void Purge();
  void SetDtr(bool raised);
  void SetHostRate(uint32_t rate);
  uint32_t HostRate() const { return hostRate_; }
  void SetOutputCapacity(uint32_t bytes) { outputCapacity_ = bytes; }
  // Queues as many of the bytes as the output queue has room for; returns how many.
  uint32_t Write(const uint8_t* data, uint32_t count);
  // Takes up to `count` bytes that have arrived; returns how many.
  uint32_t Read(uint8_t* buffer, uint32_t count);
  uint32_t BytesIn() const;
  uint32_t BytesOut();
  // The next time after now a byte arrives in the input queue, or kNever.
  uint64_t NextArrivalNs() const;
  // The time after now at which at most `maxQueued` bytes remain unsent, or kNever.
  uint64_t DrainedNs(uint32_t maxQueued);

  // --- The camera's end ---

  void SendToHost(std::span<const uint8_t> bytes) override;
  void SetCameraRate(uint32_t rate) override;
  uint32_t CameraRate() const { return cameraRate_; }

 private:
  struct Arrival {
    uint64_t ns;
    uint8_t byte;
  };
  struct Departure {
    uint64_t startNs;
    uint64_t doneNs;
    VirtualClock::EventId event;
    bool delivered;
  };

  static uint64_t ByteNs(uint32_t rate) { return 10'000'000'000ull / rate; }
  void AddLog(WireEvent event, uint32_t value = 0);
  void AddBytesLog(WireEvent event, std::span<const uint8_t> bytes, uint64_t lineNs,
                   uint64_t arrivalNs, bool lost);
  void DropUnsent();

  const int number_;
  VirtualClock& clock_;
  WireLog& log_;
  std::unique_ptr<CameraEngine> camera_;

  bool open_ = false;
  bool dtr_ = false;
  uint32_t hostRate_ = 9600;
  uint32_t cameraRate_ = 9600;
  uint32_t outputCapacity_ = 4096;
  std::deque<Arrival> input_;      // camera bytes for the host, by arrival time
  std::deque<Departure> output_;   // host bytes not yet fully sent, by time
  uint64_t hostLineFreeNs_ = 0;    // when the host's transmitter is free again
  uint64_t cameraLineFreeNs_ = 0;  // when the camera's transmitter is free again
};

}  // namespace kavlo::emu
