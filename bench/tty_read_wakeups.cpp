// What it costs a reader to take in a stream that arrives at the line's pace, three ways, on a
// pseudo-terminal: why the POSIX port sleeps through the bytes still missing rather than waiting
// on the descriptor.
//
// A child process writes one second of bytes into the pty's master as a 115200 bit/s line
// delivers them (each byte once its 10 bit times are over, every due byte in one write). This
// process reads them in blocks of 1021 bytes, on its only thread:
//  1. poll() and read() whatever is there, again and again (a read that wakes per arrival);
//  2. the same with the termios read minimum set to the bytes still missing (VMIN, at most 255,
//     VTIME 0), so that poll() reports the descriptor only once that many are waiting;
//  3. PosixSerialPort::Read, which sleeps through the line time of the bytes still missing.
// For each it prints the reader thread's processor time (getrusage RUSAGE_THREAD, user +
// system) against the wall time and its voluntary context switches: each is the thread going to
// sleep and being woken, in the kernel or back in user space.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "kavlo/clock.h"
#include "link/port_names.h"
#include "link/posix_serial_port.h"

namespace {

constexpr uint32_t kRate = 115200;
constexpr uint64_t kByteNs = 10'000'000'000ull / kRate;
constexpr size_t kBytes = kRate / 10;  // one second of the line
constexpr uint32_t kBlock = 1021;
constexpr int kPort = 9;

uint64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

struct Usage {
  uint64_t cpuUs = 0;
  uint64_t switches = 0;
};

Usage ThreadUsage() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  const auto us = [](const timeval& t) {
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_usec);
  };
  return {us(usage.ru_utime) + us(usage.ru_stime), static_cast<uint64_t>(usage.ru_nvcsw)};
}

// A child that writes kBytes into `master` at the line's pace, starting after 50 ms.
pid_t StartPacedWriter(int master) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  timespec delay{0, 50'000'000};
  nanosleep(&delay, nullptr);
  const std::vector<uint8_t> bytes(kBytes, 0x5A);
  const uint64_t start = NowNs();
  size_t sent = 0;
  while (sent < bytes.size()) {
    const uint64_t nextDue = start + (sent + 1) * kByteNs;
    const timespec at{static_cast<time_t>(nextDue / 1'000'000'000u),
                      static_cast<long>(nextDue % 1'000'000'000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    const size_t due = std::min<size_t>(bytes.size(), (NowNs() - start) / kByteNs);
    if (due > sent) {
      const ssize_t n = write(master, bytes.data() + sent, due - sent);
      if (n > 0) sent += static_cast<size_t>(n);
    }
  }
  _exit(0);
}

enum class Way { kPollEachArrival, kPollWithReadMinimum, kPortRead };

// Reads the paced second through the slave in blocks; false when the pty cannot be made.
bool Measure(Way way, const char* what) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  char name[128] = {};
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, name, sizeof name) != 0)
    return false;
  termios raw{};
  tcgetattr(master, &raw);
  cfmakeraw(&raw);
  tcsetattr(master, TCSANOW, &raw);

  int fd = -1;
  kavlo::PosixSerialPort port;
  if (way == Way::kPortRead) {
    if (!kavlo::BindPortPath(kPort, name) || !port.Open(kPort)) return false;
    kavlo::PortSettings settings;
    settings.baudRate = kRate;
    port.SetSettings(settings);
    port.SetTimeouts({0xFFFF, 1, 200, 0, 200});  // the link's
  } else {
    fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &tio);
  }

  const pid_t writer = StartPacedWriter(master);
  std::vector<uint8_t> block(kBlock);
  size_t total = 0;
  // The clock starts with the first byte, so the writer's start-up delay is not in it.
  if (way == Way::kPortRead) {
    port.WaitForInput(kavlo::RealClock().NowMs() + 2000);
  } else {
    pollfd pfd{fd, POLLIN, 0};
    poll(&pfd, 1, 2000);
  }
  const Usage before = ThreadUsage();
  const uint64_t start = NowNs();
  while (total < kBytes) {
    const uint32_t want = static_cast<uint32_t>(std::min<size_t>(kBlock, kBytes - total));
    uint32_t got = 0;
    if (way == Way::kPortRead) {
      if (!port.Read(block.data(), want, &got)) break;
    } else {
      while (got < want) {
        if (way == Way::kPollWithReadMinimum) {
          termios tio{};
          tcgetattr(fd, &tio);
          tio.c_cc[VMIN] = static_cast<cc_t>(std::min<uint32_t>(want - got, 255));
          tcsetattr(fd, TCSANOW, &tio);
        }
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 1000) <= 0) break;
        const ssize_t n = read(fd, block.data() + got, want - got);
        if (n > 0) got += static_cast<uint32_t>(n);
      }
    }
    if (got == 0) break;
    total += got;
  }
  const uint64_t wallNs = NowNs() - start;
  const Usage after = ThreadUsage();
  int status = 0;
  waitpid(writer, &status, 0);
  if (fd >= 0) close(fd);
  port.Close();
  kavlo::ClearPortPath(kPort);
  close(master);

  const double seconds = static_cast<double>(wallNs) / 1e9;
  std::printf("| %s | %zu | %.3f | %.3f%% | %llu |\n", what, total, seconds,
              100.0 * static_cast<double>(after.cpuUs - before.cpuUs) / 1e6 / seconds,
              static_cast<unsigned long long>(after.switches - before.switches));
  return total == kBytes;
}

}  // namespace

int main() {
  std::printf("One second of a %u bit/s line on a pty, read in blocks of %u bytes\n\n", kRate,
              kBlock);
  std::printf("| reader | bytes | wall s | reader CPU / wall | wakeups |\n|---|---|---|---|---|\n");
  const bool ok = Measure(Way::kPollEachArrival, "poll() and read() per arrival") &&
                  Measure(Way::kPollWithReadMinimum, "poll() with VMIN = bytes missing") &&
                  Measure(Way::kPortRead, "PosixSerialPort::Read (sleeps through them)");
  if (!ok) std::fprintf(stderr, "a pseudo-terminal could not be used, or bytes were lost\n");
  return ok ? 0 : 1;
}
