// The kavlo program end to end: the built binary against `kavlo emulate` over a real
// pseudo-terminal, through the POSIX serial port.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "cli_e2e_process.h"

namespace kavlo::cli_e2e {
namespace {

using nlohmann::json;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Runs kavlo --port <emulator> --json ARGS and parses its one line of output.
json RunJson(const EmulatorProcess& camera, std::vector<std::string> args, int expectedStatus,
             RunResult* raw = nullptr) {
  args.insert(args.begin(), {"--port", camera.Path(), "--json"});
  RunResult run = RunKavlo(args);
  std::string joined;
  for (const std::string& a : args) joined += a + " ";
  EXPECT_EQ(run.status, expectedStatus) << joined << "\nstderr: " << run.err;
  if (raw) *raw = run;
  const json parsed = json::parse(run.out, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << joined << "\nstdout: " << run.out;
  return parsed;
}

class CliEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(camera_.Path().empty()) << "kavlo emulate gave no path"; }
  EmulatorProcess camera_{{"--no-pacing"}};
};

// Every camera command once, in an order in which the earlier ones leave what the later ones
// need. Each row: the arguments, and a key of the answer with its expected value (null: the key
// must be there).
TEST_F(CliEndToEnd, EveryCommandAnswersWithItsRecord) {
  struct Row {
    std::vector<std::string> args;
    std::string key;
    json expected;
  };
  const std::vector<Row> rows = {
      {{"detect"}, "actualPort", 1},
      {{"identity"}, "vdid", "Emulated Camera"},
      {{"status"}, "stateWord0", nullptr},
      {{"error"}, "errorCode", nullptr},
      {{"summary"}, "identity", nullptr},
      {{"ls"}, "entries", nullptr},
      {{"ls", "1:DCIM/"}, "entries", nullptr},
      {{"ls", "--new"}, "count", 1},
      {{"ls", "--system"}, "count", 2},
      {{"info", "1:DCIM/PIC00001.JPG"}, "imageWidth", 640},
      // Files without image information (a text file, a script) are described too.
      {{"info", "1:README.TXT"}, "imageWidth", 0},
      {{"info", "2:SYSTEM/HELLO.CSM"}, "fileLength", 14},
      {{"tag", "1:DCIM/PIC00001.JPG"}, "items", nullptr},
      {{"tag", "1:DCIM/PIC00001.JPG", "imwd"}, "value", 640},
      {{"tag-set", "1:DCIM/PIC00001.JPG", "ownr", "me", "--type", "text"}, "value", "me"},
      {{"features"}, "features", nullptr},
      {{"feature", "flsh"}, "featureCode", "flsh"},
      {{"feature-set", "flsh", "1"}, "value", 1},
      {{"feature-default", "flsh"}, "valueType", nullptr},
      {{"feature-set-default", "flsh", "2"}, "value", 2},
      {{"feature-restore", "flsh"}, "featureCode", "flsh"},
      {{"feature-restore", "all"}, "featureCode", "all"},
      {{"caps", "flsh"}, "kind", 9},
      // Component-side features: the control builds their records.
      {{"caps", "baud"}, "entryCount", 6},
      {{"caps", "evts"}, "minimum", 200},
      {{"capture"}, "result", 0},
      {{"capture", "tlap", "5,100,3"}, "result", 0},
      {{"capture-stop"}, "result", 0},
      {{"clock", "--set", "2020-01-02T03:04:05"}, "year", 2020},
      {{"clock"}, "second", 5},
      {{"power"}, "value", nullptr},
      {{"s1", "--set", "1"}, "value", 1},
      {{"pram-write", "16", "0a0b0c"}, "size", 3},
      {{"pram-read", "16", "3"}, "data", "0a0b0c"},
      {{"run", "2:SYSTEM/HELLO.CSM"}, "result", 0},
      {{"script", "2:SYSTEM/HELLO.CSM"}, "name", "Hello script"},
      {{"raw", "00000008 01000000 0003 0000"}, "size", nullptr},
      {{"mkdir", "1:NEW/"}, "result", 0},
      {{"rm", "1:README.TXT"}, "result", 0},
  };
  for (const Row& row : rows) {
    const json answer = RunJson(camera_, row.args, 0);
    SCOPED_TRACE(row.args.front());
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(answer.value("result", -1), 0) << answer.dump();
    ASSERT_TRUE(answer.contains(row.key)) << answer.dump();
    if (!row.expected.is_null()) {
      EXPECT_EQ(answer[row.key], row.expected) << answer.dump();
    }
  }
  // The erased file is gone from the listing.
  const json listing = RunJson(camera_, {"ls"}, 0);
  for (const json& entry : listing["entries"]) EXPECT_NE(entry["path"], "1:README.TXT");
}

TEST_F(CliEndToEnd, FailuresExitOneWithTheResultNameAndBadUsageExitsTwo) {
  RunResult run;
  const json missing = RunJson(camera_, {"info", "1:DCIM/NOPE.JPG"}, 1, &run);
  EXPECT_LT(missing.value("result", 0), 0);
  EXPECT_EQ(missing.value("name", ""), "RESULT_CAMERA_STATUS_BASE");
  EXPECT_NE(run.err.find("failed"), std::string::npos);

  // No camera: the port is not a terminal at all.
  const RunResult none = RunKavlo({"--port", "/dev/null", "--json", "status"});
  EXPECT_EQ(none.status, 1);
  const json noCamera = json::parse(none.out, nullptr, false);
  ASSERT_TRUE(noCamera.is_object()) << none.out;
  EXPECT_EQ(noCamera.value("result", 0), -100002);
  EXPECT_EQ(noCamera.value("name", ""), "RESULT_NO_CAMERA");

  const std::vector<std::vector<std::string>> badUsage = {
      {"no-such-command"},
      {"--port", camera_.Path(), "info", ":NO-DRIVE.JPG"},
      {"--baud", "fast", "status"},
      {"--port", camera_.Path(), "get", "1:DCIM/PIC00001.JPG", "--type", "wav"},
      {"--port", camera_.Path(), "pram-read", "0", "99999"},
      {"--port", camera_.Path(), "capture", "tlap"},
      {},
  };
  for (const auto& args : badUsage) {
    const RunResult r = RunKavlo(args);
    EXPECT_EQ(r.status, 2) << (args.empty() ? "(no arguments)" : args.front()) << ": " << r.err;
    EXPECT_FALSE(r.err.empty());
  }
}

TEST_F(CliEndToEnd, DownloadsWriteWholeFilesAndNeverOverwriteUnasked) {
  ScratchFolder dir;
  const std::string out = dir / "pic.jpg";
  const json got = RunJson(camera_, {"get", "1:DCIM/PIC00001.JPG", "-o", out}, 0);
  EXPECT_EQ(got.value("output", ""), out);
  const std::vector<uint8_t> bytes = ReadAll(out);
  ASSERT_EQ(json(bytes.size()), got["size"]);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);  // a JPEG

