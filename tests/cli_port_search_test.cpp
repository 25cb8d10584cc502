// Finding the camera's port, in process: the search order over a folder of fake devices, the
// config file and the precedence of the settings, and the words and next steps of a report.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "fake_devices.h"
#include "link_settings.h"
#include "port_report.h"
#include "port_search.h"

namespace kavlo::cli {
namespace {

using test::FakeDevices;

// Cuts the fake root off each path, so that expected lists can be written as /dev/... wherever the
// temporary folder lies. Each device must begin with root, because only its length is used.
std::vector<std::string> Devices(const std::vector<PortCandidate>& candidates,
                                 const std::string& root) {
  std::vector<std::string> devices;
  for (const PortCandidate& candidate : candidates)
    devices.push_back(candidate.device.substr(root.size()));
  return devices;
}

TEST(PortSearch, GroupsInOrderNumbersAsNumbersAndEachDeviceOnce) {
  FakeDevices fake;
  // The last five names must not be listed: they lack a number or have something other than digits
  // after the prefix, or belong to no group searched. ttyXRUSB0 is in no group by its own name
  // either and is reached only through its links.
  for (const char* name : {"ttyS10", "ttyS2", "ttyS0", "ttyUSB10", "ttyUSB2", "ttyACM1", "ttyACM0",
                           "ttyXRUSB0", "tty0", "console", "ttyS", "ttyUSBx", "ttyS1a"})
    fake.File(name);
  // Links named for the adapter: two point at devices listed already, one at a device of its
  // own, and two at the same device of their own.
  fake.Link("serial/by-id/usb-FTDI_Cable_A1-if00-port0", "../../ttyUSB2");
  fake.Link("serial/by-id/usb-Maker_Modem-if00", "../../ttyACM1");
  fake.Link("serial/by-id/usb-Exar_Port10-if00", "../../ttyXRUSB0");
  // Both links lead to ttyXRUSB0, so one candidate comes out of them. Port2 sorts before Port10
  // because 2 is less than 10, although its link is made later and plain text order would put it
  // second. It becomes the device, and Port10 is kept among its links.
  fake.Link("serial/by-id/usb-Exar_Port2-if00", "../../ttyXRUSB0");
  fake.SerialType("ttyS10", "0");  // no hardware
  fake.SerialType("ttyS2", "4");   // a UART

  const std::vector<PortCandidate> found = FindSerialPorts(fake.Root());
  // The groups come as ttyUSB, ttyACM, links to devices not listed yet, then ttyS. Inside a group
  // the number decides, so ttyS2 stands before ttyS10. The first two links add no entries of their
  // own, since they point at ttyUSB2 and ttyACM1.
  EXPECT_EQ(Devices(found, fake.Root()),
            (std::vector<std::string>{"/dev/ttyUSB2", "/dev/ttyUSB10", "/dev/ttyACM0",
                                      "/dev/ttyACM1", "/dev/serial/by-id/usb-Exar_Port2-if00",
                                      "/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10"}));
  ASSERT_EQ(found.size(), 8u);
  EXPECT_EQ(found[0].links,
            std::vector<std::string>{fake.Dev("serial/by-id/usb-FTDI_Cable_A1-if00-port0")});
  EXPECT_EQ(found[0].Name(), fake.Dev("ttyUSB2") + " (usb-FTDI_Cable_A1-if00-port0)");
  EXPECT_EQ(found[3].Name(), fake.Dev("ttyACM1") + " (usb-Maker_Modem-if00)");
  EXPECT_EQ(found[4].links,
            std::vector<std::string>{fake.Dev("serial/by-id/usb-Exar_Port10-if00")});
  // Index 7 is ttyS10, whose type is 0. It is marked but stays in the list. ttyS0 has no type
  // entry at all and is not marked, so missing information does not count as missing hardware.
  for (size_t i = 0; i < found.size(); ++i)
    EXPECT_EQ(found[i].noHardware, i == 7) << found[i].device;

  // A folder without devices and a folder that does not exist both give an empty list.
  FakeDevices empty;
  EXPECT_TRUE(FindSerialPorts(empty.Root()).empty());
  EXPECT_TRUE(FindSerialPorts(empty.Root() + "/missing").empty());
}

TEST(PortSearch, APortSetByThePersonComesFirstAndIsNotTriedTwice) {
  FakeDevices fake;
  fake.File("ttyUSB0");
  fake.File("ttyS0");
  fake.Link("serial/by-id/usb-Cable-if00-port0", "../../ttyUSB0");
  // The fixed port is given by its link, while the search lists the same device as ttyUSB0. The
  // two are matched by what the link points at, so the total stays at two instead of growing to
  // three. The entry keeps the path as the person wrote it, and its source names the setting it
  // came from.
  const std::vector<PortCandidate> found = WithFixedPortFirst(
      FindSerialPorts(fake.Root()), fake.Dev("serial/by-id/usb-Cable-if00-port0"), "KAVLO_PORT");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].device, fake.Dev("serial/by-id/usb-Cable-if00-port0"));
  EXPECT_EQ(found[0].source, "KAVLO_PORT");
  EXPECT_TRUE(found[0].links.empty());
  EXPECT_EQ(found[1].device, fake.Dev("ttyS0"));
}

