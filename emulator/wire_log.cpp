/*
 * Turns wire log entries into readable text and picks entries or bytes out of the log. FormatEntry
 * builds one line from the time, port and event name, then adds a rate or a hex dump where the
 * event has one. Only and AllBytes scan the entries in the order they were added and return
 * copies, so their results outlive a Clear.
 */
#include "emulator/wire_log.h"

#include <cstdio>

namespace kavlo::emu {

std::string HexBytes(const std::vector<uint8_t>& bytes, size_t limit) {
  std::string text;
  // Room for a space, two digits and the terminating NUL.
  char hex[4];
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += hex;
  }
  // The count is of all bytes, not of those left out: 20 bytes with a limit of 16 end in "(20
  // bytes)".
  if (bytes.size() > limit) text += " ... (" + std::to_string(bytes.size()) + " bytes)";
  return text;
}

const char* WireEventName(WireEvent event) {
  switch (event) {
    case WireEvent::kOpen:
      return "open";
    case WireEvent::kOpenFailed:
      return "open failed";
    case WireEvent::kClose:
      return "close";
    case WireEvent::kPurge:
      return "purge";
    case WireEvent::kDtrLow:
      return "DTR low";
    case WireEvent::kDtrHigh:
      return "DTR high";
    case WireEvent::kHostRate:
      return "host rate";
    case WireEvent::kCameraRate:
      return "camera rate";
    case WireEvent::kHostBytes:
      // Padded to the width of "camera", so the bytes of both directions line up.
      return "host  ";
    case WireEvent::kCameraBytes:
      return "camera";
  }
  return "?";
}

std::string FormatEntry(const WireEntry& entry, size_t byteLimit) {
  // Bytes are shown at the time they start on the line.
  const bool bytes = entry.event == WireEvent::kHostBytes || entry.event == WireEvent::kCameraBytes;
  const uint64_t ns = bytes ? entry.lineNs : entry.ns;
  // Large enough for the highest 64-bit time, any int port and the longest event name.
  char head[64];
  std::snprintf(head, sizeof head, "%10.3f ms COM%d %s", static_cast<double>(ns) / 1e6, entry.port,
                WireEventName(entry.event));
  // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on "literal" + std::string.
  std::string line = head;
  if (entry.event == WireEvent::kHostRate || entry.event == WireEvent::kCameraRate) {
    line += ' ';
    line += std::to_string(entry.value);
  }
  if (bytes) {
    line += ' ';
    line += HexBytes(entry.bytes, byteLimit);
  }
  if (entry.lost) line += "  [lost]";
  return line;
}

std::vector<WireEntry> WireLog::Only(WireEvent event) const {
  std::vector<WireEntry> out;
  for (const WireEntry& e : entries_)
    if (e.event == event) out.push_back(e);
  return out;
}

std::vector<uint8_t> WireLog::AllBytes(WireEvent direction) const {
  std::vector<uint8_t> out;
  for (const WireEntry& e : entries_)
    if (e.event == direction && !e.lost) out.insert(out.end(), e.bytes.begin(), e.bytes.end());
  return out;
}

}  // namespace kavlo::emu
