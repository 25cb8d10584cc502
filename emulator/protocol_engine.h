// CameraEngine: the camera side of the wire protocol, independent of transport.
//
// Bytes from the host go in through OnBytes; the line's DTR pulse wakes the camera (OnWake),
// which answers with its beacon; the speed request is answered and the camera switches rate;
// then every command arrives in blocks, is acknowledged word by word, dispatched to the command
// table, and answered in blocks of its own. What the camera sends goes out through CameraLine,
// which decides how the bytes travel (a simulated line in virtual time, or a pseudo-terminal).
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "emulator/camera_model.h"
#include "emulator/command_table.h"
#include "emulator/engine_faults.h"

namespace kavlo::emu {

// The camera's end of the line.
class CameraLine {
 public:
  virtual ~CameraLine() = default;
  // Sends bytes toward the host at the camera's current rate.
  virtual void SendToHost(std::span<const uint8_t> bytes) = 0;
  // The camera's UART switches to `rate` bit/s (bytes already handed over keep theirs).
  virtual void SetCameraRate(uint32_t rate) = 0;
};

class CameraEngine {
 public:
  // The engine sends through `line`, which must outlive it. The command table starts with every
  // group installed (InstallAllCommandGroups).
  explicit CameraEngine(CameraLine& line);

  // DTR raised after being low: the camera restarts at 9600 bit/s and sends its beacon.
  void OnWake();
  // DTR dropped or the port closed: the camera stops and ignores the line until woken.
  void OnSleep();
  // Bytes that arrived from the host, in order.
  void OnBytes(std::span<const uint8_t> bytes);

  CameraModel& Model() { return model_; }
  CommandTable& Commands() { return table_; }
  EngineFaults& Faults() { return faults_; }
  EngineSettings& Settings() { return settings_; }
  uint32_t Rate() const { return rate_; }
  bool Silent() const { return silent_; }

  // The last complete command messages received (the opening command included), in order: at
  // most Settings().keptMessages of them.
  const std::deque<std::vector<uint8_t>>& ReceivedCommands() const { return received_; }
  // How many command messages were received in all, the forgotten ones included.
  uint64_t ReceivedCount() const { return receivedCount_; }
  // The kept messages among those received after the first `count` (ReceivedCount() taken
  // earlier as a mark).
  std::vector<std::vector<uint8_t>> ReceivedSince(uint64_t count) const;
  // The command codes of ReceivedCommands().
  std::vector<uint16_t> ReceivedCodes() const;
  // The last speed requests answered or ignored (13 bytes each), at most keptMessages of them.
  const std::deque<std::vector<uint8_t>>& SpeedRequests() const { return speedRequests_; }
  uint32_t Wakes() const { return wakes_; }

 private:
  enum class State { kAsleep, kSpeedRequest, kControlWord, kBlockData, kEndWord, kAwaitAck };

  void Feed(uint8_t byte);
  void OnSpeedRequestByte();
  void OnControlWord(uint16_t word);
  void OnEndWord(uint16_t word);
  void OnAnswerWord(uint16_t word);
  void AfterBlock();
  void Dispatch();
  void StartResponse(std::vector<uint8_t> bytes, bool opening, bool stall);
  void SendResponseControlWord();
  void SendResponseBlock();
  void SendWord(uint16_t word);
  void Send(std::span<const uint8_t> bytes) { line_.SendToHost(bytes); }

  CameraLine& line_;
  CameraModel model_;
  CommandTable table_;
  EngineFaults faults_;
  EngineSettings settings_;

  State state_ = State::kAsleep;
  bool silent_ = false;
  uint32_t rate_ = 9600;
  std::vector<uint8_t> pending_;  // bytes of the frame or word being collected
  std::vector<uint8_t> command_;  // the command message being assembled
  uint32_t blockRemaining_ = 0;
  bool lastBlock_ = false;

  std::vector<uint8_t> response_;  // the response being sent
  size_t blockSize_ = 0;
  size_t blockIndex_ = 0;
  size_t blockCount_ = 0;
  bool stallResponse_ = false;
  bool responseFaults_ = false;  // the response faults apply (not the opening command's answer)

  std::deque<std::vector<uint8_t>> received_;
  uint64_t receivedCount_ = 0;
  std::deque<std::vector<uint8_t>> speedRequests_;
  uint32_t wakes_ = 0;
};

}  // namespace kavlo::emu
