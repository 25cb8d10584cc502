// ServedPtyCamera: an emulated camera on a pseudo-terminal without pacing, served from a thread
// of its own until it is destroyed, which closes the master: the host's open slave then reads as
// hung up, as a serial device that was unplugged. For tests and benchmarks of the real port.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "emulator/pty_front_end.h"

namespace kavlo::emu {

class ServedPtyCamera {
 public:
  // `silentAfterCommands` as in the engine's faults (-1: never silent). When the pty cannot be
  // made, Ok() is false and `error` says why.
  explicit ServedPtyCamera(int silentAfterCommands = -1) {
    if (!front_.Open(error_)) return;
    front_.SetPacing(false);
    front_.Engine().Faults().silentAfterCommands = silentAfterCommands;
    thread_ = std::thread([this] { front_.Run(stop_); });
  }
  ~ServedPtyCamera() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  ServedPtyCamera(const ServedPtyCamera&) = delete;
  ServedPtyCamera& operator=(const ServedPtyCamera&) = delete;

  bool Ok() const { return thread_.joinable(); }
  const std::string& Error() const { return error_; }
  const std::string& SlavePath() const { return front_.SlavePath(); }

 private:
  PtyFrontEnd front_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::string error_;
};

}  // namespace kavlo::emu
