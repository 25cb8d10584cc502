// The platforms' default device names for COM port numbers, and the helpers the port classes
// share to report an open. The table itself and its public functions are in kavlo/ports.h.
#pragma once

#include <string>

#include "kavlo/ports.h"

namespace kavlo {

// The device path of COM `portNumber` on POSIX systems: the bound path, else /dev/ttyS{n-1}.
// Empty when the number is outside 1..255.
std::string PosixPortDevicePath(int portNumber);

// The device name CreateFile opens for COM `portNumber`: the bound path, else "\\.\COMn" (the
// form under which ports above 9 open too). Empty when the number is outside 1..255.
std::string Win32PortDeviceName(int portNumber);

// A result for `device` that opened.
PortOpenResult PortOpened(std::string device);

// A result for `device` that did not open, with the system's error and its text.
PortOpenResult PortOpenFailed(PortOpenStatus status, std::string device, int systemError,
                              std::string message);

// The result for a COM port number outside 1..255 (no system call was made).
PortOpenResult NoSuchPortNumber(int portNumber);

}  // namespace kavlo
