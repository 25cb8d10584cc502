// Faults the emulated camera's protocol engine can be told to commit, and the block sizes it
// announces. Counters count down as the faults are committed; -1 means "every time".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kavlo::emu {

struct EngineSettings {
  // Block sizes the camera announces in its speed answer (the 2-byte control word included):
  // the largest block the host may send, and the blocks the camera sends.
  uint16_t sendBlockSize = 1023;
  uint16_t receiveBlockSize = 1023;
  // How many of the last command messages (and speed requests) the engine keeps for
  // ReceivedCommands (and SpeedRequests); older ones are forgotten, so a long session does not
  // grow without bound.
  size_t keptMessages = 256;
};

struct EngineFaults {
  // --- Handshake ---
  int wrongBeacons = 0;                 // the next N wakes send a beacon with wrong content
  int ignoredSpeedRequests = 0;         // the next N speed requests get no answer
  std::optional<uint32_t> grantedRate;  // answer (and switch to) this rate, not the one asked

  // --- Commands ---
  int busyCommands = 0;         // the next N commands (the opening command excepted) get status 12
  int refusedControlWords = 0;  // the next N host control words get `refusalWord`; -1: all
  uint16_t refusalWord = 0x0002;  // the answer to a refused control word
  int silentAfterCommands = -1;   // after answering K more commands, the camera falls silent
  bool silenceEndsOnWake = true;  // a DTR pulse ends the silence (else it lasts for good)

  // --- Responses (the opening command's answer excepted) ---
  int stalledResponses = 0;               // the next N responses stop arriving; -1: all
  int stalledBlock = 0;                   // index of the block whose data stop arriving
  uint32_t stalledBlockBytes = 0;         // data bytes of that block sent before it stops
  std::optional<uint32_t> lengthField;    // length field announced instead of the true one
  std::optional<uint16_t> blockDataSize;  // data bytes per block instead of receiveBlockSize-2
  std::optional<uint16_t> endWord;        // end word sent instead of 00 00
};

}  // namespace kavlo::emu
