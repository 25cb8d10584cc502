// A pseudo-terminal whose slave is bound to a COM number, for tests of the POSIX serial port.
#pragma once

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "link/port_names.h"
#include "link/posix_serial_port.h"

namespace kavlo::posix_port_test {

// A COM number well away from the ones a camera search tries.
constexpr int kPtyPort = 9;

inline uint64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

class PosixPortPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    char name[128] = {};
    ASSERT_EQ(ptsname_r(master_, name, sizeof name), 0);
    slavePath_ = name;
    ASSERT_TRUE(BindPortPath(kPtyPort, slavePath_));
  }

  void TearDown() override {
    ClearPortPath(kPtyPort);
    CloseMaster();
  }

  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  // Writes bytes into the line as the camera would send them.
  void SendFromCamera(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads up to `count` bytes the host sent, waiting at most `waitMs` for them.
  std::vector<uint8_t> ReceiveAtCamera(size_t count, uint64_t waitMs = 1000) {
    std::vector<uint8_t> bytes;
    const uint64_t end = NowMs() + waitMs;
    while (bytes.size() < count && NowMs() < end) {
      pollfd pfd{master_, POLLIN, 0};
      if (poll(&pfd, 1, 50) <= 0) continue;
      uint8_t chunk[256];
      const ssize_t n = read(master_, chunk, std::min(sizeof chunk, count - bytes.size()));
      if (n <= 0) break;
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
  }

  int master_ = -1;
  std::string slavePath_;
};

}  // namespace kavlo::posix_port_test
