/*
 * Checks how a port number becomes a device name, on POSIX and on Windows, and how the result of
 * opening a port is put into words. Bindings live in one table shared by the whole process:
 * BindPortPath fills it, the lookups consult it before falling back to a default name, and the
 * clear calls empty it. The tests that bind ports therefore share a fixture that resets the table,
 * while the wording test builds its results by hand and needs neither table nor device.
 */
#include <gtest/gtest.h>

#include <string>

#include "kavlo/ports.h"
#include "link/port_names.h"

namespace kavlo {
namespace {

// Clears before as well as after each test, so bindings left by earlier code in the process cannot
// change the defaults expected here.
class PosixPortNamesTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearPortPaths(); }
  void TearDown() override { ClearPortPaths(); }
};

// Ports count from 1 but ttyS devices from 0, so port 6 is ttyS5. Numbers outside 1 to 255 give an
// empty path, and BoundPortPath reports explicit bindings only, never a default.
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

  // Clearing one port brings back its default and leaves the binding of port 3 in place.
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
  // The explicit length of 13 keeps the embedded NUL and what follows it; without it the string
  // would end at "/dev/tty" and the refusal would go untested.
  EXPECT_FALSE(BindPortPath(2, std::string("/dev/tty\0USB0", 13)));
  EXPECT_EQ(PosixPortDevicePath(2), "/dev/ttyUSB1");
  EXPECT_FALSE(BoundPortPath(0).has_value());
}

TEST_F(PosixPortNamesTest, WindowsNamesFollowTheSameTable) {
  EXPECT_EQ(Win32PortDeviceName(1), "\\\\.\\COM1");
  EXPECT_EQ(Win32PortDeviceName(12), "\\\\.\\COM12");
  EXPECT_EQ(Win32PortDeviceName(0), "");
  EXPECT_EQ(Win32PortDeviceName(256), "");
  ASSERT_TRUE(BindPortPath(12, "\\\\.\\COM3"));
  EXPECT_EQ(Win32PortDeviceName(12), "\\\\.\\COM3");
  EXPECT_EQ(PortDevicePath(12), "\\\\.\\COM3");  // the bound name, on either platform
  EXPECT_EQ(PortDevicePath(2), "/dev/ttyS1");
}

TEST(PortOpenWordsTest, EveryStatusHasANameAndASentence) {
  struct Row {
    PortOpenStatus status;
    const char* name;
    const char* group;
    const char* message;
    const char* sentence;
  };
  // The system's message reaches the sentence only for kOther, and the group only for
  // kPermissionDenied when it is not empty.
  const Row rows[] = {
      {PortOpenStatus::kOpened, "opened", "", "", "/dev/ttyUSB0 opened"},
      {PortOpenStatus::kAbsent, "absent", "", "No such file or directory",
       "cannot open /dev/ttyUSB0: no such device"},
      {PortOpenStatus::kInUse, "in-use", "", "",
       "cannot open /dev/ttyUSB0: in use by another program"},
      {PortOpenStatus::kPermissionDenied, "permission-denied", "dialout", "Permission denied",
       "cannot open /dev/ttyUSB0: permission denied (the device belongs to the group \"dialout\")"},
      {PortOpenStatus::kPermissionDenied, "permission-denied", "", "Permission denied",
       "cannot open /dev/ttyUSB0: permission denied"},
      {PortOpenStatus::kNotSerialDevice, "not-serial-device", "", "",
       "cannot open /dev/ttyUSB0: not a serial device"},
      {PortOpenStatus::kOther, "other", "", "Input/output error",
       "cannot open /dev/ttyUSB0: Input/output error"},
      {PortOpenStatus::kOther, "other", "", "", "cannot open /dev/ttyUSB0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sentence);
    PortOpenResult result;
    result.status = row.status;
    result.device = "/dev/ttyUSB0";
    result.group = row.group;
    result.message = row.message;
    EXPECT_STREQ(PortOpenStatusName(row.status), row.name);
    EXPECT_EQ(PortOpenMessage(result), row.sentence);
    EXPECT_EQ(static_cast<bool>(result), row.status == PortOpenStatus::kOpened);
  }
  // A second argument replaces the device in the sentence, so a caller can show the port number
  // beside the path.
  PortOpenResult inUse;
  inUse.status = PortOpenStatus::kInUse;
  inUse.device = "/dev/pts/4";
  EXPECT_EQ(PortOpenMessage(inUse, "COM2 (/dev/pts/4)"),
            "cannot open COM2 (/dev/pts/4): in use by another program");
  EXPECT_FALSE(PortOpenResult{});  // a default result opened nothing
  // A value outside the enumeration still yields a usable name.
  EXPECT_STREQ(PortOpenStatusName(static_cast<PortOpenStatus>(99)), "other");
}

}  // namespace
}  // namespace kavlo
