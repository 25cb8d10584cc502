/*
 * Runs the POSIX serial port against a pseudo-terminal. The port opens the slave side through the
 * number kPtyPort, and the test plays the camera at the other end. Port settings are checked twice
 * where possible, through the port's own getters and by asking the terminal driver through the
 * port's descriptor. Failed opens are compared by status, errno, device path and message, and
 * ProbePortPath has to agree with Open. The open-failure test does without the pty: it binds the
 * same port number to unusable paths and clears that binding when it ends.
 */
#include "posix_port_pty.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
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
  // The settings are read from the driver, not from the port, so a setting the port only remembers
  // would not pass. CSIZE covers more than one bit, so the masked value is compared as a whole; on
  // Linux a nonzero test against CS8 would accept CS6 and CS7 too.
  ASSERT_EQ(tcgetattr(port.Descriptor(), &tio), 0);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  // With VMIN and VTIME both zero, a plain read() on the descriptor returns at once with whatever
  // is queued, so the terminal layer adds no waiting of its own to the port's timeouts.
  EXPECT_EQ(tio.c_cc[VMIN], 0);
  EXPECT_EQ(tio.c_cc[VTIME], 0);
  // Close-on-exec keeps a program started by the host from inheriting the descriptor and holding
  // the device open after Close().
  EXPECT_NE(fcntl(port.Descriptor(), F_GETFD) & FD_CLOEXEC, 0);

  port.Close();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Descriptor(), -1);
  port.Close();  // a second close does nothing
  EXPECT_FALSE(port.IsOpen());
}

TEST_F(PosixPortPtyTest, SecondOpenIsRefusedAsInUseUntilTheFirstCloses) {
  PosixSerialPort first;
  const PortOpenResult opened = first.Open(kPtyPort);
  ASSERT_TRUE(opened) << first.LastError();
  EXPECT_EQ(opened.device, slavePath_);
  EXPECT_EQ(opened.systemError, 0);
  PosixSerialPort second;
  const PortOpenResult refused = second.Open(kPtyPort);
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.status, PortOpenStatus::kInUse);
  EXPECT_EQ(refused.device, slavePath_);
  // Another user meets TIOCEXCL (EBUSY); root passes it and meets the lock.
  EXPECT_THAT(refused.systemError, ::testing::AnyOf(EBUSY, EWOULDBLOCK));
  // The result's message and the port's LastError() are separate texts. Only LastError() names the
  // port number and the device path.
  EXPECT_FALSE(refused.message.empty());
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(second.LastError(), "cannot open COM9 (" + slavePath_ + "): in use by another program");
  // A probe finds it in use as well, and leaves the holder's port as it was.
  EXPECT_EQ(ProbePortPath(slavePath_).status, PortOpenStatus::kInUse);
  EXPECT_TRUE(first.IsOpen());

  // The object whose open was refused is used again here, so a refused Open() must leave it able
  // to open later.
  first.Close();
  EXPECT_TRUE(second.Open(kPtyPort)) << second.LastError();
}

TEST_F(PosixPortPtyTest, AProbeOpensAndClosesWithoutSendingAByte) {
  const PortOpenResult probe = ProbePortPath(slavePath_);
  EXPECT_TRUE(probe) << PortOpenMessage(probe);
  EXPECT_EQ(probe.device, slavePath_);
  // Closed again: the port opens at once afterwards, and nothing reached the line.
  PosixSerialPort port;
  EXPECT_TRUE(port.Open(kPtyPort)) << port.LastError();
  EXPECT_TRUE(ReceiveAtCamera(1, 50).empty());
}

