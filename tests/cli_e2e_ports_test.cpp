// Finding the camera end to end: the built kavlo searching a folder of fake devices
// (KAVLO_TEST_ROOT) whose names lead to `kavlo emulate`, to pseudo-terminals nobody answers on, to
// a busy line, to missing paths and to device nodes the user may not open; KAVLO_PORT and the
// config file; and `kavlo ports`.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_e2e_process.h"
#include "fake_devices.h"

namespace kavlo::cli_e2e {
namespace {

using nlohmann::json;
using test::FakeDevices;

// A pseudo-terminal nobody answers on. The test holds both ends, its side in packet mode, so it
// sees the program's wake-up on the line: the purge of both directions before the DTR pulse
// (a pseudo-terminal has no modem lines) and any byte sent.
class SilentLine {
 public:
  SilentLine() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    char name[128] = {};
    int packetMode = 1;
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0 || ioctl(master_, TIOCPKT, &packetMode) != 0)
      return;
    slave_ = ::open(name, O_RDWR | O_NOCTTY);
    if (slave_ < 0) return;
    fcntl(master_, F_SETFL, O_NONBLOCK);
    path_ = name;
  }
  ~SilentLine() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  const std::string& Path() const { return path_; }

  // Whether the line was purged or written to since the last call. Opening the port and
  // setting it up (which the master sees as a change of flow control) does not count.
  bool Woken() {
    bool woken = false;
    char packet[512];
    ssize_t n;
    while ((n = ::read(master_, packet, sizeof packet)) > 0) {
      const auto control = static_cast<unsigned char>(packet[0]);
      if ((control == TIOCPKT_DATA && n > 1) ||
          (control & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE)) != 0)
        woken = true;
    }
    return woken;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// A line another program holds the way kavlo does: with an exclusive advisory lock.
class BusyLine {
 public:
  BusyLine() {
    fd_ = ::open(line_.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~BusyLine() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Held() const { return fd_ >= 0; }
  const std::string& Path() const { return line_.Path(); }

 private:
  SilentLine line_;
  int fd_ = -1;
};

RunResult RunIn(const FakeDevices& fake, const std::vector<std::string>& args,
                std::vector<std::string> environment = {}, ChildSetup setup = {}) {
  environment.push_back("KAVLO_TEST_ROOT=" + fake.Root());
  setup.environment = std::move(environment);
  return RunKavlo(args, 60000, setup);
}

json Parse(const RunResult& run) {
  const json parsed = json::parse(run.out, nullptr, false);
  EXPECT_TRUE(parsed.is_object()) << "stdout: " << run.out << "\nstderr: " << run.err;
  return parsed.is_object() ? parsed : json::object();
}

std::vector<std::string> Column(const json& ports, const std::string& key) {
  std::vector<std::string> values;
  for (const json& port : ports) values.push_back(port.value(key, std::string("?")));
  return values;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The search goes through the groups in order, tries a device reached by a by-id link once,
// opens no port without hardware, and stops at the first camera; when none answers, each port
// tried is listed with the reason.
TEST(CliEndToEndSearch, TriesEachGroupInOrderOnceAndListsWhyEachFailed) {
  FakeDevices fake;
  SilentLine adapter, builtIn, noHardware, later;
  BusyLine busy;
  ASSERT_TRUE(busy.Held());
  fake.Link("ttyUSB1", adapter.Path());
  fake.Link("ttyUSB0", "/nonexistent/ttyUSB0");
  fake.Link("ttyACM0", busy.Path());
  fake.Link("serial/by-id/usb-Silent_Cable_42-if00-port0", "../../ttyUSB1");
  fake.Link("ttyS0", "/dev/null");
  fake.Link("ttyS1", builtIn.Path());
  fake.Link("ttyS2", noHardware.Path());
  fake.SerialType("ttyS2", "0");
  fake.Link("ttyS10", later.Path());

  const RunResult run = RunIn(fake, {"--json", "detect"});
  EXPECT_EQ(run.status, 1) << run.err;
  const json answer = Parse(run);
  EXPECT_EQ(answer.value("name", ""), "RESULT_NO_CAMERA");
  EXPECT_EQ(answer.value("message", ""),
            "finding the camera failed: no camera answered on the serial ports tried");
  const json& ports = answer["ports"];
  EXPECT_EQ(Column(ports, "device"),
            (std::vector<std::string>{fake.Dev("ttyUSB0"), fake.Dev("ttyUSB1"), fake.Dev("ttyACM0"),
                                      fake.Dev("ttyS0"), fake.Dev("ttyS1"), fake.Dev("ttyS2"),
                                      fake.Dev("ttyS10")}));
  EXPECT_EQ(Column(ports, "state"),
            (std::vector<std::string>{"absent", "no-answer", "in-use", "not-serial-device",
                                      "no-answer", "absent", "no-answer"}));
  ASSERT_EQ(ports.size(), 7u);
  EXPECT_EQ(ports[1]["links"],
            json::array({fake.Dev("serial/by-id/usb-Silent_Cable_42-if00-port0")}));
  EXPECT_EQ(ports[1]["name"], fake.Dev("ttyUSB1") + " (usb-Silent_Cable_42-if00-port0)");
  EXPECT_EQ(ports[0]["systemError"], ENOENT);
  EXPECT_EQ(ports[5]["port"], 0);  // not given to the control
  EXPECT_EQ(ports[5]["systemMessage"], "no hardware");
  EXPECT_EQ(ports[1]["port"], 1);
  EXPECT_EQ(ports[1]["cameraAnswered"], false);
  EXPECT_EQ(answer["nextSteps"],
            json::array({"close the program that has " + fake.Dev("ttyACM0") +
                             " open, or wait until it is done",
                         "check that the camera is switched on and its cable plugged in (no "
                         "camera answered on " +
                             fake.Dev("ttyUSB1") + " (usb-Silent_Cable_42-if00-port0), " +
                             fake.Dev("ttyS1") + " and " + fake.Dev("ttyS10") + ")"}));
  // The wake-up went to each line that opened, and to none without hardware.
  EXPECT_TRUE(adapter.Woken());
  EXPECT_TRUE(builtIn.Woken());
  EXPECT_TRUE(later.Woken());
  EXPECT_FALSE(noHardware.Woken());

  // The same for a person, on stderr: the sentence, each port with why, the next steps.
  const RunResult text = RunIn(fake, {"detect"});
  EXPECT_EQ(text.status, 1);
  for (const std::string& part : std::vector<std::string>{
           std::string("kavlo: finding the camera failed: no camera answered on the serial ports "
                       "tried (RESULT_NO_CAMERA, -100002)\n"),
           fake.Dev("ttyUSB0") + ":", "absent (no such device)\n",
           fake.Dev("ttyUSB1") + " (usb-Silent_Cable_42-if00-port0):",
           "opened, but no camera answered\n", "busy (in use by another program)\n",
           "not a serial device\n", "absent (no hardware)\n",
           "kavlo: close the program that has " + fake.Dev("ttyACM0") + " open"})
    EXPECT_TRUE(Has(text.err, part)) << part << "\nin:\n" << text.err;
  EXPECT_FALSE(Has(text.err, fake.Dev("serial/by-id/"))) << "the by-id link was tried apart";

  // With a camera on ttyACM1, the search finds it after the ports before it, and tries none
  // after it.
  EmulatorProcess camera({"--no-pacing"});
  ASSERT_FALSE(camera.Path().empty());
  fake.Link("ttyACM1", camera.Path());
  adapter.Woken(), builtIn.Woken(), later.Woken();
  const RunResult found = RunIn(fake, {"--json", "detect"});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(Parse(found).value("device", ""), fake.Dev("ttyACM1"));
  EXPECT_TRUE(adapter.Woken());
  EXPECT_FALSE(builtIn.Woken());
  EXPECT_FALSE(later.Woken());

  // A command that needs the camera uses the port found.
  const RunResult status = RunIn(fake, {"--json", "status"});
  EXPECT_EQ(status.status, 0) << status.err;
}

// Nothing that could be a serial port at all: the message says where it looked and what to do.
TEST(CliEndToEndSearch, NoSerialPortAtAllSaysWhereItLooked) {
  FakeDevices fake;
  const RunResult run = RunIn(fake, {"--json", "identity"});
  EXPECT_EQ(run.status, 1);
  const json answer = Parse(run);
  EXPECT_EQ(answer.value("message", ""),
            "finding the camera failed: no serial port was found (looked for " +
                fake.Dev("ttyUSB*") + ", " + fake.Dev("ttyACM*") + ", " +
                fake.Dev("serial/by-id/*") + " and " + fake.Dev("ttyS*") + ")");
  EXPECT_EQ(answer["ports"], json::array());
  EXPECT_TRUE(Has(run.err, "kavlo: connect the camera's cable or USB serial adapter")) << run.err;
}

class ConfigFolder {
 public:
  ConfigFolder() { std::filesystem::create_directories(fake_.Root() + "/xdg/kavlo"); }
  void Write(const std::string& text) const { std::ofstream(File()) << text; }
  std::string File() const { return fake_.Root() + "/xdg/kavlo/config"; }
  std::string Variable() const { return "XDG_CONFIG_HOME=" + fake_.Root() + "/xdg"; }

 private:
  FakeDevices fake_;
};

// KAVLO_PORT and the config file name the port (and the file the bit rate), below the command
// line and in that order; a bad line is bad usage before any port is opened.
TEST(CliEndToEndSettings, KavloPortAndTheConfigFileInTheirOrder) {
  FakeDevices noPorts;  // a search would find nothing here
  EmulatorProcess camera({"--no-pacing"});
  ASSERT_FALSE(camera.Path().empty());
  ConfigFolder config;
  const std::string toCamera = "KAVLO_PORT=" + camera.Path();
  const std::string toNowhere = "KAVLO_PORT=/nonexistent/tty";

  struct Row {
    std::string what;
    std::string configText;  // empty: no config file
    std::vector<std::string> environment;
    std::vector<std::string> options;  // before the command
    int status;
    int64_t baud;  // the bit rate the control asks for (feature baud), when status is 0
  };
  const std::vector<Row> rows = {
      {"KAVLO_PORT alone", "", {toCamera}, {}, 0, 115200},
      {"the config file alone", "port = " + camera.Path() + "\nbaud = 57600\n", {}, {}, 0, 57600},
      {"KAVLO_PORT over the config file", "port = /nonexistent/tty\n", {toCamera}, {}, 0, 115200},
      {"--port over KAVLO_PORT", "", {toNowhere}, {"--port", camera.Path()}, 0, 115200},
      {"--baud over the config file", "baud = 57600\n", {toCamera}, {"--baud", "19200"}, 0, 19200},
      {"an unknown key is only a warning",
       "# mine\nspeed = 9\nport = " + camera.Path() + "\n",
       {},
       {},
       0,
       115200},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.configText.empty()) {
      std::filesystem::remove(config.File());
    } else {
      config.Write(row.configText);
    }
    std::vector<std::string> environment = row.environment;
    environment.push_back(config.Variable());
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"--json", "feature", "baud"});
    const RunResult run = RunIn(noPorts, args, environment);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_EQ(Parse(run).value("value", int64_t(0)), row.baud);
  }
  EXPECT_TRUE(Has(RunIn(noPorts, {"--json", "status"}, {config.Variable()}).err,
                  "kavlo: " + config.File() +
                      ":2: unknown key \"speed\" ignored (the keys are port and baud)"));

