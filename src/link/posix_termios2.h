// Linux tty operations that need the kernel's own termios2 record, kept apart from <termios.h>
// (the two headers declare the same names differently).
#pragma once

#include <cstdint>

namespace kavlo::posix_tty {

// Sets the input and output bit rate of the tty `fd` to `rate`, any value the driver accepts
// (not only the standard ones). Returns 0, or the errno of the refused request.
int SetAnyRate(int fd, uint32_t rate);

// Reads the output bit rate the driver holds for `fd` into *rate. Returns 0, or the errno.
int ReadRate(int fd, uint32_t* rate);

// Asks the driver of a real serial port for low-latency delivery of received bytes. Devices and
// users that may not change it are left as they are; nothing is reported.
void TryLowLatency(int fd);

}  // namespace kavlo::posix_tty
