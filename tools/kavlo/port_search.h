// Finding the camera's serial port: the devices a camera may be on today, in the order they are
// tried, and one try through the control.
//
// The order: /dev/ttyUSB* (USB serial adapters), /dev/ttyACM* (USB modems and devices of the
// communications class), /dev/serial/by-id/* (links named for the adapter), /dev/ttyS* (ports
// built into the computer); numeric order within each group, by-id links by name. A device
// reached by several names (a by-id link and the ttyUSB node it points at) is tried once, at its
// first place. A ttyS node the kernel lists without hardware behind it is absent and not opened.
#pragma once

#include <string>
#include <vector>

#include "kavlo/kavlo_ctrl.h"
#include "kavlo/ports.h"

namespace kavlo::cli {

// One device the search may try.
struct PortCandidate {
  std::string device;              // the path that is opened
  std::string resolved;            // the device with every link resolved (the same device twice)
  std::vector<std::string> links;  // the /dev/serial/by-id links that name the same device
  bool noHardware = false;         // the kernel has no hardware behind it: never opened
  int comPort = 0;                 // the COM number when the search is the control's own (--com)
  std::string source = "search";   // "search", "--com", or where a fixed port was set

  // The device for a person: its path, with the adapter's by-id name in parentheses.
  std::string Name() const;
};

// The folder the search treats as the file system's root: "" (that is, /), or the value of
// KAVLO_TEST_ROOT, which the project's tests set to a folder of fake devices.
std::string SearchRoot();

// The groups searched under `root`, for messages ("/dev/ttyUSB*, ..., /dev/ttyS*").
std::string SearchedGroups(const std::string& root);

// The devices under `root` + "/dev" in search order, each once.
std::vector<PortCandidate> FindSerialPorts(const std::string& root);

// COM1 to COM6 as the control's own search opens them (bound paths, else /dev/ttyS0-5).
std::vector<PortCandidate> ComPortCandidates();

// The port a person set (`source`: "--port", "KAVLO_PORT", "PATH:LINE" of the config file),
// put before `candidates`; the same device in the search list is dropped there and its by-id
// links kept.
std::vector<PortCandidate> WithFixedPortFirst(std::vector<PortCandidate> candidates,
                                              const std::string& path, const std::string& source);

// What became of one candidate.
struct PortCheck {
  PortCandidate candidate;
  int port = 0;                 // the COM number the control opened it as; 0: not given to it
  PortOpenResult open;          // how opening it went
  bool probed = false;          // it opened and the control sent its wake-up there
  bool cameraAnswered = false;  // a camera completed the handshake
};

// Tries `candidate` with the control: binds it to COM1 (or uses its COM number), makes that the
// fixed port and connects. Returns the result of Connect (0: the control is connected there)
// and fills `check`. A candidate without hardware is not opened (RESULT_NO_CAMERA).
LONG TryPort(CKavloCtrl& ctrl, const PortCandidate& candidate, PortCheck& check);

// Opens and closes `candidate` without sending anything (a candidate without hardware is not
// opened).
PortCheck OpenOnly(const PortCandidate& candidate);

// The checks of the control's last connect, as its port diagnostics give them.
std::vector<PortCheck> ChecksFromDiagnostics(const CKavloCtrl& ctrl);

}  // namespace kavlo::cli