  // The same name again is refused and left as it was; --overwrite replaces it.
  RunJson(camera_, {"get", "1:DCIM/PIC00002.JPG", "-o", out}, 1);
  EXPECT_EQ(ReadAll(out), bytes);
  RunJson(camera_, {"get", "1:DCIM/PIC00002.JPG", "-o", out, "--overwrite"}, 0);
  EXPECT_NE(ReadAll(out), bytes);

  // Thumbnails become .bmp files.
  const std::string thumb = dir / "thumb.bmp";
  RunJson(camera_, {"get", "1:DCIM/PIC00001.JPG", "--type", "thum", "-o", thumb}, 0);
  const std::vector<uint8_t> bmp = ReadAll(thumb);
  ASSERT_GE(bmp.size(), 54u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');

  // get-all mirrors the folders below the chosen one, and --skip-existing keeps what is there.
  const json all = RunJson(camera_, {"get-all", "-o", dir / "all"}, 0);
  EXPECT_TRUE(Exists(dir / "all/drive1/DCIM/TRIP/PIC00003.JPG"));
  EXPECT_TRUE(Exists(dir / "all/drive2/SYSTEM/HELLO.CSM"));
  EXPECT_GE(all["files"].size(), 6u);
  RunJson(camera_, {"get-all", "-o", dir / "all"}, 1);
  const json again = RunJson(camera_, {"get-all", "-o", dir / "all", "--skip-existing"}, 0);
  for (const json& f : again["files"]) EXPECT_TRUE(f.value("skipped", false)) << f.dump();
}

TEST_F(CliEndToEnd, UploadComesBackUnchanged) {
  ScratchFolder dir;
  std::vector<uint8_t> content(50000);
  std::mt19937 random(7);
  for (uint8_t& b : content) b = uint8_t(random());
  std::ofstream(dir / "up.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));

  const json put = RunJson(camera_, {"put", dir / "up.bin", "1:DCIM/UP.BIN"}, 0);
  EXPECT_EQ(put.value("size", 0), 50000);
  RunJson(camera_, {"get", "1:DCIM/UP.BIN", "-o", dir / "back.bin"}, 0);
  EXPECT_EQ(ReadAll(dir / "back.bin"), content);
}

TEST(CliEndToEndCancel, InterruptedPacedDownloadLeavesNoFile) {
  ScratchFolder dir;
  std::vector<uint8_t> big(120000, 0x5A);
  std::ofstream(dir / "big.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(big.data()), std::streamsize(big.size()));
  std::ofstream(dir / "state.json") << R"({"folders": [{"drive": 1, "path": "DCIM/"}],
      "files": [{"drive": 1, "folder": "DCIM/", "name": "BIG.BIN", "content": {"file": "big.bin"}}]})";
  EmulatorProcess camera({"--state", dir / "state.json"});  // paced: 120 kB take seconds
  ASSERT_FALSE(camera.Path().empty());

  const std::string out = dir / "big.out";
  ChildSetup onTerminal;
  onTerminal.stderrIsTerminal = true;  // the progress display shows only on a terminal
  Child kavlo({"--port", camera.Path(), "get", "1:DCIM/BIG.BIN", "-o", out}, onTerminal);
  // Once the progress display shows bytes moving, the download is under way: Ctrl-C.
  ASSERT_TRUE(kavlo.Pump(20000, [&kavlo] { return BytesShownDone(kavlo.Err()) > 0; }))
      << kavlo.Err();
  ASSERT_LT(BytesShownDone(kavlo.Err()), double(big.size()));
  kill(kavlo.Pid(), SIGINT);
  const RunResult r = kavlo.Finish(20000);
  // The first Ctrl-C cancels the transfer through the progress window's cancel flag; the
  // program then ends as interrupted.
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("RESULT_CANCELLED"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("kavlo: interrupted (Ctrl-C)"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(out));
  // Nor a temporary file beside it.
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"big.bin", "state.json"}));
}

// Nothing but a new line ends a line: no byte below 0x20 else, no DEL, no UTF-8 C1 control.
bool SafeForTerminal(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7f) return false;
    if (c == 0xc2 && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80)
      return false;
  }
  return true;
}

