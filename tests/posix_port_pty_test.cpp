#include "posix_port_pty.h"

#include <sys/stat.h>
#include <termios.h>

#include <cstdio>
#include <functional>

#include "link/posix_termios2.h"

namespace kavlo::posix_port_test {
namespace {

using ::testing::HasSubstr;

// Timeouts that make a read return at once with what is waiting.
constexpr PortTimeouts kReadAtOnce{0xFFFFFFFFu, 0, 0, 0, 0};

TEST_F(PosixPortPtyTest, OpensRawEightNOneWithoutFlowControl) {
  PosixSerialPort port;
  ASSERT_TRUE(port.Open(kPtyPort)) << port.LastError();
  EXPECT_TRUE(port.IsOpen());

  termios tio{};
  ASSERT_EQ(tcgetattr(port.Descriptor(), &tio), 0);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_cc[VMIN], 0);
  EXPECT_EQ(tio.c_cc[VTIME], 0);
  EXPECT_NE(fcntl(port.Descriptor(), F_GETFD) & FD_CLOEXEC, 0);

  port.Close();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Descriptor(), -1);
  port.Close();  // a second close does nothing
  EXPECT_FALSE(port.IsOpen());
}

TEST_F(PosixPortPtyTest, SecondOpenIsRefusedAsInUseUntilTheFirstCloses) {
  PosixSerialPort first;
  ASSERT_TRUE(first.Open(kPtyPort)) << first.LastError();
  PosixSerialPort second;
  EXPECT_FALSE(second.Open(kPtyPort));
  EXPECT_FALSE(second.IsOpen());
  EXPECT_THAT(second.LastError(), HasSubstr("in use"));
  EXPECT_THAT(second.LastError(), HasSubstr(slavePath_));

  first.Close();
  EXPECT_TRUE(second.Open(kPtyPort)) << second.LastError();
}

TEST_F(PosixPortPtyTest, ReopeningAnOpenPortClosesTheOldDescriptorFirst) {
  PosixSerialPort port;
  ASSERT_TRUE(port.Open(kPtyPort)) << port.LastError();
  // Were the old descriptor kept, its lock would refuse the new open.
  EXPECT_TRUE(port.Open(kPtyPort)) << port.LastError();
}

