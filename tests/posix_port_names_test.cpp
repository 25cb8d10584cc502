#include <gtest/gtest.h>

#include <string>

#include "link/port_names.h"

namespace kavlo {
namespace {

class PosixPortNamesTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearPortPaths(); }
  void TearDown() override { ClearPortPaths(); }
};

TEST_F(PosixPortNamesTest, UnboundPortsHaveTheirDefaultDevice) {
  EXPECT_EQ(PosixPortDevicePath(1), "/dev/ttyS0");
  EXPECT_EQ(PosixPortDevicePath(6), "/dev/ttyS5");
  EXPECT_EQ(PosixPortDevicePath(255), "/dev/ttyS254");
  EXPECT_EQ(PosixPortDevicePath(0), "");
  EXPECT_EQ(PosixPortDevicePath(-1), "");
  EXPECT_EQ(PosixPortDevicePath(256), "");
  EXPECT_FALSE(BoundPortPath(1).has_value());
}

TEST_F(PosixPortNamesTest, BindingReplacesAndClearsPerPort) {
  ASSERT_TRUE(BindPortPath(1, "/dev/ttyUSB0"));
  ASSERT_TRUE(BindPortPath(3, "/dev/pts/7"));
  EXPECT_EQ(PosixPortDevicePath(1), "/dev/ttyUSB0");
  EXPECT_EQ(PosixPortDevicePath(2), "/dev/ttyS1");
  EXPECT_EQ(BoundPortPath(3).value_or(""), "/dev/pts/7");

  ASSERT_TRUE(BindPortPath(1, "/dev/ttyACM0"));
  EXPECT_EQ(PosixPortDevicePath(1), "/dev/ttyACM0");

  ClearPortPath(1);
  EXPECT_EQ(PosixPortDevicePath(1), "/dev/ttyS0");
  EXPECT_EQ(PosixPortDevicePath(3), "/dev/pts/7");
  ClearPortPaths();
  EXPECT_EQ(PosixPortDevicePath(3), "/dev/ttyS2");
}

TEST_F(PosixPortNamesTest, RefusedBindingsChangeNothing) {
  ASSERT_TRUE(BindPortPath(2, "/dev/ttyUSB1"));
  EXPECT_FALSE(BindPortPath(0, "/dev/ttyUSB0"));
  EXPECT_FALSE(BindPortPath(256, "/dev/ttyUSB0"));
  EXPECT_FALSE(BindPortPath(2, ""));
  EXPECT_FALSE(BindPortPath(2, std::string("/dev/tty\0USB0", 13)));
  EXPECT_EQ(PosixPortDevicePath(2), "/dev/ttyUSB1");
  EXPECT_FALSE(BoundPortPath(0).has_value());
}

TEST_F(PosixPortNamesTest, PortSpecsParseNumberEqualsPath) {
  struct Case {
    const char* argument;
    bool accepted;
    int port;
    const char* path;
  };
  const Case cases[] = {
      {"1=/dev/ttyUSB0", true, 1, "/dev/ttyUSB0"},
      {"12=/tmp/a=b", true, 12, "/tmp/a=b"},  // only the first '=' separates
      {"255=/dev/x", true, 255, "/dev/x"},
      {"0=/dev/x", false, 0, nullptr},
      {"256=/dev/x", false, 0, nullptr},
      {"-1=/dev/x", false, 0, nullptr},
      {"+2=/dev/x", false, 0, nullptr},
      {"2x=/dev/x", false, 0, nullptr},
      {" 2=/dev/x", false, 0, nullptr},
      {"=/dev/x", false, 0, nullptr},
      {"2=", false, 0, nullptr},
      {"2", false, 0, nullptr},
      {"99999999999999999999=/dev/x", false, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    ClearPortPaths();
    EXPECT_EQ(BindPortArgument(c.argument), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(BoundPortPath(c.port).value_or(""), c.path);
    }
    for (int port = 1; port <= 255 && !c.accepted; ++port) {
      ASSERT_FALSE(BoundPortPath(port).has_value()) << port;
    }
  }
}

}  // namespace
}  // namespace kavlo