// A camera whose names try to climb out of the chosen folder, name an absolute path, or carry
// control characters for the terminal.
TEST(CliEndToEndHostile, CameraNamesStayInsideTheFolderAndOffTheTerminal) {
  ScratchFolder dir;
  std::ofstream(dir / "state.json") << R"({"drives": [1],
      "folders": [{"drive": 1, "path": "DCIM/"}, {"drive": 1, "path": "../"},
                  {"drive": 1, "path": "/tmp/"}, {"drive": 1, "path": "A\u0001B/"}],
      "files": [
        {"drive": 1, "folder": "DCIM/", "name": "..", "content": "00"},
        {"drive": 1, "folder": "../", "name": "UP.TXT", "content": "00"},
        {"drive": 1, "folder": "/tmp/", "name": "X", "content": "41 42"},
        {"drive": 1, "folder": "DCIM/", "name": "A\u001b[2JB.TXT", "content": "41"},
        {"drive": 1, "folder": "A\u0001B/", "name": "C\nD.TXT", "content": "41"},
        {"drive": 1, "folder": "DCIM/", "name": "E\u009b2J.TXT", "content": "41"}]})";
  EmulatorProcess camera({"--no-pacing", "--state", dir / "state.json"});
  ASSERT_FALSE(camera.Path().empty());

  const RunResult ls = RunKavlo({"--port", camera.Path(), "ls"});
  EXPECT_EQ(ls.status, 0) << ls.err;
  EXPECT_TRUE(SafeForTerminal(ls.out)) << ls.out;
  EXPECT_NE(ls.out.find("\n1:DCIM/A\\x1b[2JB.TXT  "), std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find("\n1:A\\x01B/C\\x0aD.TXT  "), std::string::npos) << ls.out;

  // The names that cannot be made safe are files get-all could not download: it goes on past
  // them, names them at the end and exits 1.
  const RunResult all = RunKavlo({"--port", camera.Path(), "get-all", "-o", dir / "out"});
  EXPECT_EQ(all.status, 1) << all.err;
  EXPECT_TRUE(SafeForTerminal(all.out)) << all.out;
  EXPECT_TRUE(SafeForTerminal(all.err)) << all.err;
  EXPECT_NE(all.err.find("cannot download 1:DCIM/..: camera name has a '.' or '..' component"),
            std::string::npos)
      << all.err;
  EXPECT_NE(all.err.find("cannot download 1:../UP.TXT"), std::string::npos) << all.err;
  EXPECT_NE(all.err.find("2 files could not be downloaded:\n  1:DCIM/..: "), std::string::npos)
      << all.err;
  EXPECT_NE(all.out.find("4 files downloaded"), std::string::npos) << all.out;
  // The absolute folder lands below the drive's folder; nothing lands beside "out".
  EXPECT_TRUE(Exists(dir / "out/drive1/tmp/X"));
  EXPECT_TRUE(Exists(dir / "out/drive1/A_B/C_D.TXT"));
  // A name with bytes above 0x7f is fetched by its own bytes and stored under its Latin-1 text,
  // with the C1 control (U+009B) in it replaced like every other control character.
  EXPECT_EQ(ReadAll(dir / "out/drive1/DCIM/E\xc3\x82_2J.TXT"), std::vector<uint8_t>{0x41});
  EXPECT_FALSE(Exists(dir / "UP.TXT"));
  EXPECT_FALSE(Exists(dir / "out/UP.TXT"));
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"out", "state.json"}));

  // In get-all --json every entry has the same keys; one not downloaded says why.
  const auto entries = [&camera](std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", camera.Path(), "--json", "get-all"});
    const RunResult run = RunKavlo(args);
    EXPECT_EQ(run.status, 1) << run.err;
    const json answer = json::parse(run.out, nullptr, false);
    return answer.is_object() ? answer["files"] : json::array();
  };
  const json fresh = entries({"-o", dir / "fresh"});
  const json again = entries({"-o", dir / "out", "--skip-existing"});
  size_t refused = 0, existing = 0, downloaded = 0;
  for (const json* list : {&fresh, &again}) {
    ASSERT_EQ(list->size(), 6u) << list->dump();
    for (const json& entry : *list) {
      SCOPED_TRACE(entry.dump());
      std::vector<std::string> keys;
      for (const auto& [key, value] : entry.items()) keys.push_back(key);
      const bool skipped = entry.value("skipped", false);
      std::vector<std::string> expected = {"date",   "failed", "output",  "path",
                                           "result", "size",   "skipped", "type"};
      if (skipped) expected.insert(expected.begin() + 4, "reason");
      EXPECT_EQ(keys, expected);
      EXPECT_EQ(entry["type"], "file");
      if (!skipped) {
        ++downloaded;
        EXPECT_TRUE(entry["size"].is_number());
      } else if (entry["output"].is_null()) {
        ++refused;  // a camera name that cannot be made safe here has no local name
        EXPECT_TRUE(entry["size"].is_null());
        EXPECT_EQ(entry["failed"], true);
        EXPECT_EQ(entry["result"], -1);
      } else {
        ++existing;
        EXPECT_EQ(entry["reason"], entry["output"].get<std::string>() + " exists");
      }
    }
  }
  EXPECT_EQ(refused, 4u);
  EXPECT_EQ(existing, 4u);
  EXPECT_EQ(downloaded, 4u);

  // A camera path given on the command line is shown the same way in a failure.
  const RunResult get =
      RunKavlo({"--port", camera.Path(), "get", "1:DCIM/\x1b[2JNO.TXT", "-o", dir / "no"});
  EXPECT_EQ(get.status, 1);
  EXPECT_TRUE(SafeForTerminal(get.err)) << get.err;
  EXPECT_NE(get.err.find("\\x1b[2JNO.TXT"), std::string::npos) << get.err;
  EXPECT_FALSE(Exists(dir / "no"));
}

