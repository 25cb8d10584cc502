// Brings the link up with the emulated camera over a virtual line and exchanges a few commands,
// printing what happens on the line (virtual time, direction, bytes) and what each command gave.
#include <cstdio>
#include <string>

#include "emulator/emulated_world.h"
#include "kavlo/results.h"
#include "link/serial_link.h"

namespace {

using kavlo::emu::EmulatedWorld;
using kavlo::emu::FormatEntry;
using kavlo::emu::HexBytes;

// Prints the log entries added since `from` and returns the new end.
size_t PrintLine(EmulatedWorld& world, size_t from) {
  // The end returned here is the next call's `from`, which is how each step of main prints only
  // its own traffic. With nothing new the loop does not run.
  const auto& entries = world.Log().Entries();
  for (size_t i = from; i < entries.size(); ++i)
    std::printf("  %s\n", FormatEntry(entries[i]).c_str());
  return entries.size();
}

void PrintResult(const char* what, int32_t result, kavlo::SerialLink& link) {
  std::printf("=> %s: %s", what, kavlo::ResultName(result));
  if (result == 0) {
    // The response is read only after a successful exchange. Its status is the big-endian pair at
    // bytes 10 and 11, so 0x01 0x02 prints as 258; a response under 12 bytes has no such pair and
    // prints 0.
    const auto response = link.Response();
    const unsigned status = response.size() >= 12 ? (response[10] << 8 | response[11]) : 0;
    std::printf(", status %u, %zu bytes: %s", status, response.size(),
                HexBytes({response.begin(), response.end()}, 24).c_str());
  }
  std::printf("\n\n");
}

}  // namespace

int main() {
  EmulatedWorld world;
  kavlo::emu::CameraEngine& camera = world.AttachCamera(1);
  // Set before the link opens, so that command 0x78 further down has an error to report.
  camera.Model().basic.error = kavlo::emu::CameraError{{2001, 2, 3, 4, 5, 6}, 42, "lens cap on"};
  // The link works on the world's port and clock. Declared after the world, it is destroyed first.
  kavlo::SerialLink link(world.MakePort(), world.Clock());

  std::printf("Link handshake on COM1 (emulated camera, virtual time)\n");
  const int32_t opened = link.OpenLink(1, 115200);
  size_t shown = PrintLine(world, 0);
  std::printf("=> OpenLink: %s, %u bit/s, blocks %u out / %u in\n\n", kavlo::ResultName(opened),
              link.NegotiatedSpeed(), link.SendBlockSize(), link.ReceiveBlockSize());
  if (opened != 0) return 1;

  // The codes are hexadecimal and the texts decimal: 0x70 is 112 and 0x78 is 120.
  const struct {
    uint16_t code;
    const char* what;
  } commands[] = {{0x01, "command 1 (identity list)"},
                  {0x03, "command 3 (state words)"},
                  {0x70, "command 112 (clock)"},
                  {0x78, "command 120 (last error)"}};
  for (const auto& c : commands) {
    std::printf("Exchange %s\n", c.what);
    const int32_t r = link.Exchange(c.code);
    shown = PrintLine(world, shown);
    PrintResult(c.what, r, link);
  }

  std::printf("Exchange command 3 with the camera busy twice\n");
  camera.Faults().busyCommands = 2;
  const int32_t r = link.Exchange(0x03);
  // `shown` still marks the end of the loop's last exchange, so this prints just the traffic of
  // the busy one.
  PrintLine(world, shown);
  PrintResult("command 3 (state words)", r, link);
  std::printf("Total virtual time: %u ms\n", world.Clock().NowMs());
  return 0;
}