// A device the user may not open: the pty's slave with no access for its user. As root, the
// probe runs in a child that has become "nobody"; otherwise the mode alone keeps the owner out.
TEST_F(PosixPortPtyTest, PermissionDeniedNamesTheGroupThatOwnsTheDevice) {
  struct stat st {};
  ASSERT_EQ(stat(slavePath_.c_str(), &st), 0);
  // getgrgid() returns null when the group id has no name on this machine. The port is then
  // expected to report the id as a decimal number.
  const group* owner = getgrgid(st.st_gid);
  const std::string expectedGroup = owner ? owner->gr_name : std::to_string(st.st_gid);
  uid_t dropTo = 0;
  gid_t dropToGroup = 0;
  // Root passes the mode bits, so a root run can only see the refusal from a process that has
  // given up its rights.
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    // A uid of 0 is turned away as well, because dropTo == 0 means "do not change user" in the
    // child below.
    if (nobody == nullptr || nobody->pw_uid == 0) GTEST_SKIP() << "no unprivileged user nobody";
    dropTo = nobody->pw_uid;
    dropToGroup = nobody->pw_gid;
    // Mode 0600 leaves group and others without access, which is what the child meets once it runs
    // as nobody. Without root the child stays the same user, so the other branch takes the owner's
    // access away too.
    ASSERT_EQ(chmod(slavePath_.c_str(), 0600), 0);
  } else {
    ASSERT_EQ(chmod(slavePath_.c_str(), 0), 0);
  }

  // Giving up root with setuid() cannot be undone in the process that does it, so a child does the
  // probing and sends its result back through this pipe.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    // The order matters: the supplementary groups and the group id must change while the process
    // is still root, since after setuid() it may no longer change them. A group left over from
    // root could also still grant access to the device.
    if (dropTo != 0 &&
        (setgroups(0, nullptr) != 0 || setgid(dropToGroup) != 0 || setuid(dropTo) != 0))
      _exit(3);
    const PortOpenResult r = ProbePortPath(slavePath_);
    const std::string line = std::to_string(static_cast<int>(r.status)) + " " +
                             std::to_string(r.systemError) + " " + r.group;
    // _exit() skips the exit handlers and the flushing of stdio buffers that the child copied from
    // the test process. Code 4 marks a report that was not written whole, code 3 a failed change
    // of user.
    _exit(write(report[1], line.data(), line.size()) == ssize_t(line.size()) ? 0 : 4);
  }
  // The parent's copy of the write end must go before the read. Otherwise a child that dies
  // without reporting would leave the read waiting for ever instead of giving it end of file.
  close(report[1]);
  char buffer[256] = {};
  // One read is enough, because the child sends its short line in a single write and a pipe keeps
  // such a small write together.
  const ssize_t n = read(report[0], buffer, sizeof buffer - 1);
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status is checked before the text, so a failed setup in the child shows as its code
  // and not as a puzzling mismatch.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  ASSERT_GT(n, 0);
  // The line is status, errno and group separated by spaces. For a device of group tty on Linux,
  // where EACCES is 13, it ends in "13 tty".
  const std::string expected = std::to_string(static_cast<int>(PortOpenStatus::kPermissionDenied)) +
                               " " + std::to_string(EACCES) + " " + expectedGroup;
  EXPECT_EQ(std::string(buffer, size_t(n)), expected);
}

TEST_F(PosixPortPtyTest, ReopeningAnOpenPortClosesTheOldDescriptorFirst) {
  PosixSerialPort port;
  ASSERT_TRUE(port.Open(kPtyPort)) << port.LastError();
  // Were the old descriptor kept, its lock would refuse the new open.
  EXPECT_TRUE(port.Open(kPtyPort)) << port.LastError();
}

TEST(PosixPortOpenTest, FailuresSayWhatIsWrong) {
  ClearPortPath(kPtyPort);
  // mkdtemp() writes the generated name over the X characters, so this has to be a writable array.
  char dir[] = "/tmp/kavlo_port_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string folder = dir;
  const std::string plainFile = folder + "/plain";
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before a case opens it.
  std::ofstream(plainFile) << "x";

  struct Case {
    std::string path;
    PortOpenStatus status;
    int systemError;
    const char* says;
  };
  // The rows separate a path that leads nowhere from one that exists but is no terminal. A missing
  // name gives ENOENT, and a plain file used as a directory gives ENOTDIR; both count as absent.
  // The plain file and /dev/null end in ENOTTY, while the folder ends in EISDIR, and all three are
  // reported as not being a serial device.
  const Case cases[] = {
      {folder + "/no_such_tty", PortOpenStatus::kAbsent, ENOENT, "no such device"},
      {plainFile + "/tty", PortOpenStatus::kAbsent, ENOTDIR, "no such device"},
      {plainFile, PortOpenStatus::kNotSerialDevice, ENOTTY, "not a serial device"},
      {"/dev/null", PortOpenStatus::kNotSerialDevice, ENOTTY, "not a serial device"},
      {folder, PortOpenStatus::kNotSerialDevice, EISDIR, "not a serial device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Each round binds the same port number to a new path, which replaces the one of the round
    // before.
    ASSERT_TRUE(BindPortPath(kPtyPort, c.path));
    PosixSerialPort port;
    const PortOpenResult result = port.Open(kPtyPort);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.device, c.path);
    EXPECT_EQ(result.systemError, c.systemError);
    // The result carries the system's own text for the errno, while LastError() below uses the
    // port's wording, so ENOENT and ENOTDIR read differently here but alike there.
    EXPECT_EQ(result.message, std::strerror(c.systemError));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.LastError(), "cannot open COM9 (" + c.path + "): " + c.says);
    // A probe of the path finds the same.
    const PortOpenResult probe = ProbePortPath(c.path);
    EXPECT_EQ(probe.status, c.status);
    EXPECT_EQ(probe.systemError, c.systemError);
  }

  // Numbers 0 and 256 fail as absent with systemError 0: there is no errno behind the refusal, and
  // the message still has to name the number asked for.
  for (int number : {0, 256}) {
    PosixSerialPort port;
    const PortOpenResult result = port.Open(number);
    EXPECT_EQ(result.status, PortOpenStatus::kAbsent);
    EXPECT_EQ(result.systemError, 0);
    EXPECT_THAT(port.LastError(), HasSubstr("COM" + std::to_string(number)));
  }
  // The binding goes before the folder does, so kPtyPort is not left pointing at a deleted path.
  ClearPortPath(kPtyPort);
  std::filesystem::remove_all(folder);
}