TEST(CliEndToEndUsage, AWordThatIsNoCommandIsNamed) {
  const RunResult r = RunKavlo({"--json", "no-such-command"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("\"no-such-command\" is not a command"), std::string::npos) << r.err;
}

// A pseudo-terminal nobody serves: the test holds both ends, so it sees whether kavlo wrote to
// the line or changed its settings (opening the port for a connect puts it in raw mode).
class UnservedPort {
 public:
  UnservedPort() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    char name[128] = {};
    if (ptsname_r(master_, name, sizeof name) != 0) return;
    slave_ = ::open(name, O_RDWR | O_NOCTTY);
    if (slave_ < 0 || tcgetattr(slave_, &initial_) != 0) return;
    fcntl(master_, F_SETFL, O_NONBLOCK);
    path_ = name;
  }
  ~UnservedPort() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  const std::string& Path() const { return path_; }

  // Empty when the line saw no byte and its settings are as they were; else what changed.
  std::string Touched() const {
    std::string what;
    char byte;
    if (::read(master_, &byte, 1) == 1) what += "bytes were written; ";
    termios now{};
    if (tcgetattr(slave_, &now) != 0) return "the settings cannot be read";
    if (now.c_iflag != initial_.c_iflag || now.c_oflag != initial_.c_oflag ||
        now.c_cflag != initial_.c_cflag || now.c_lflag != initial_.c_lflag ||
        cfgetospeed(&now) != cfgetospeed(&initial_) ||
        std::memcmp(now.c_cc, initial_.c_cc, sizeof now.c_cc) != 0)
      what += "the line settings changed";
    return what;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  termios initial_{};
  std::string path_;
};

// A bad command line and part of the message it must meet on stderr.
struct UsageRow {
  std::vector<std::string> args;
  std::string message;
};

// Command lines that are bad usage whatever the port: each must be refused with status 2.
std::vector<UsageRow> BadUsageRows() {
  const std::string longPath = "1:" + std::string(70, 'A');
  return {
      {{"get", ":BADPATH"}, "get: \":BADPATH\": give the drive before the colon"},
      {{"get", "1:DCIM/PIC00001.JPG", "--type", "zzz"}, "get --type: one of file, audo"},
      {{"put", "/nonexistent/local", "x:Y"}, "put: \"x:Y\": the drive must be a number"},
      {{"put", "/nonexistent/local", "1:X", "--type", "zzz"}, "put --type: file or bkst"},
      {{"ls", "--new", "--system"}, "ls: give one of PATH, --new and --system"},
      {{"ls", "*:DCIM/"}, "ls: \"*:DCIM/\": the drive must be a number"},
      {{"ls", "x:*.JPG"}, "ls: \"x:*.JPG\": the drive must be a number"},
      {{"info", "x:A.JPG"}, "info: \"x:A.JPG\": the drive must be a number"},
      {{"rm", longPath},
       "rm: \"" + longPath + "\" is longer than a camera path can be (63 characters)"},
      {{"mkdir", "x:NEW/"}, "mkdir: \"x:NEW/\": the drive must be a number"},
      {{"group", "1:G", "1:A.JPG", "x:B.JPG"}, "group: \"x:B.JPG\": the drive must be a number"},
      {{"group", "", "1:A.JPG"}, "group NAME: give a file name"},
      {{"tag", "1:A.JPG", "toolong"}, "tag CODE: 'toolong' is neither a four-character code"},
      {{"tag", ":A.JPG"}, "tag: \":A.JPG\": give the drive before the colon"},
      // The control takes -1 for "all tags" and refuses 0: neither names one tag.
      {{"tag", "1:A.JPG", "0xFFFFFFFF"}, "tag CODE: 0xFFFFFFFF is the marker for all tags"},
      {{"tag", "1:A.JPG", "4294967295"}, "tag CODE: 4294967295 is the marker for all tags"},
      {{"tag", "1:A.JPG", "0"}, "tag CODE: 0 names no tag"},
      {{"tag-set", "1:A.JPG", "ownr", "me"}, "tag-set: 'me' is not a number"},
      {{"tag-set", "1:A.JPG", "ownr", "me", "--type", "zzz"},
       "tag-set: --type must be int, text or block"},
      {{"tag-set", "1:A.JPG", "toolong", "1"}, "tag-set CODE:"},
      {{"feature", "toolong"}, "feature CODE:"},
      {{"feature-set", "flsh", "0g", "--type", "block"}, "feature-set: hex bytes hold a character"},
      {{"feature-set", "flsh", std::string(32, 'x'), "--type", "text"},
       "feature-set: a text value holds at most 31 characters"},
      {{"feature-default", "flsh", "--default-type", "x"}, "--default-type: 'x' is not a number"},
      {{"feature-set-default", "flsh", "99999999999"},
       "feature-set-default: '99999999999' is out of range"},
      {{"feature-restore", "0"}, "feature-restore: use \"all\" to restore every feature"},
      {{"caps", "toolong"}, "caps CODE:"},
      {{"capture", "zoom"}, "capture: unknown mode \"zoom\""},
      {{"capture", "tlap"}, "capture tlap needs COUNT,DELAY,SIZE"},
      {{"capture", "tlap", "1,2"}, "'1,2' is not COUNT,DELAY,SIZE"},
      {{"capture", "tlap", "256,1,1"}, "time-lapse count: '256' is out of range (0 to 255)"},
      {{"capture", "still", "1,2,3"}, "capture: only tlap takes parameters"},
      {{"clock", "--set", "2099-01-01T00:00:00"},
       "clock --set: year must lie between 1970 and 2069"},
      {{"power", "--set", "x"}, "power --set: 'x' is not a number"},
      {{"s1", "--set", "2"}, "s1 --set: '2' is out of range"},
      {{"pram-read", "-1", "3"}, "pram-read OFFSET:"},
      {{"pram-read", "0", "99999"}, "pram-read COUNT: '99999' is out of range (0 to 32747)"},
      {{"pram-write", "0", "0g"}, "pram-write DATA: hex bytes hold a character"},
      {{"pram-write", "0", "@/nonexistent/file"}, "pram-write DATA: /nonexistent/file"},
      {{"raw", "zz"}, "raw HEX: hex bytes hold a character"},
      {{"raw", "00", "--capacity", "70000"}, "raw --capacity: '70000' is out of range"},
      {{"run", ""}, "run: give a file name, as in STARTUP.SCR"},
      {{"script", "x:APP.CSM"}, "script: \"x:APP.CSM\": the drive must be a number"},
      {{"--baud", "fast", "status"}, "--baud: 'fast' is not a number"},
      {{"get", "1:DCIM/PIC00001.JPG", "-o", ""}, "get -o: give a file name"},
      {{"get-all", "-o", ""}, "get-all -o: give the folder"},
      {{"get-all", "-o", "-"}, "get-all -o: names a folder"},
      {{"get-all", "--since", "2001-02-30"}, "--since: \"2001-02-30\" is not a date"},
      {{"get-all", "--since", "yesterday"}, "--since: give a date as YYYY-MM-DD"},
      {{"get-all", "--name", "/abs/%f"}, "get-all --name: the name format must be a relative"},
      {{"get-all", "--name", "%Y-%q"}, "get-all --name: the name format has an unknown field %q"},
      {{"get-all", "--name", "../%f"}, "get-all --name: the name format has a '.' or '..'"},
      // Names and paths the control would refuse.
      {{"get", "1:DCIM/"}, "get: \"1:DCIM/\" names a folder, not a file"},
      {{"get", "1:DCIM/PICTURE01.JPG"},
       "get: \"1:DCIM/PICTURE01.JPG\": the camera's file names are 8.3"},
      {{"get", "1:" + std::string(32, 'F') + "/A.JPG"},
       "get: \"1:" + std::string(32, 'F') +
           "/A.JPG\": a folder path on the camera holds at most 31 characters, not 33"},
      {{"put", "/nonexistent/local", "1:DCIM/"}, "put: \"1:DCIM/\" names a folder"},
      {{"put", "/nonexistent/local", "1:A.B.C"},
       "put: \"1:A.B.C\": the camera's file names are 8.3"},
      {{"info", "1:"}, "info: \"1:\" names a drive, not a file"},
      {{"tag", "1:DCIM/"}, "tag: \"1:DCIM/\" names a folder, not a file"},
      {{"tag-set", "1:.JPG", "ownr", "1"}, "tag-set: \"1:.JPG\": the camera's file names are 8.3"},
      {{"rm", "1:"}, "rm: \"1:\" names a whole drive: give a file or a folder"},
      {{"rm", "--recursive", "--dry-run", "1:NAMETOOLONG.JPG"}, "rm: \"1:NAMETOOLONG.JPG\""},
      {{"mkdir", "1:NEW"},
       "mkdir: \"1:NEW\" names no folder: give the folder with its closing /, as in 1:NEW/"},
      {{"run", "STARTUP.SCRIPT"}, "run: \"STARTUP.SCRIPT\": the camera's file names are 8.3"},
      {{"script", "1:SYSTEM/"}, "script: \"1:SYSTEM/\" names a folder"},
      {{"group", "GROUP.NAME.X", "1:A.JPG"}, "group NAME: \"GROUP.NAME.X\""},
      {{"group", "G", "1:A.JPG", "1:" + std::string(32, 'F') + "/"}, "group: \"1:FFFF"},
      // Empty values are not "not given".
      {{"ls", ""}, "ls: PATH is empty"},
      {{"put", "", "1:DCIM/X.JPG"}, "put LOCAL: give the local file to upload"},
      {{"--baud", "", "status"}, "--baud: the value is empty: give RATE, or leave --baud out"},
      {{"status", "--baud", ""}, "--baud: the value is empty"},
      {{"clock", "--set", ""}, "clock --set: the value is empty: give TIME, or leave --set out"},
      {{"power", "--set", ""}, "power --set: the value is empty"},
      {{"pram-read", "0", "4", "-o", ""}, "pram-read -o: the value is empty"},
      {{"contact-sheet", "-o", ""}, "contact-sheet -o: give the sheet's file name"},
      {{"demo", "-o", ""}, "demo -o: the value is empty"},
      {{"get-all", "--since", ""}, "get-all --since: the value is empty"},
      {{"get-all", "--name", ""}, "get-all --name: the value is empty"},
      {{"feature-set", "flsh", "1", "--type", ""}, "feature-set --type: the value is empty"},
      {{"raw", "00", "--capacity", ""}, "raw --capacity: the value is empty"},
      // Bit rates the link does not have, and ports named twice.
      {{"--baud", "1234", "status"}, "--baud: 1234 is not a bit rate of the link"},
      {{"--baud", "0", "status"}, "--baud: '0' is out of range"},
      {{"--com", "1=/dev/ttyS0", "status"}, "--port names the one port to use, --com the ports"},
      {{"--emulated", "status"}, "--emulated and --port both name the camera's port"},
  };
}

// Where the port is an unserved pty or a missing device, in text and in JSON; the four run side
// by side, since each line starts the program.
struct UsageWhere {
  bool unserved;
  bool json;
};

class CliEndToEndBadUsage : public ::testing::TestWithParam<UsageWhere> {};

// With no camera attached, every bad command line is refused with status 2 and its own message
// before the program opens the port.
TEST_P(CliEndToEndBadUsage, EachLineIsRefusedBeforeThePortIsOpened) {
  UnservedPort port;
  ASSERT_FALSE(port.Path().empty()) << "no pseudo-terminal";
  const std::string where = GetParam().unserved ? port.Path() : "/nonexistent/tty";
  const bool json = GetParam().json;
  for (const UsageRow& row : BadUsageRows()) {
    std::vector<std::string> args = {"--port", where};
    if (json) args.push_back("--json");
    args.insert(args.end(), row.args.begin(), row.args.end());
    std::string joined;
    for (const std::string& a : args) joined += a + " ";
    const RunResult r = RunKavlo(args);
    EXPECT_EQ(r.status, 2) << joined << "\nstderr: " << r.err;
    EXPECT_NE(r.err.find("kavlo: " + row.message), std::string::npos)
        << joined << "\nstderr: " << r.err;
    EXPECT_EQ(r.err.find("connecting to the camera"), std::string::npos) << joined << r.err;
    EXPECT_EQ(r.out.find("RESULT_NO_CAMERA"), std::string::npos) << joined << r.out;
    EXPECT_EQ(port.Touched(), "") << joined;
  }
}

INSTANTIATE_TEST_SUITE_P(Ports, CliEndToEndBadUsage,
                         ::testing::Values(UsageWhere{true, false}, UsageWhere{true, true},
                                           UsageWhere{false, false}, UsageWhere{false, true}),
                         [](const ::testing::TestParamInfo<UsageWhere>& info) {
                           return std::string(info.param.unserved ? "UnservedPty"
                                                                  : "MissingDevice") +
                                  (info.param.json ? "Json" : "Text");
                         });

// Lines that name the port themselves, local files and destinations that cannot be used, all
// refused before the program opens the port; a good line goes on to connect and fails with
// status 1.
TEST(CliEndToEndUsage, BadUsageIsRefusedBeforeThePortIsOpened) {
  struct Row {
    std::vector<std::string> args;
    std::string message;  // part of the message on stderr
  };
  UnservedPort port;
  ASSERT_FALSE(port.Path().empty()) << "no pseudo-terminal";

  // Lines that name the port themselves: an empty --port (which would search every port), and
  // ports named twice over.
  const std::vector<Row> ports = {
      {{"--port", "", "status"}, "--port: give the camera's port, as in /dev/ttyUSB0"},
      {{"status", "--port", ""}, "--port: give the camera's port"},
      {{"--com", "2=" + port.Path(), "--com", "2=/nonexistent/tty", "status"},
       "--com: COM2 is bound twice (to " + port.Path() + " and to /nonexistent/tty): give one"},
      {{"--emulated", "--com", "1=" + port.Path(), "status"},
       "--emulated names the one port to use, --com the ports to search: give one of them"},
      {{"--port", port.Path(), "--port", "/nonexistent/tty", "status"}, "--port"},
      {{"register", "--registry", ""}, "register --registry: give the REGEDIT4 file's name"},
      {{"emulate", "--state", ""}, "emulate --state: the value is empty"},
      {{"emulate", "--log", ""}, "emulate --log: the value is empty"},
  };
  for (const Row& row : ports) {
    std::string joined;
    for (const std::string& a : row.args) joined += a + " ";
    const RunResult r = RunKavlo(row.args);
    EXPECT_EQ(r.status, 2) << joined << "\nstderr: " << r.err;
    EXPECT_NE(r.err.find("kavlo: " + row.message), std::string::npos) << joined << r.err;
    EXPECT_EQ(port.Touched(), "") << joined;
  }

  // A local file that cannot be read is a local failure (status 1), still found before the
  // port is opened.
  const RunResult missingLocal =
      RunKavlo({"--port", port.Path(), "put", "/nonexistent/local", "1:DCIM/X.JPG"});
  EXPECT_EQ(missingLocal.status, 1) << missingLocal.err;
  EXPECT_NE(missingLocal.err.find("/nonexistent/local"), std::string::npos) << missingLocal.err;
  EXPECT_EQ(missingLocal.err.find("connecting to the camera"), std::string::npos);
  EXPECT_EQ(port.Touched(), "");

  // So is a download destination that cannot take the file, named as the user gave it.
  ScratchFolder dir;
  std::ofstream(dir / "taken.jpg") << "mine";
  ASSERT_EQ(symlink((dir / "taken.jpg").c_str(), (dir / "link.jpg").c_str()), 0);
  const std::string longName = std::string(300, 'n') + ".jpg";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } destinations[] = {
      {{"get", "1:DCIM/PIC00001.JPG", "-o", dir.path(), "--overwrite"},
       dir.path() + " is a folder"},
      {{"get", "1:DCIM/PIC00001.JPG", "-o", dir / "link.jpg", "--overwrite"},
       dir / "link.jpg is a symbolic link (to " + dir / "taken.jpg)"},
      {{"get", "1:DCIM/PIC00001.JPG", "-o", dir / longName},
       dir / longName + ": the name is 304 bytes long, more than the file system takes"},
      {{"pram-read", "0", "4", "-o", dir / "taken.jpg"}, dir / "taken.jpg exists already"},
      {{"demo", "-o", dir / "taken.jpg"}, dir / "taken.jpg is not a folder"},
      {{"get", "1:DCIM/PIC00001.JPG", "-o", "/nonexistent/out.jpg"}, "/nonexistent does not exist"},
      {{"get", "1:DCIM/PIC00001.JPG", "-o", dir / "taken.jpg"}, dir / "taken.jpg exists already"},
      {{"get", "1:DCIM/PIC00001.JPG", "-o", dir.path()}, dir.path() + " is a folder"},
      {{"get", "1:DCIM/PIC00001.JPG", "-o", dir / "taken.jpg/x"},
       dir / "taken.jpg is not a folder"},
      {{"get-all", "-o", "/nonexistent/deep"}, "cannot make /nonexistent/deep: /nonexistent does"},
      {{"get-all", "-o", dir / "taken.jpg"}, dir / "taken.jpg is not a folder"},
  };
  for (const auto& d : destinations) {
    std::vector<std::string> args = {"--port", port.Path()};
    args.insert(args.end(), d.args.begin(), d.args.end());
    const RunResult r = RunKavlo(args);
    EXPECT_EQ(r.status, 1) << d.message << ": " << r.err;
    EXPECT_NE(r.err.find("kavlo: " + d.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".part-"), std::string::npos) << r.err;
    EXPECT_EQ(port.Touched(), "") << d.message;
  }
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"link.jpg", "taken.jpg"}));

  // A good command line goes on to connect: no camera answers, and this time the port was opened.
  for (const std::string& where : {std::string("/nonexistent/tty"), port.Path()}) {
    const RunResult good =
        RunKavlo({"--port", where, "--json", "get", "1:DCIM/PIC00001.JPG", "-o", dir / "out.jpg"});
    EXPECT_EQ(good.status, 1) << where << ": " << good.err;
    const json answer = json::parse(good.out, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << good.out;
    EXPECT_EQ(answer.value("name", ""), "RESULT_NO_CAMERA") << good.out;
    EXPECT_NE(good.err.find("connecting to the camera on " + where), std::string::npos) << good.err;
  }
  EXPECT_NE(port.Touched(), "");
}

