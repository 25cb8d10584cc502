// The emulated camera's single settings: S1 mode, power state and the host parameter memory.
// The clock lives in BasicModel; SetClock writes it there.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kavlo::emu {

class CommandTable;

struct SettingsModel {
  uint32_t s1Mode = 0;      // commands 29 (read) and 30 (set)
  uint32_t powerState = 1;  // command 25; command 26 counts in powerCommands
  uint32_t powerCommands = 0;

  // Host parameter memory (commands 128 and 129), byte-addressed from 0. A read or write that
  // starts beyond its end is answered with pramRangeStatus; one that runs past it is cut.
  std::vector<uint8_t> pram = std::vector<uint8_t>(512);
  uint16_t pramRangeStatus = 3;
  // Counts that lie: the count field sent instead of the true one (reads and writes), and the
  // number of data bytes a read sends whatever was asked for (still bounded by the memory).
  std::optional<uint32_t> pramCountField;
  std::optional<uint32_t> pramReadDelivers;
};

// Commands 25, 26 (power), 29, 30 (S1 mode), 113 (set clock), 128, 129 (host parameter memory).
void InstallSettingsCommands(CommandTable& table);

}  // namespace kavlo::emu
