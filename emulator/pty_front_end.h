// PtyFrontEnd: the emulated camera on a pseudo-terminal, in real time.
//
// The host opens the slave side like any serial port; the front end owns the master side and
// feeds the protocol engine. Bytes travel in both directions at the camera's current rate (10 bit
// times per byte) unless pacing is off. A pty has no modem lines, so the host's purge of both
// directions (seen on the master in packet mode as flush status bits) stands for the DTR pulse
// of its line reset: while the link is not up, a purge wakes the camera 20 ms later (a second
// purge within that time restarts the wait, as the line reset purges twice). A purge while the
// link is up wakes it only when the host has gone back to the 9600 bit/s of the handshake. When
// the host closes its side (the master sees a hang-up), the camera goes to sleep and waits for
// the next wake.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>

#include "emulator/protocol_engine.h"
#include "emulator/wire_log.h"

namespace kavlo::emu {

class PtyFrontEnd final : public CameraLine {
 public:
  // Receives every wire event as it happens; `ns` and `ms` count from the start of Run.
  using EventSink = std::function<void(const WireEntry&)>;

  PtyFrontEnd();
  // Closes the master side (the host then sees a hang-up).
  ~PtyFrontEnd() override;
  PtyFrontEnd(const PtyFrontEnd&) = delete;
  PtyFrontEnd& operator=(const PtyFrontEnd&) = delete;

  // Creates the pseudo-terminal (master in packet mode, slave in raw mode). False with `error`
  // when the system refuses; nothing is left open then.
  bool Open(std::string& error);
  // The slave's device path, for the host to open; empty before Open.
  const std::string& SlavePath() const { return slavePath_; }

  void SetPacing(bool pacing) { pacing_ = pacing; }
  void SetEventSink(EventSink sink) { sink_ = std::move(sink); }
  CameraEngine& Engine() { return engine_; }

  // Serves the engine until `stop` becomes true (checked at least every 20 ms). Call after Open,
  // from one thread; the engine must not be touched from elsewhere meanwhile.
  void Run(const std::atomic<bool>& stop);

  // CameraLine: queued toward the host, each byte due 10 bit times after the one before.
  void SendToHost(std::span<const uint8_t> bytes) override;
  void SetCameraRate(uint32_t rate) override;

 private:
  struct TimedByte {
    uint64_t dueNs;
    uint8_t byte;
  };

  uint64_t NowNs() const;
  uint64_t ByteNs() const;
  void Emit(WireEvent event, uint32_t value = 0, std::span<const uint8_t> bytes = {});
  // Reads everything the master has now: data, flush status, or the hang-up.
  void ReadMaster();
  void OnPurge();
  void OnHangUp();
  void Wake();
  void DeliverDueInput(uint64_t now);
  void WriteDueOutput(uint64_t now);
  // The next time something is due; due output that found no room is left out when blocked.
  uint64_t NextDueNs(bool outputBlocked) const;

  CameraEngine engine_;
  int master_ = -1;
  std::string slavePath_;
  bool pacing_ = true;
  EventSink sink_;

  uint64_t startNs_ = 0;
  uint32_t cameraRate_ = 9600;
  bool inWake_ = false;       // the engine's own rate reset while it wakes
  bool linkUp_ = false;       // the camera answered a speed request since its last wake
  bool hostPresent_ = false;  // something came from the host since the last hang-up
  uint64_t wakeAtNs_ = 0;     // a purge asked for a wake at this time; 0: none
  std::deque<TimedByte> toCamera_;
  std::deque<TimedByte> toHost_;
  uint64_t lastToCameraNs_ = 0;
  uint64_t lastToHostNs_ = 0;
};

}  // namespace kavlo::emu