  // A port set in the environment that does not work is named with where it was set.
  const RunResult nowhere = RunIn(noPorts, {"status"}, {toNowhere, config.Variable()});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_TRUE(Has(nowhere.err,
                  "kavlo: connecting to the camera on /nonexistent/tty (from KAVLO_PORT) failed: "
                  "cannot open /nonexistent/tty: no such device"))
      << nowhere.err;
  EXPECT_TRUE(Has(nowhere.err, "kavlo: check the device's path; kavlo ports lists")) << nowhere.err;

  // Bad lines, and bit rates the link does not use, are bad usage: nothing reaches the line.
  SilentLine line;
  struct Bad {
    std::string configText;
    std::vector<std::string> options;
    std::string message;
  };
  const std::vector<Bad> bad = {
      {"port = " + line.Path() + "\nbaud = fast\n",
       {},
       config.File() + ":2: baud = fast: the bit "
                       "rate must be one of 9600"},
      {"port = " + line.Path() + "\nbaud = fast\n", {"--port", line.Path()}, config.File() + ":2:"},
      {"port\n", {}, config.File() + ":1: \"port\" is not a setting"},
      {"",
       {"--port", line.Path(), "--baud", "300"},
       "--baud: 300 is not a bit rate of the link: give one of 9600, 14400"},
  };
  for (const Bad& row : bad) {
    SCOPED_TRACE(row.message);
    config.Write(row.configText);
    std::vector<std::string> args = row.options;
    args.push_back("status");
    const RunResult run = RunIn(noPorts, args, {config.Variable()});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Has(run.err, "kavlo: " + row.message)) << run.err;
    EXPECT_FALSE(line.Woken());
  }
}

