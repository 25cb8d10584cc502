// How long the line needs to carry bytes, and how the serial ports size their read waits from
// the bytes a read still expects. Shared by the POSIX and the Win32 port so that both follow
// one rule.
#pragma once

#include <algorithm>
#include <cstdint>

#include "link/serial_port.h"

namespace kavlo {

// Microseconds the line needs for `count` bytes at `rate` bit/s (10 bit times a byte: start
// bit, 8 data bits, stop bit), rounded up. A rate of 0 counts as 1 bit/s.
constexpr uint64_t LineTimeUs(uint32_t count, uint32_t rate) {
  const uint64_t bits = uint64_t{count} * 10'000'000u;
  const uint64_t perSecond = std::max<uint32_t>(rate, 1);
  return (bits + perSecond - 1) / perSecond;
}

// While bytes are arriving, a read sleeps through the line time of those still missing, but of
// at most this many: the line discipline of a POSIX tty buffers 4 KiB, and a line without flow
// control must not overrun it while the reader sleeps.
constexpr uint32_t kMostBytesSleptThrough = 2048;
// With fewer bytes missing than this, a read wakes on their arrival instead of sleeping.
constexpr uint32_t kFewestBytesSleptThrough = 2;

// The timeouts a read of `count` bytes at `rate` runs with: `recorded`, except that a total
// timeout too short for the line to carry the `count` bytes is lengthened to their line time
// (whole milliseconds, rounded up) plus the recorded constant. The read then waits in the
// driver until its bytes are there rather than ending early and being asked again. The special
// forms (return at once; wait for the first byte only) and reads without a total timeout are
// left as they are.
constexpr PortTimeouts ReadTimeoutsForCount(const PortTimeouts& recorded, uint32_t count,
                                            uint32_t rate) {
  constexpr uint32_t kMaxWait = 0xFFFFFFFFu;
  const PortTimeouts& t = recorded;
  const bool returnAtOnce = t.readIntervalTimeout == kMaxWait &&
                            t.readTotalTimeoutMultiplier == 0 && t.readTotalTimeoutConstant == 0;
  const bool firstByteOnly =
      t.readIntervalTimeout == kMaxWait && t.readTotalTimeoutMultiplier == kMaxWait &&
      t.readTotalTimeoutConstant != 0 && t.readTotalTimeoutConstant != kMaxWait;
  const bool noTotal = t.readTotalTimeoutMultiplier == 0 && t.readTotalTimeoutConstant == 0;
  if (returnAtOnce || firstByteOnly || noTotal) return t;
  const uint64_t lineMs = (LineTimeUs(count, rate) + 999) / 1000;
  const uint64_t total =
      uint64_t{t.readTotalTimeoutMultiplier} * count + t.readTotalTimeoutConstant;
  const uint64_t needed = lineMs + t.readTotalTimeoutConstant;
  if (total >= needed) return t;
  PortTimeouts sized = t;
  sized.readTotalTimeoutMultiplier = 0;
  sized.readTotalTimeoutConstant = static_cast<uint32_t>(std::min<uint64_t>(needed, kMaxWait - 1));
  return sized;
}

}  // namespace kavlo