TEST(PosixPortOpenTest, FailuresSayWhatIsWrong) {
  ClearPortPath(kPtyPort);
  char dir[] = "/tmp/kavlo_port_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string missing = std::string(dir) + "/no_such_tty";
  const std::string plainFile = std::string(dir) + "/plain";
  FILE* file = fopen(plainFile.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fclose(file);

  struct Case {
    std::string path;
    const char* says;
  };
  const Case cases[] = {
      {missing, "no such device"},
      {plainFile, "not a serial device"},
      {"/dev/null", "not a serial device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(BindPortPath(kPtyPort, c.path));
    PosixSerialPort port;
    EXPECT_FALSE(port.Open(kPtyPort));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_THAT(port.LastError(), HasSubstr(c.says));
    EXPECT_THAT(port.LastError(), HasSubstr("COM9 (" + c.path + ")"));
  }

  PosixSerialPort port;
  EXPECT_FALSE(port.Open(0));
  EXPECT_THAT(port.LastError(), HasSubstr("no such port"));

  if (geteuid() != 0) {  // root opens a file of mode 000 regardless
    ASSERT_EQ(chmod(plainFile.c_str(), 0), 0);
    ASSERT_TRUE(BindPortPath(kPtyPort, plainFile));
    EXPECT_FALSE(port.Open(kPtyPort));
    EXPECT_THAT(port.LastError(), HasSubstr("permission denied"));
    EXPECT_THAT(port.LastError(), HasSubstr("\"dialout\""));
    EXPECT_THAT(port.LastError(), HasSubstr(plainFile));
  }
  ClearPortPath(kPtyPort);
  unlink(plainFile.c_str());
  rmdir(dir);
}

TEST_F(PosixPortPtyTest, EveryByteValueCrossesUnchangedBothWays) {
  PosixSerialPort port;
  ASSERT_TRUE(port.Open(kPtyPort)) << port.LastError();
  ASSERT_TRUE(port.SetTimeouts({0xFFFF, 1, 200, 0, 200}));
  std::vector<uint8_t> all(256);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);

  uint32_t written = 0;
  ASSERT_TRUE(port.Write(all.data(), static_cast<uint32_t>(all.size()), &written));
  EXPECT_EQ(written, all.size());
  EXPECT_EQ(ReceiveAtCamera(all.size()), all);

  SendFromCamera(all);
  std::vector<uint8_t> got(all.size());
  uint32_t count = 0;
  ASSERT_TRUE(port.Read(got.data(), static_cast<uint32_t>(got.size()), &count));
  EXPECT_EQ(count, all.size());
  EXPECT_EQ(got, all);
}

TEST_F(PosixPortPtyTest, SetsStandardAndOtherRates) {
  PosixSerialPort port;
  ASSERT_TRUE(port.Open(kPtyPort)) << port.LastError();
  const uint32_t rates[] = {9600, 115200, 57600, 38400, 19200, 14400, 9600, 28800, 250000, 9600};
  for (const uint32_t rate : rates) {
    SCOPED_TRACE(rate);
    PortSettings settings;
    settings.baudRate = rate;
    ASSERT_TRUE(port.SetSettings(settings)) << port.LastError();
    PortSettings read;
    ASSERT_TRUE(port.GetSettings(&read));
    EXPECT_EQ(read.baudRate, rate);
    uint32_t held = 0;
    ASSERT_EQ(posix_tty::ReadRate(port.Descriptor(), &held), 0);  // TCGETS2
    EXPECT_EQ(held, rate);
  }
  // A standard rate after a termios2 one is set through its B-constant again.
  termios tio{};
  ASSERT_EQ(tcgetattr(port.Descriptor(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
}

TEST_F(PosixPortPtyTest, CharacterFormatsAndRefusedSettings) {
  PosixSerialPort port;
  ASSERT_TRUE(port.Open(kPtyPort)) << port.LastError();
  // Whether a driver holds a format other than 8N1 is its own affair (a pty keeps only 8N); it
  // either holds the format asked for or refuses it and keeps the one before.
  PortSettings seven;
  seven.baudRate = 19200;
  seven.byteSize = 7;
  seven.parity = Parity::kEven;
  seven.stopBits = StopBits::kTwo;
  PortSettings twoStop;
  twoStop.baudRate = 9600;
  twoStop.stopBits = StopBits::kTwo;
  PortSettings read;
  for (const PortSettings& wanted : {seven, twoStop}) {
    ASSERT_TRUE(port.GetSettings(&read));
    const PortSettings before = read;
    const bool held = port.SetSettings(wanted);
    ASSERT_TRUE(port.GetSettings(&read));
    const PortSettings& expected = held ? wanted : before;
    EXPECT_EQ(read.byteSize, expected.byteSize);
    EXPECT_EQ(read.parity, expected.parity);
    EXPECT_EQ(read.stopBits, expected.stopBits);
    if (!held) {
      EXPECT_THAT(port.LastError(), HasSubstr("character format"));
    }
  }

  PortSettings plain;
  plain.baudRate = 9600;
  ASSERT_TRUE(port.SetSettings(plain)) << port.LastError();
  ASSERT_TRUE(port.GetSettings(&read));
  EXPECT_EQ(read.baudRate, 9600u);
  EXPECT_EQ(read.byteSize, 8);
  EXPECT_EQ(read.parity, Parity::kNone);
  EXPECT_EQ(read.stopBits, StopBits::kOne);

  PortSettings zeroRate = plain;
  zeroRate.baudRate = 0;
  PortSettings nineBits = plain;
  nineBits.byteSize = 9;
  PortSettings oneAndHalf = plain;
  oneAndHalf.stopBits = StopBits::kOnePointFive;
  for (const PortSettings& refused : {zeroRate, nineBits, oneAndHalf}) {
    EXPECT_FALSE(port.SetSettings(refused));
    EXPECT_FALSE(port.LastError().empty());
    ASSERT_TRUE(port.GetSettings(&read));
    EXPECT_EQ(read.baudRate, 9600u);
    EXPECT_EQ(read.byteSize, 8);
    EXPECT_EQ(read.stopBits, StopBits::kOne);
  }
}

TEST_F(PosixPortPtyTest, DtrOnAPtySucceedsWithoutEffect) {
  PosixSerialPort port;
  ASSERT_TRUE(port.Open(kPtyPort)) << port.LastError();
  EXPECT_TRUE(port.SetDtr(false)) << port.LastError();
  EXPECT_TRUE(port.SetDtr(true)) << port.LastError();
  PortSettings settings;
  settings.dtrControlEnabled = false;
  ASSERT_TRUE(port.SetSettings(settings)) << port.LastError();
  PortSettings read;
  ASSERT_TRUE(port.GetSettings(&read));
  EXPECT_FALSE(read.dtrControlEnabled);
}

TEST_F(PosixPortPtyTest, QueueStateAndPurge) {
  PosixSerialPort port;
  ASSERT_TRUE(port.Open(kPtyPort)) << port.LastError();
  ASSERT_TRUE(port.SetQueueSizes(10240, 10240));
  ASSERT_TRUE(port.SetEventMask(kEventRxChar));
  EXPECT_EQ(port.InputQueueSize(), 10240u);
  EXPECT_EQ(port.EventMask(), kEventRxChar);

  QueueState state;
  ASSERT_TRUE(port.GetQueueState(&state));
  EXPECT_EQ(state.bytesIn, 0u);
  EXPECT_EQ(state.bytesOut, 0u);

  SendFromCamera({1, 2, 3, 4, 5});
  port.WaitForInput(static_cast<uint32_t>(NowMs() + 1000));
  // The pty may hand the bytes over in more than one step.
  for (uint64_t end = NowMs() + 1000; NowMs() < end;) {
    ASSERT_TRUE(port.GetQueueState(&state));
    if (state.bytesIn == 5) break;
    port.WaitForInput(static_cast<uint32_t>(NowMs() + 10));
  }
  EXPECT_EQ(state.bytesIn, 5u);
  port.WaitForRoom(0, static_cast<uint32_t>(NowMs() + 1000));  // nothing queued out: at once

  ASSERT_TRUE(port.Purge());
  ASSERT_TRUE(port.GetQueueState(&state));
  EXPECT_EQ(state.bytesIn, 0u);
  ASSERT_TRUE(port.SetTimeouts(kReadAtOnce));
  uint8_t byte = 0;
  uint32_t got = 1;
  ASSERT_TRUE(port.Read(&byte, 1, &got));
  EXPECT_EQ(got, 0u);
}

TEST_F(PosixPortPtyTest, EveryOperationOnAClosedPortFails) {
  PosixSerialPort port;
  ASSERT_TRUE(port.Open(kPtyPort)) << port.LastError();
  port.Close();
  PortSettings settings;
  QueueState state;
  uint8_t buffer[4] = {};
  uint32_t count = 99;
  const std::pair<const char*, std::function<bool()>> operations[] = {
      {"GetSettings", [&] { return port.GetSettings(&settings); }},
      {"SetSettings", [&] { return port.SetSettings(settings); }},
      {"SetQueueSizes", [&] { return port.SetQueueSizes(1, 1); }},
      {"SetEventMask", [&] { return port.SetEventMask(0); }},
      {"Purge", [&] { return port.Purge(); }},
      {"SetTimeouts", [&] { return port.SetTimeouts({}); }},
      {"SetDtr", [&] { return port.SetDtr(true); }},
      {"GetQueueState", [&] { return port.GetQueueState(&state); }},
      {"Read", [&] { return port.Read(buffer, 4, &count) || count != 0; }},
      {"Write", [&] { return port.Write(buffer, 4, &count) || count != 0; }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    count = 99;
    EXPECT_FALSE(operation());
    EXPECT_THAT(port.LastError(), HasSubstr("not open"));
  }
  const uint64_t start = NowMs();
  port.WaitForInput(static_cast<uint32_t>(start + 1000));
  port.WaitForRoom(0, static_cast<uint32_t>(start + 1000));
  EXPECT_LT(NowMs() - start, 500u);
  EXPECT_TRUE(ReceiveAtCamera(1, 50).empty());  // nothing reached the line
}

}  // namespace
}  // namespace kavlo::posix_port_test