TEST(ConfigFile, SettingsCommentsAndBadLines) {
  struct Row {
    std::string text;
    bool ok;
    std::string port;     // expected when ok ("" none)
    int64_t baud;         // expected when ok (0 none)
    std::string message;  // the error, or a warning when ok
  };
  // A # starts a comment only at the start of the text or after a blank, so "115200#no comment" is
  // one value and fails as a bit rate. Blanks around keys and values and a carriage return at the
  // line's end are dropped, but a blank inside a path stays. A repeated or unknown key only gives
  // a warning, while a bad value fails the whole text. Blank lines count in the numbering: baud =
  // 300 after two of them is reported as cfg:3.
  const std::vector<Row> rows = {
      {"", true, "", 0, ""},
      {"# only a comment\n\n   \n", true, "", 0, ""},
      {"port = /dev/ttyUSB0\nbaud = 57600\n", true, "/dev/ttyUSB0", 57600, ""},
      {"  port=/dev/serial/by-id/usb-A B-if00  \r\nbaud\t=\t9600\r\n", true,
       "/dev/serial/by-id/usb-A B-if00", 9600, ""},
      {"port = /dev/ttyUSB0   # the adapter\nbaud = 115200#no comment without a blank\n", false, "",
       0, "cfg:2: baud = 115200#no comment without a blank: the bit rate must be one of"},
      {"port = /dev/ttyUSB0 # the adapter", true, "/dev/ttyUSB0", 0, ""},
      {"port = /dev/a\nport = /dev/b\n", true, "/dev/b", 0,
       "cfg:2: port given again; this line wins over line 1"},
      {"prot = /dev/ttyUSB0\n", true, "", 0,
       "cfg:1: unknown key \"prot\" ignored (the keys are port and baud)"},
      {"\n\nbaud = 300\n", false, "", 0,
       "cfg:3: baud = 300: the bit rate must be one of 9600, 14400, 19200, 38400, 57600 or "
       "115200"},
      {"baud = fast\n", false, "", 0, "cfg:1: baud = fast: the bit rate must be one of"},
      {"baud = 1152000000000\n", false, "", 0, "cfg:1: baud = 1152000000000:"},
      {"port = ttyUSB0\n", false, "", 0,
       "cfg:1: port = ttyUSB0: give the device's full path, as in /dev/ttyUSB0"},
      {"port =\n", false, "", 0, "cfg:1: port has no value"},
      {"port = # nothing\n", false, "", 0, "cfg:1: port has no value"},
      {"port /dev/ttyUSB0\n", false, "", 0,
       "cfg:1: \"port /dev/ttyUSB0\" is not a setting: write key = value"},
      {"= /dev/ttyUSB0\n", false, "", 0, "cfg:1: \"= /dev/ttyUSB0\" is not a setting"},
      {std::string("port = /dev/a\x1b[2J\n"), false, "", 0,
       "cfg:1: the line holds a control character"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Each row gets a fresh object, so neither settings nor warnings carry over from the row
    // before.
    ConfigFile config;
    std::string error;
    ASSERT_EQ(ParseConfigText(row.text, "cfg", config, error), row.ok) << error;
    if (!row.ok) {
      // Position 0 means that the error must begin with the expected words, which lets rows give
      // only the start of a long message. Warnings are compared whole.
      EXPECT_EQ(error.find(row.message), 0u) << error;
      continue;
    }
    EXPECT_EQ(config.port.value_or(""), row.port);
    EXPECT_EQ(config.baud.value_or(0), row.baud);
    if (row.message.empty()) {
      EXPECT_TRUE(config.warnings.empty()) << config.warnings.front();
    } else {
      ASSERT_EQ(config.warnings.size(), 1u);
      EXPECT_EQ(config.warnings[0], row.message);
    }
  }
}

TEST(ConfigFile, WhereItIsAndWhatCannotBeRead) {
  struct PathRow {
    SettingsEnvironment environment;
    std::string path;
  };
  // The second field wins over the home folder only if it is an absolute path; a relative one is
  // passed over as if it were empty. With nothing to build on, the path is empty.
  const std::vector<PathRow> paths = {
      {{"", "/xdg", "/home/u"}, "/xdg/kavlo/config"},
      {{"", "", "/home/u"}, "/home/u/.config/kavlo/config"},
      {{"", "relative/xdg", "/home/u"}, "/home/u/.config/kavlo/config"},
      {{"", "", ""}, ""},
  };
  for (const PathRow& row : paths) EXPECT_EQ(ConfigFilePath(row.environment), row.path);

  FakeDevices folder;
  const std::string file = folder.Root() + "/config";
  ConfigFile config;
  std::string error;
  // A config file that does not exist is no error: the call succeeds and leaves the port unset. A
  // path that exists but is a folder fails.
  EXPECT_TRUE(ReadConfigFile(folder.Root() + "/missing", config, error));
  EXPECT_FALSE(config.port);
  EXPECT_FALSE(ReadConfigFile(folder.Root(), config, error));
  EXPECT_EQ(error, folder.Root() + ": the config file is not a regular file");
  // 70000 characters exceed the limit of 65536 bytes. The file is refused for its size alone,
  // though its first line is a valid setting and the rest a comment. Opening it again below
  // empties it first, so the small text replaces this one.
  std::ofstream(file) << "port = /dev/ttyACM0\n" << std::string(70000, '#') << "\n";
  EXPECT_FALSE(ReadConfigFile(file, config, error));
  EXPECT_EQ(error, file + ": the config file is larger than 64 KiB");
  std::ofstream(file) << "# mine\nport = /dev/ttyACM0\nbaud = 19200\n";
  ASSERT_TRUE(ReadConfigFile(file, config, error)) << error;
  EXPECT_EQ(config.port.value_or(""), "/dev/ttyACM0");
  EXPECT_EQ(config.portLine, 2);
  EXPECT_EQ(config.baudLine, 3);
}

TEST(LinkSettingsChoice, CommandLineThenEnvironmentThenConfigFileThenSearch) {
  ConfigFile config;
  config.path = "/cfg";
  config.port = "/dev/from-config";
  config.portLine = 4;
  config.baud = 19200;
  config.baudLine = 5;
  const ConfigFile none;
  struct Row {
    std::string commandPort;
    bool emulated;
    bool com;
    std::string environmentPort;
    const ConfigFile* config;
    int64_t commandBaud;
    std::string port, portFrom;
    bool comSearch;
    int64_t baud;
    std::string baudFrom;
  };
  // Port and bit rate are chosen separately, so the first row takes its port from the command line
  // and its rate from the config file. --emulated and a COM binding both leave the port empty and
  // keep the environment and config ports from being used; only the binding turns on comSearch. In
  // the last row nothing is set: the port and both sources are empty, and the rate is 0.
  const std::vector<Row> rows = {
      {"/dev/cli", false, false, "/dev/env", &config, 0, "/dev/cli", "--port", false, 19200,
       "/cfg:5"},
      {"", true, false, "/dev/env", &config, 9600, "", "--emulated", false, 9600, "--baud"},
      {"", false, true, "/dev/env", &config, 0, "", "", true, 19200, "/cfg:5"},
      {"", false, false, "/dev/env", &config, 0, "/dev/env", "KAVLO_PORT", false, 19200, "/cfg:5"},
      {"", false, false, "", &config, 57600, "/dev/from-config", "/cfg:4", false, 57600, "--baud"},
      {"", false, false, "", &none, 0, "", "", false, 0, ""},
  };
  for (const Row& row : rows) {
    GlobalOptions options;
    options.port = row.commandPort;
    options.emulated = row.emulated;
    if (row.com) options.bindings[2] = "/dev/ttyUSB0";
    options.baud = row.commandBaud;
    const LinkSettings settings = ChooseLinkSettings(options, row.environmentPort, *row.config);
    SCOPED_TRACE(row.port + " from " + row.portFrom);
    EXPECT_EQ(settings.port, row.port);
    EXPECT_EQ(settings.portFrom, row.portFrom);
    EXPECT_EQ(settings.comSearch, row.comSearch);
    EXPECT_EQ(settings.baud, row.baud);
    EXPECT_EQ(settings.baudFrom, row.baudFrom);
  }
}

PortCheck Check(const std::string& device, PortOpenStatus status, int error = 0,
                const std::string& group = {}) {
  PortCheck check;
  check.candidate.device = device;
  check.port = 1;
  check.open.status = status;
  check.open.device = device;
  check.open.systemError = error;
  check.open.group = group;
  // Only a port that opened counts as probed. cameraAnswered is left alone here, so an opened port
  // stands for one where no camera answered until a test sets it.
  check.probed = status == PortOpenStatus::kOpened;
  return check;
}

TEST(PortReport, ListingLinesShareOneLineForARunOfAbsentPorts) {
  std::vector<PortCheck> checks = {Check("/dev/ttyUSB0", PortOpenStatus::kOpened)};
  checks[0].candidate.links = {"/dev/serial/by-id/usb-Cable-if00-port0"};
  checks.push_back(Check("/dev/ttyS0", PortOpenStatus::kPermissionDenied, EACCES, "dialout"));
  // These ports land at indexes 2 to 32, after the USB port and ttyS0, so the index is the port
  // number plus one and checks[9] is ttyS8. Replacing it splits the absent ports into 1 to 7,
  // which is 7 ports, and 9 to 31, which is 23.
  for (int i = 1; i < 32; ++i)
    checks.push_back(Check("/dev/ttyS" + std::to_string(i), PortOpenStatus::kAbsent, EIO));
  checks[9] = Check("/dev/ttyS8", PortOpenStatus::kInUse, EBUSY);        // breaks the run
  checks.push_back(Check("/dev/ttyS40", PortOpenStatus::kAbsent, EIO));  // not next in number
  // The status column starts after the longest name, here the USB port with its link in
  // parentheses. ttyS40 is absent too, but 40 does not follow 31, so it gets its own line, without
  // a count.
  EXPECT_EQ(PortListLines(checks),
            (std::vector<std::string>{
                "/dev/ttyUSB0 (usb-Cable-if00-port0): opened, but no camera answered",
                "/dev/ttyS0:                          permission denied (the device belongs to the "
                "group \"dialout\")",
                "/dev/ttyS1 to /dev/ttyS7:            absent (no hardware), 7 ports",
                "/dev/ttyS8:                          busy (in use by another program)",
                "/dev/ttyS9 to /dev/ttyS31:           absent (no hardware), 23 ports",
                "/dev/ttyS40:                         absent (no hardware)",
            }));
}

TEST(PortReport, TheSentenceAndTheNextStepsFollowWhatWasFound) {
  const PortCheck denied =
      Check("/nonexistent/ttyUSB0", PortOpenStatus::kPermissionDenied, EACCES, "dialout");
  const PortCheck absent = Check("/dev/ttyS1", PortOpenStatus::kAbsent, ENOENT);
  const PortCheck busy = Check("/dev/ttyACM0", PortOpenStatus::kInUse, EBUSY);
  const PortCheck silent = Check("/dev/ttyS0", PortOpenStatus::kOpened);
  const PortCheck notSerial = Check("/dev/null", PortOpenStatus::kNotSerialDevice, ENOTTY);
  const std::string deniedStep =
      "you are not in the group \"dialout\" that may open /nonexistent/ttyUSB0: sudo usermod "
      "-aG dialout $USER, then log out and in again";
  struct Row {
    std::vector<PortCheck> checks;
    std::string sentence;
    std::vector<std::string> steps;
  };
  // GatherPermissionFacts finds no device here, so the advice is the usual one.
  PermissionFacts plain;
  plain.device = "/nonexistent/ttyUSB0";
  plain.group = "dialout";
  plain.groupMayOpen = true;
  // Ties the text written out above to what PermissionAdvice gives for these facts, so the rows
  // below can use it as the expected step.
  ASSERT_EQ(PermissionAdvice(plain), deniedStep);
  // Absent ports do not count as serial ports, which makes the denied one in the first row the
  // only port there is. With several kinds of failure, each contributes its own step, in the order
  // denied, busy, silent. Absent ports and devices that are not serial lead to the same advice as
  // an empty list, but the sentence differs: only the empty list names the patterns searched, with
  // the root put in front.
  const std::vector<Row> rows = {
      {{denied, absent},
       "permission denied on /nonexistent/ttyUSB0, the only serial port there is",
       {deniedStep}},
      {{denied, busy, silent},
       "no camera answered on the serial ports tried",
       {deniedStep, "close the program that has /dev/ttyACM0 open, or wait until it is done",
        "check that the camera is switched on and its cable plugged in (no camera answered on "
        "/dev/ttyS0)"}},
      {{absent, notSerial},
       "no serial device is connected (none of the ports looked at has one)",
       {"connect the camera's cable or USB serial adapter (dmesg shows the name a new adapter "
        "gets), or name the port with --port PATH"}},
      {{},
       "no serial port was found (looked for /r/dev/ttyUSB*, /r/dev/ttyACM*, "
       "/r/dev/serial/by-id/* and /r/dev/ttyS*)",
       {"connect the camera's cable or USB serial adapter (dmesg shows the name a new adapter "
        "gets), or name the port with --port PATH"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sentence);
    EXPECT_EQ(SearchFailureSentence(row.checks, "/r"), row.sentence);
    EXPECT_EQ(NextSteps(row.checks, false), row.steps);
  }
  // With the second argument true, an absent port leads to advice about the path given instead of
  // about connecting a cable.
  EXPECT_EQ(NextSteps({absent}, true),
            std::vector<std::string>{
                "check the device's path; kavlo ports lists the serial ports there are"});
  PortCheck found = silent;
  // One camera that answered is enough to drop all the steps, even with a denied port beside it.
  found.cameraAnswered = true;
  EXPECT_TRUE(NextSteps({denied, found}, false).empty());
}

TEST(PortReport, PermissionAdviceSaysWhatThisUserCanDo) {
  struct Row {
    std::string group;
    unsigned mode;
    bool groupMayOpen, inGroupNow, inGroupFile;
    std::string advice;
  };
  // Whether the group may open the device is decisive. If it may, membership picks the advice: in
  // neither place means joining, in the group file but not in the running session means logging in
  // again, since groups are taken on at login, and in both means that something else blocks the
  // access. If it may not, the mode is shown in octal, as in 0600. With no group and no mode
  // known, only the general request is left.
  const std::vector<Row> rows = {
      {"dialout", 0660, true, false, false,
       "you are not in the group \"dialout\" that may open /dev/ttyUSB0: sudo usermod -aG "
       "dialout $USER, then log out and in again"},
      {"dialout", 0660, true, false, true,
       "you were added to the group \"dialout\" after this login began: log out and in again "
       "(or run newgrp dialout)"},
      {"dialout", 0660, true, true, true,
       "you are in the group \"dialout\" and still may not open /dev/ttyUSB0: ask the "
       "administrator for access"},
      {"tty", 0600, false, false, false,
       "only the owner of /dev/ttyUSB0 may open it (mode 0600): ask the administrator for read "
       "and write access"},
      {"", 0, false, false, false,
       "ask the administrator for read and write access to /dev/ttyUSB0"},
  };
  for (const Row& row : rows) {
    PermissionFacts facts;
    facts.device = "/dev/ttyUSB0";
    facts.group = row.group;
    facts.mode = row.mode;
    facts.groupMayOpen = row.groupMayOpen;
    facts.inGroupNow = row.inGroupNow;
    facts.inGroupFile = row.inGroupFile;
    EXPECT_EQ(PermissionAdvice(facts), row.advice);
  }
}

}  // namespace
}  // namespace kavlo::cli
