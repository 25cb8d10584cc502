// The emulated camera's verdict on the host's identity message (command 5): plain data a test
// shapes before the exchange.
#pragma once

#include <cstdint>
#include <string>

namespace kavlo::emu {

class CommandTable;

struct IdentityModel {
  // Status of the answer to command 5; non-zero refuses the host's identity.
  uint16_t answerStatus = 0;
  // The number and the text (sent in 32 bytes, cut or zero-padded) of an accepted identity.
  int32_t crst = 1;
  std::string crstText = "host accepted";
};

// Command 5: the host's identity message, answered with IdentityModel's verdict.
void InstallIdentityCommands(CommandTable& table);

}  // namespace kavlo::emu
