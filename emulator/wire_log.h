// The wire log of the emulated world: every byte written on a line and every event on it, with
// its time, so that tests can assert what happened on the line exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavlo::emu {

enum class WireEvent : uint8_t {
  kOpen,         // the host opened the port
  kOpenFailed,   // the host tried to open an absent or busy port
  kClose,        // the host closed the port
  kPurge,        // the host purged both directions
  kDtrLow,       // the host set DTR low (also when it already was)
  kDtrHigh,      // the host set DTR high; a rise wakes the camera
  kHostRate,     // the host wrote its port settings, at this bit rate (value)
  kCameraRate,   // the camera switched its bit rate (value)
  kHostBytes,    // the host wrote bytes (they start on the line at `ns`)
  kCameraBytes,  // the camera wrote bytes
};

struct WireEntry {
  uint64_t ns = 0;  // simulation time of the event, or when the bytes were written
  uint32_t ms = 0;  // the clock's NowMs() at that time
  int port = 0;     // COM port number
  WireEvent event = WireEvent::kOpen;
  uint32_t value = 0;          // the bit rate for rate events
  std::vector<uint8_t> bytes;  // for kHostBytes and kCameraBytes
  uint64_t lineNs = 0;         // bytes: when the first one starts on the line
  uint64_t arrivalNs = 0;      // bytes: when the last one has arrived at the other end
  bool lost = false;           // the bytes never reached the other end (rates differ, port closed)
};

// "2C 0C" for {0x2C, 0x0C}; at most `limit` bytes, then " ... (n bytes)".
std::string HexBytes(const std::vector<uint8_t>& bytes, size_t limit = SIZE_MAX);
// One line for a person: "  1234.567 ms COM1 host   2C 0C" (bytes at the time they start on
// the line).
std::string FormatEntry(const WireEntry& entry, size_t byteLimit = 16);
const char* WireEventName(WireEvent event);

class WireLog {
 public:
  void Add(WireEntry entry) { entries_.push_back(std::move(entry)); }
  const std::vector<WireEntry>& Entries() const { return entries_; }
  void Clear() { entries_.clear(); }
  // The entries of one kind, in order.
  std::vector<WireEntry> Only(WireEvent event) const;
  // All bytes the host (kHostBytes) or the camera (kCameraBytes) wrote, concatenated; lost
  // bytes excluded.
  std::vector<uint8_t> AllBytes(WireEvent direction) const;

 private:
  std::vector<WireEntry> entries_;
};

}  // namespace kavlo::emu
