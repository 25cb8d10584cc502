// termios2 access for bit rates without a B-constant (14400, or whatever a camera grants).
#include "link/posix_termios2.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace kavlo::posix_tty {

int SetAnyRate(int fd, uint32_t rate) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return errno;
  // BOTHER in the output bits; input bits cleared so the input rate follows the output rate.
  tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ospeed = rate;
  tio.c_ispeed = rate;
  if (ioctl(fd, TCSETS2, &tio) != 0) return errno;
  return 0;
}

int ReadRate(int fd, uint32_t* rate) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return errno;
  *rate = tio.c_ospeed;
  return 0;
}

void TryLowLatency(int fd) {
  struct serial_struct serial {};
  if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return;  // not a UART (a pty, a USB adapter, ...)
  if ((serial.flags & ASYNC_LOW_LATENCY) != 0) return;
  serial.flags |= ASYNC_LOW_LATENCY;
  (void)ioctl(fd, TIOCSSERIAL, &serial);  // EPERM and friends: keep the driver's default
}

}  // namespace kavlo::posix_tty