TEST_F(PosixPortPtyTest, EveryByteValueCrossesUnchangedBothWays) {
  PosixSerialPort port;
  ASSERT_TRUE(port.Open(kPtyPort)) << port.LastError();
  // The total read time is count times the multiplier plus the constant: 256 * 1 + 200 = 456 ms
  // for the read below. The write gets 200 ms whatever its length.
  ASSERT_TRUE(port.SetTimeouts({0xFFFF, 1, 200, 0, 200}));
  // All 256 values include those a terminal outside raw mode would act on or change, such as XON
  // 0x11, XOFF 0x13, carriage return, line feed and Ctrl-C 0x03.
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
  // 14400, 28800 and 250000 have no B-constant on Linux and need the termios2 route. 9600 follows
  // 14400 and 250000 so that the way back to a standard rate is covered too.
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
    // This asks the driver for the rate as a plain number, so GetSettings() cannot pass by
    // repeating what SetSettings() was given.
    ASSERT_EQ(posix_tty::ReadRate(port.Descriptor(), &held), 0);  // TCGETS2
    EXPECT_EQ(held, rate);
  }
  // A standard rate after a termios2 one is set through its B-constant again.
  termios tio{};
  // The last rate set was 9600, straight after 250000. Had the driver kept the custom-rate marker,
  // cfgetospeed() would not return B9600 even though the numeric rate is right.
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
    // The state is read anew in each round, because the first format may have been accepted and is
    // then what a refusal of the second must leave in place.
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

  // Only the rate is given, so the 8N1 read back below comes from the defaults of PortSettings. It
  // also puts the port in a known state, whichever way the loop above went.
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
  // Each of these differs from plain in one field, so that field must cause the refusal, and the
  // settings read back must still be those of plain. Rate 0 needs care because in termios B0 asks
  // for the line to be hung up.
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
  // A pty has no modem control lines, yet callers must not see a failure because of that.
  EXPECT_TRUE(port.SetDtr(false)) << port.LastError();
  EXPECT_TRUE(port.SetDtr(true)) << port.LastError();
  PortSettings settings;
  settings.dtrControlEnabled = false;
  ASSERT_TRUE(port.SetSettings(settings)) << port.LastError();
  PortSettings read;
  ASSERT_TRUE(port.GetSettings(&read));
  // The flag must read back as it was set, though the pty has no DTR line that could show it.
  EXPECT_FALSE(read.dtrControlEnabled);
}

TEST_F(PosixPortPtyTest, QueueStateAndPurge) {
  PosixSerialPort port;
  ASSERT_TRUE(port.Open(kPtyPort)) << port.LastError();
  ASSERT_TRUE(port.SetQueueSizes(10240, 10240));
  ASSERT_TRUE(port.SetEventMask(kEventRxChar));

  QueueState state;
  ASSERT_TRUE(port.GetQueueState(&state));
  EXPECT_EQ(state.bytesIn, 0u);
  EXPECT_EQ(state.bytesOut, 0u);

  SendFromCamera({1, 2, 3, 4, 5});
  // The waits take a point on the millisecond clock cut to 32 bits, not a duration, so the current
  // time is added first.
  port.WaitForInput(static_cast<uint32_t>(NowMs() + 1000));
  // The pty may hand the bytes over in more than one step.
  for (uint64_t end = NowMs() + 1000; NowMs() < end;) {
    ASSERT_TRUE(port.GetQueueState(&state));
    if (state.bytesIn == 5) break;
    port.WaitForInput(static_cast<uint32_t>(NowMs() + 10));
  }
  EXPECT_EQ(state.bytesIn, 5u);
  port.WaitForRoom(0, static_cast<uint32_t>(NowMs() + 1000));  // nothing queued out: at once

  // The five bytes are still unread here, so the empty queue and the empty read below are the work
  // of Purge().
  ASSERT_TRUE(port.Purge());
  ASSERT_TRUE(port.GetQueueState(&state));
  EXPECT_EQ(state.bytesIn, 0u);
  ASSERT_TRUE(port.SetTimeouts(kReadAtOnce));
  uint8_t byte = 0;
  // Starting from 1 shows that Read() itself stores the 0. An empty read under these timeouts is a
  // success, not an error.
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
  // The Read and Write entries also yield true when count is not 0. Expecting false therefore
  // demands both that the call fails and that it resets the 99 put into count before each
  // operation.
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
  // The waits return nothing, so time is the only evidence: with deadlines 1000 ms away, both
  // together must be back in under 500 ms.
  const uint64_t start = NowMs();
  port.WaitForInput(static_cast<uint32_t>(start + 1000));
  port.WaitForRoom(0, static_cast<uint32_t>(start + 1000));
  EXPECT_LT(NowMs() - start, 500u);
  EXPECT_TRUE(ReceiveAtCamera(1, 50).empty());  // nothing reached the line
}

}  // namespace
}  // namespace kavlo::posix_port_test