// A port that cannot be opened is named with the reason, besides the control's RESULT_NO_CAMERA;
// the JSON answer lists the port tried with what the system said.
TEST(CliEndToEndPorts, APortThatWillNotOpenIsNamedWithTheReason) {
  struct Row {
    std::string path;
    std::string says;    // on stderr and in the JSON message
    std::string status;  // ports[0].status
    int systemError;
  };
  const std::vector<Row> rows = {
      {"/nonexistent/tty", "cannot open /nonexistent/tty: no such device", "absent", ENOENT},
      {"/dev/null", "cannot open /dev/null: not a serial device", "not-serial-device", ENOTTY},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const RunResult text = RunKavlo({"--port", row.path, "detect"});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.err.find("connecting to the camera on " + row.path + " failed: " + row.says +
                            " (RESULT_NO_CAMERA, -100002)"),
              std::string::npos)
        << text.err;
    const RunResult run = RunKavlo({"--port", row.path, "--json", "detect"});
    const json answer = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << run.out;
    EXPECT_EQ(answer.value("name", ""), "RESULT_NO_CAMERA");
    EXPECT_NE(answer.value("message", "").find(row.says), std::string::npos) << run.out;
    ASSERT_EQ(answer["ports"].size(), 1u) << run.out;
    const json& port = answer["ports"][0];
    EXPECT_EQ(port["port"], 1);
    EXPECT_EQ(port["device"], row.path);
    EXPECT_EQ(port["status"], row.status);
    EXPECT_EQ(port["systemError"], row.systemError);
    EXPECT_EQ(port["systemMessage"], std::strerror(row.systemError));
    EXPECT_EQ(port["group"], nullptr);
    EXPECT_EQ(port["cameraAnswered"], false);
  }

  EmulatorProcess camera({"--no-pacing"});
  ASSERT_FALSE(camera.Path().empty());
  // Another program holds the port the way kavlo does: an exclusive advisory lock.
  const int held = ::open(camera.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const RunResult busy = RunKavlo({"--port", camera.Path(), "--json", "detect"});
  EXPECT_EQ(busy.status, 1);
  const std::string inUse = "cannot open " + camera.Path() + ": in use by another program";
  EXPECT_NE(busy.err.find(inUse), std::string::npos) << busy.err;
  const json answer = json::parse(busy.out, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << busy.out;
  EXPECT_EQ(answer.value("name", ""), "RESULT_NO_CAMERA");
  EXPECT_NE(answer.value("message", "").find(inUse), std::string::npos);
  EXPECT_EQ(answer["ports"][0]["status"], "in-use");
  ::close(held);
  // Once it is free the camera answers there, and a port that opens but has no camera is not
  // blamed on the port.
  const json found = RunJson(camera, {"detect"}, 0);
  EXPECT_EQ(found.value("actualPort", 0), 1);
  EXPECT_EQ(found.value("device", ""), camera.Path());
  UnservedPort silent;
  ASSERT_FALSE(silent.Path().empty());
  const RunResult none = RunKavlo({"--port", silent.Path(), "--json", "detect"});
  const json noCamera = json::parse(none.out, nullptr, false);
  ASSERT_TRUE(noCamera.is_object()) << none.out;
  EXPECT_EQ(noCamera.value("message", ""),
            "connecting to the camera on " + silent.Path() +
                " failed: no camera was found on the port or ports tried");
  EXPECT_EQ(noCamera["ports"][0]["status"], "opened");
  EXPECT_EQ(noCamera["ports"][0]["cameraAnswered"], false);
}

// A device the user may not open: the message names the group that owns it. As root the program
// runs as "nobody"; otherwise the device's mode keeps its owner out.
TEST(CliEndToEndPorts, PermissionDeniedNamesTheDevicesGroup) {
  UnservedPort port;
  ASSERT_FALSE(port.Path().empty());
  struct stat st {};
  ASSERT_EQ(::stat(port.Path().c_str(), &st), 0);
  const group* owner = getgrgid(st.st_gid);
  const std::string groupName = owner ? owner->gr_name : std::to_string(st.st_gid);
  ChildSetup setup;
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || nobody->pw_uid == 0) GTEST_SKIP() << "no unprivileged user nobody";
    setup.user = nobody->pw_uid;
    setup.group = nobody->pw_gid;
    ASSERT_EQ(::chmod(port.Path().c_str(), 0600), 0);
  } else {
    ASSERT_EQ(::chmod(port.Path().c_str(), 0), 0);
  }
  Child kavlo({"--port", port.Path(), "--json", "detect"}, setup);
  const RunResult run = kavlo.Finish(30000);
  ASSERT_NE(run.status, 126) << "could not become an unprivileged user";
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string says = "cannot open " + port.Path() +
                           ": permission denied (the device belongs to the group \"" + groupName +
                           "\")";
  EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
  const json answer = json::parse(run.out, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << run.out;
  EXPECT_EQ(answer["ports"][0]["status"], "permission-denied");
  EXPECT_EQ(answer["ports"][0]["systemError"], EACCES);
  EXPECT_EQ(answer["ports"][0]["group"], groupName);
  EXPECT_EQ(port.Touched(), "");
}

