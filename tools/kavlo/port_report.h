// What the program tells a person and a program about the ports it tried: one state per port in
// words and as a stable name, the lines of a listing, and the next step to take.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "port_search.h"

namespace kavlo::cli {

// The state of a port, one name for programs ("camera-answered", "no-answer", "present",
// "absent", "in-use", "permission-denied", "not-serial-device", "other").
std::string PortStateName(const PortCheck& check);

// The state in words: "a camera answered", "opened, but no camera answered", "present (free)",
// "absent (no such device)", "absent (no hardware)", "busy (in use by another program)",
// "permission denied (the device belongs to the group "dialout")", "not a serial device",
// "cannot be opened: <the system's message>".
std::string PortStateWords(const PortCheck& check);

// "NAME: WORDS" for each check, names aligned; three or more numbered ports in a row in the
// same state and without links share one line ("/dev/ttyS4 to /dev/ttyS31: ... (28 ports)").
std::vector<std::string> PortListLines(const std::vector<PortCheck>& checks);

// What a person may do about a port they were not allowed to open, from what the system says of
// the device and of them.
struct PermissionFacts {
  std::string device;
  std::string group;          // the group that owns the device ("" when unknown)
  unsigned mode = 0;          // the device's permission bits
  bool groupMayOpen = false;  // the group may read and write it
  bool inGroupNow = false;    // this process has the group
  bool inGroupFile = false;   // the user is a member in the group database (a later login)
};
PermissionFacts GatherPermissionFacts(const PortCheck& check);
// "you are not in the group "dialout": sudo usermod -aG dialout $USER, then log out and in
// again", or what else applies.
std::string PermissionAdvice(const PermissionFacts& facts);

// The next steps for a person after the checks of a failed connect or of a listing: one line
// per kind of trouble (permissions, a busy port, no answer, nothing connected), most useful
// first. `fixedPort`: the checks are of one port the person named.
std::vector<std::string> NextSteps(const std::vector<PortCheck>& checks, bool fixedPort);

// Why a search found no camera, in one sentence: "permission denied on every serial port there
// is", "no camera answered on the serial ports tried", ...
std::string SearchFailureSentence(const std::vector<PortCheck>& checks, const std::string& root);

// One port as JSON: {port, device, status, systemError, systemMessage, group, cameraAnswered,
// name, links, state, source}. `cameraAnswered` is null when the port was not probed and
// `withProbe` is false (a listing with --no-probe).
nlohmann::json PortCheckJson(const PortCheck& check, bool withProbe = true);

}  // namespace kavlo::cli