// A device this user may not open: the message says that permission is the only trouble, names
// the group that may open it and the command that joins it. As root the program runs as nobody
// against a device node of the group dialout with mode 0660 and against a pseudo-terminal only
// its owner may open.
TEST(CliEndToEndPermission, TheGroupThatMayOpenThePortAndHowToJoinIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make device nodes and become nobody";
  const passwd* nobody = getpwnam("nobody");
  const group* dialout = getgrnam("dialout");
  if (!nobody || nobody->pw_uid == 0 || !dialout) GTEST_SKIP() << "no user nobody or group dialout";
  ChildSetup asNobody;
  asNobody.user = nobody->pw_uid;
  asNobody.group = nobody->pw_gid;

  FakeDevices fake;
  SilentLine line;
  struct stat st {};
  ASSERT_EQ(::stat(line.Path().c_str(), &st), 0);
  const std::string node = fake.Dev("ttyUSB0");
  if (::mknod(node.c_str(), S_IFCHR | 0660, st.st_rdev) != 0)
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  ASSERT_EQ(::chown(node.c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(::chmod(node.c_str(), 0660), 0);
  fake.Link("ttyS0", "/nonexistent/ttyS0");
  fake.SerialType("ttyS1", "0");
  fake.File("ttyS1");

  const std::string join = "you are not in the group \"dialout\" that may open " + node +
                           ": sudo usermod -aG dialout $USER, then log out and in again";
  const RunResult run = RunIn(fake, {"--json", "detect"}, {}, asNobody);
  ASSERT_NE(run.status, 126) << "could not become nobody";
  EXPECT_EQ(run.status, 1) << run.err;
  const json answer = Parse(run);
  EXPECT_EQ(answer.value("message", ""), "finding the camera failed: permission denied on " + node +
                                             ", the only serial port there is");
  ASSERT_EQ(answer["ports"].size(), 3u);
  EXPECT_EQ(answer["ports"][0]["state"], "permission-denied");
  EXPECT_EQ(answer["ports"][0]["group"], "dialout");
  EXPECT_EQ(answer["ports"][0]["systemError"], EACCES);
  EXPECT_EQ(answer["nextSteps"], json::array({join}));
  EXPECT_TRUE(Has(run.err, "kavlo: " + join + "\n")) << run.err;
  EXPECT_TRUE(Has(run.err, node + ": permission denied (the device belongs to the group "
                                  "\"dialout\")"))
      << run.err;

  // Named with --port, the same advice follows the failure.
  const RunResult fixed = RunIn(fake, {"--port", node, "status"}, {}, asNobody);
  EXPECT_EQ(fixed.status, 1);
  EXPECT_TRUE(Has(fixed.err, "kavlo: " + join + "\n")) << fixed.err;

  // A line only its owner may open: joining a group would not help, so the message says so.
  ASSERT_EQ(::chmod(line.Path().c_str(), 0600), 0);
  const RunResult ownerOnly =
      RunIn(fake, {"--port", line.Path(), "--json", "status"}, {}, asNobody);
  EXPECT_EQ(ownerOnly.status, 1);
  EXPECT_EQ(Parse(ownerOnly)["nextSteps"],
            json::array({"only the owner of " + line.Path() +
                         " may open it (mode 0600): ask the administrator for read and write "
                         "access"}));
  EXPECT_FALSE(line.Woken());
}

// kavlo ports: every candidate in search order with what the system says of it, and whether a
// camera answers; --no-probe only opens and closes.
TEST(CliEndToEndPortsCommand, ACameraABusyLineAndAMissingPathInSearchOrder) {
  FakeDevices fake;
  EmulatorProcess camera({"--no-pacing"});
  ASSERT_FALSE(camera.Path().empty());
  BusyLine busy;
  ASSERT_TRUE(busy.Held());
  SilentLine silent;
  fake.Link("ttyUSB0", camera.Path());
  fake.Link("ttyUSB1", busy.Path());
  fake.Link("ttyUSB2", "/nonexistent/ttyUSB2");
  fake.Link("ttyS0", silent.Path());
  fake.Link("serial/by-id/usb-Camera_Cable-if00-port0", "../../ttyUSB0");

  const RunResult run = RunIn(fake, {"--json", "ports"});
  EXPECT_EQ(run.status, 0) << run.err;
  const json answer = Parse(run);
  EXPECT_EQ(answer.value("result", -1), 0);
  const json& ports = answer["ports"];
  EXPECT_EQ(Column(ports, "device"),
            (std::vector<std::string>{fake.Dev("ttyUSB0"), fake.Dev("ttyUSB1"), fake.Dev("ttyUSB2"),
                                      fake.Dev("ttyS0")}));
  EXPECT_EQ(Column(ports, "state"),
            (std::vector<std::string>{"camera-answered", "in-use", "absent", "no-answer"}));
  ASSERT_EQ(ports.size(), 4u);
  EXPECT_EQ(ports[0]["cameraAnswered"], true);
  EXPECT_EQ(ports[0]["links"], json::array({fake.Dev("serial/by-id/usb-Camera_Cable-if00-port0")}));
  for (const json& port : ports) {
    for (const char* key : {"port", "device", "status", "systemError", "systemMessage", "group",
                            "cameraAnswered", "name", "links", "state", "source"})
      EXPECT_TRUE(port.contains(key)) << key << " in " << port.dump();
  }
  EXPECT_TRUE(silent.Woken());

  const RunResult text = RunIn(fake, {"ports"});
  EXPECT_EQ(text.status, 0);
  for (const std::string& part : std::vector<std::string>{
           std::string("Serial ports in the order kavlo tries them:\n"),
           "  " + fake.Dev("ttyUSB0") + " (usb-Camera_Cable-if00-port0): a camera answered\n",
           "  " + fake.Dev("ttyUSB1") + ":", "busy (in use by another program)\n",
           "absent (no such device)\n", "opened, but no camera answered\n"})
    EXPECT_TRUE(Has(text.out, part)) << part << "\nin:\n" << text.out;

  // Only opened and closed: nothing is sent, and the camera is not asked.
  silent.Woken();
  const RunResult quiet = RunIn(fake, {"--json", "ports", "--no-probe"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  const json opened = Parse(quiet)["ports"];
  EXPECT_EQ(Column(opened, "state"),
            (std::vector<std::string>{"present", "in-use", "absent", "present"}));
  ASSERT_EQ(opened.size(), 4u);
  EXPECT_EQ(opened[0]["cameraAnswered"], nullptr);
  EXPECT_FALSE(silent.Woken());

  // A port set by KAVLO_PORT comes first, marked, and is not listed twice.
  const RunResult set =
      RunIn(fake, {"--json", "ports", "--no-probe"},
            {"KAVLO_PORT=" + fake.Dev("serial/by-id/usb-Camera_Cable-if00-port0")});
  const json withSet = Parse(set)["ports"];
  ASSERT_EQ(withSet.size(), 4u) << set.out;
  EXPECT_EQ(withSet[0]["device"], fake.Dev("serial/by-id/usb-Camera_Cable-if00-port0"));
  EXPECT_EQ(withSet[0]["source"], "KAVLO_PORT");
  EXPECT_EQ(withSet[1]["device"], fake.Dev("ttyUSB1"));
  EXPECT_TRUE(Has(RunIn(fake, {"ports", "--no-probe"}, {"KAVLO_PORT=/nonexistent/x"}).out,
                  "Commands use /nonexistent/x (from KAVLO_PORT) and do not search.\n"));

  EXPECT_EQ(RunIn(fake, {"--emulated", "ports"}).status, 2);
}

}  // namespace
}  // namespace kavlo::cli_e2e