// The demo's lines for a person all go to stdout, each download named once and in order.
TEST(CliEndToEndDemo, LinesForAPersonComeInOrderOnStdout) {
  ScratchFolder dir;
  const RunResult demo = RunKavlo({"--emulated", "demo", "-o", dir / "demo"});
  EXPECT_EQ(demo.status, 0) << demo.err;
  EXPECT_EQ(demo.err, "");
  const size_t listing = demo.out.find("Listing the camera's files...");
  const size_t download = demo.out.find("downloading 1:DCIM/PIC00001.JPG -> ");
  const size_t done = demo.out.find("Done: 9 files in ");
  ASSERT_NE(listing, std::string::npos) << demo.out;
  ASSERT_NE(download, std::string::npos) << demo.out;
  ASSERT_NE(done, std::string::npos) << demo.out;
  EXPECT_LT(listing, download);
  EXPECT_LT(download, done);
  // Each folder of the listing once, though the whole-camera listing names it twice.
  const std::string folder = "\n  1:DCIM/\n";
  const size_t first = demo.out.find(folder);
  ASSERT_NE(first, std::string::npos) << demo.out;
  EXPECT_EQ(demo.out.find(folder, first + 1), std::string::npos) << demo.out;
  EXPECT_EQ(demo.out.find("downloading 1:DCIM/PIC00001.JPG -> ", download + 1), std::string::npos)
      << demo.out;
  EXPECT_TRUE(Exists(dir / "demo/drive1/DCIM/PIC00001.JPG.thumb.bmp"));
}

