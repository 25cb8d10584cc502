// The wire log of `kavlo emulate --log FILE` read back by the end-to-end tests: the bytes the
// host sent and the command codes in them, to see what a command asked of the camera.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kavlo::cli_e2e {

// The link's opening command, which every connect sends first.
constexpr uint16_t kOpeningCommand = 0x92;

// The host's bytes in the wire log `path` after its first `offset` bytes.
inline std::vector<uint8_t> HostBytesInLog(const std::string& path, uintmax_t offset) {
  std::ifstream log(path);
  log.seekg(std::streamoff(offset));
  std::vector<uint8_t> bytes;
  std::string line;
  while (std::getline(log, line)) {
    const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_object() || entry.value("event", "") != "host") continue;
    const std::string hex = entry.value("bytes", "");
    for (size_t i = 0; i + 1 < hex.size(); i += 3)
      bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The command codes in the host's bytes, in order. A command message starts, behind the control
// word of its first block, with its header: the length, version 1, three zero bytes, the code
// and a zero status word.
inline std::vector<uint16_t> CommandCodes(const std::vector<uint8_t>& host) {
  std::vector<uint16_t> codes;
  for (size_t i = 0; i + 14 <= host.size(); ++i) {
    const uint8_t* p = &host[i];
    const unsigned control = unsigned(p[0]) << 8 | p[1];
    const uint32_t length =
        uint32_t(p[2]) << 24 | uint32_t(p[3]) << 16 | uint32_t(p[4]) << 8 | p[5];
    const bool firstBlock = (control & 0xE400) == 0x2400;
    const bool sized = (control & 0x3FF) == std::min<uint32_t>(length + 4, 1021);
    if (firstBlock && sized && p[6] == 1 && p[7] == 0 && p[8] == 0 && p[9] == 0 && p[12] == 0 &&
        p[13] == 0) {
      codes.push_back(uint16_t(p[10] << 8 | p[11]));
      i += 13;
    }
  }
  return codes;
}

// What a command list holds after the link's opening command.
inline std::vector<uint16_t> AfterConnecting(const std::vector<uint16_t>& commands) {
  auto opening = std::find(commands.begin(), commands.end(), kOpeningCommand);
  EXPECT_NE(opening, commands.end());
  return {opening == commands.end() ? commands.end() : opening + 1, commands.end()};
}

}  // namespace kavlo::cli_e2e