TEST(CliEndToEndEmulator, LogsWireEventsAndStopsOnSigterm) {
  ScratchFolder dir;
  RunResult stopped;
  {
    EmulatorProcess camera({"--no-pacing", "--log", dir / "wire.log"});
    ASSERT_FALSE(camera.Path().empty());
    EXPECT_EQ(RunKavlo({"--port", camera.Path(), "status"}).status, 0);
    stopped = camera.Stop();
  }
  EXPECT_EQ(stopped.status, 0);
  std::ifstream log(dir / "wire.log");
  std::string line;
  std::vector<std::string> events;
  while (std::getline(log, line)) {
    const json entry = json::parse(line, nullptr, false);
    ASSERT_TRUE(entry.is_object()) << line;
    ASSERT_TRUE(entry.contains("ms"));
    events.push_back(entry.value("event", ""));
  }
  // The host's purge woke the camera, bytes went both ways, and the host's close was seen.
  for (const char* expected : {"purge", "wake", "host", "camera", "camera-rate", "close"})
    EXPECT_NE(std::find(events.begin(), events.end(), expected), events.end()) << expected;
}

TEST(CliEndToEndEmulator, FaultsAndStateFilesAreChecked) {
  const RunResult badFault = RunKavlo({"emulate", "--fault", "no-such-fault"});
  EXPECT_EQ(badFault.status, 2);
  EXPECT_NE(badFault.err.find("no-such-fault"), std::string::npos);
  const RunResult badState = RunKavlo({"emulate", "--state", "/nonexistent/state.json"});
  EXPECT_EQ(badState.status, 2);

  // A camera that answers every command busy: the exchange gives up and the member fails.
  EmulatorProcess busy({"--no-pacing", "--fault", "busy=-1"});
  ASSERT_FALSE(busy.Path().empty());
  const json answer = RunJson(busy, {"status"}, 1);
  EXPECT_EQ(answer.value("result", 0), -101012);
}

TEST(CliEndToEndRegistry, RegisterAndUnregisterEditTheRegeditFile) {
  ScratchFolder dir;
  const std::string file = dir / "kavlo.reg";
  EXPECT_EQ(RunKavlo({"register", "--registry", file}).status, 0);
  const std::vector<uint8_t> text = ReadAll(file);
  const std::string registered(text.begin(), text.end());
  EXPECT_EQ(registered.rfind("REGEDIT4", 0), 0u);
  EXPECT_NE(registered.find("InprocServer32"), std::string::npos);
  EXPECT_EQ(RunKavlo({"unregister", "--registry", file}).status, 0);
  const std::vector<uint8_t> after = ReadAll(file);
  EXPECT_EQ(std::string(after.begin(), after.end()).find("InprocServer32"), std::string::npos);
}

}  // namespace
}  // namespace kavlo::cli_e2e
