// Safe by default, end to end: the built program against `kavlo emulate` over a pseudo-terminal,
// with the camera's wire log read back. rm of a folder that holds something, put onto a file
// that is there, --dry-run, a stop (SIGTERM, SIGHUP) in the middle of a transfer, downloads
// onto FIFOs, devices and links, and the emulator's log that must not wipe a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cli_e2e_process.h"
#include "cli_wire_log.h"

namespace kavlo::cli_e2e {
namespace {

using nlohmann::json;

constexpr uint16_t kFolderItems = 0x4A;
constexpr uint16_t kRead = 0x42;
constexpr uint16_t kEraseFile = 0x43;
constexpr uint16_t kRemoveFolder = 0x52;
constexpr uint16_t kWrite = 0x47;
// Every command that changes what the camera holds.
const std::vector<uint16_t> kChanging = {0x43, 0x45, 0x46, 0x47, 0x49, 0x50, 0x52};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A camera with a folder that holds a file and a folder with a file, served with its wire log
// (without pacing, or paced for the tests that stop a transfer on its way), and a scratch folder.
class CliSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kavlo-safe-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    std::vector<uint8_t> big(60000);
    std::mt19937 random(3);
    for (uint8_t& b : big) b = uint8_t(random());
    std::ofstream(Path("big.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(big.data()), std::streamsize(big.size()));
    WriteText(Path("state.json"), R"({
      "folders": [{"drive": 1, "path": "DCIM/"}, {"drive": 1, "path": "DCIM/SUB/"},
                  {"drive": 1, "path": "EMPTY/"}],
      "files": [
        {"drive": 1, "folder": "DCIM/", "name": "A.JPG", "content": "ff d8 41 ff d9"},
        {"drive": 1, "folder": "DCIM/SUB/", "name": "B.JPG", "content": "ff d8 42 ff d9"},
        {"drive": 1, "folder": "DCIM/", "name": "BIG.BIN", "content": {"file": "big.bin"}}]})");
  }
  void TearDown() override {
    camera_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  void Serve(bool paced = false) {
    std::vector<std::string> options = {"--state", Path("state.json"), "--log", Path("wire.log")};
    if (!paced) options.push_back("--no-pacing");
    camera_ = std::make_unique<EmulatorProcess>(options);
    ASSERT_FALSE(camera_->Path().empty()) << "kavlo emulate gave no path";
  }

  // The command codes the camera received since the wire log held `logged` bytes.
  std::vector<uint16_t> SentSince(uintmax_t logged) {
    return CommandCodes(HostBytesInLog(Path("wire.log"), logged));
  }
  // Runs kavlo --port <camera> ARGS; `commands` receives the command codes it sent after
  // connecting (none when it did not connect).
  RunResult Run(std::vector<std::string> args, std::vector<uint16_t>* commands = nullptr) {
    const auto logged = std::filesystem::file_size(Path("wire.log"));
    args.insert(args.begin(), {"--port", camera_->Path()});
    RunResult r = RunKavlo(args);
    if (commands) {
      *commands = SentSince(logged);
      if (!commands->empty()) *commands = AfterConnecting(*commands);
    }
    return r;
  }
  json RunJson(std::vector<std::string> args, int status,
               std::vector<uint16_t>* commands = nullptr) {
    args.insert(args.begin(), "--json");
    const RunResult r = Run(args, commands);
    EXPECT_EQ(r.status, status) << r.err;
    const json answer = json::parse(r.out, nullptr, false);
    EXPECT_TRUE(answer.is_object()) << r.out;
    return answer;
  }
  // The paths the camera lists in `folder`.
  std::vector<std::string> Listed(const std::string& folder) {
    const json listing = RunJson({"ls", folder}, 0);
    std::vector<std::string> paths;
    for (const json& entry : listing["entries"]) paths.push_back(entry["path"]);
    return paths;
  }
  // The content of a camera file, fetched to a scratch file.
  std::string CameraContent(const std::string& path) {
    const std::string out = Path("fetched");
    std::filesystem::remove(out);
    EXPECT_EQ(Run({"get", path, "-o", out}).status, 0);
    return ReadText(out);
  }

  std::string dir_;
  std::unique_ptr<EmulatorProcess> camera_;
};

TEST_F(CliSafety, RmOfAFolderThatHoldsSomethingIsRefusedUnlessRecursive) {
  Serve();
  std::vector<uint16_t> commands;
  const RunResult refused = Run({"rm", "1:DCIM/"}, &commands);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("kavlo: 1:DCIM/ is not empty: it holds 2 files and 1 folder (give "
                             "--recursive to erase them with it)"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(commands, std::vector<uint16_t>{kFolderItems});  // one listing, no erase
  EXPECT_EQ(Listed("1:DCIM/").size(), 3u);

  // An empty folder goes with rm alone.
  EXPECT_EQ(RunJson({"rm", "1:EMPTY/"}, 0, &commands)["erased"], json::array({"1:EMPTY/"}));
  EXPECT_EQ(commands, (std::vector<uint16_t>{kFolderItems, kRemoveFolder}));

  // --recursive erases the folder's files, then its folders with what they hold, then itself.
  const json erased = RunJson({"rm", "--recursive", "1:DCIM/"}, 0, &commands);
  EXPECT_EQ(erased["erased"], json::array({"1:DCIM/A.JPG", "1:DCIM/BIG.BIN", "1:DCIM/SUB/B.JPG",
                                           "1:DCIM/SUB/", "1:DCIM/"}));
  EXPECT_EQ(erased["files"], 3);
  EXPECT_EQ(erased["folders"], 2);
  EXPECT_EQ(commands, (std::vector<uint16_t>{kFolderItems, kFolderItems, kEraseFile, kEraseFile,
                                             kEraseFile, kRemoveFolder, kRemoveFolder}));
  EXPECT_TRUE(Listed("1:").empty());
}

TEST_F(CliSafety, PutOntoAFileThatIsThereIsRefusedUnlessOverwrite) {
  Serve();
  WriteText(Path("new.jpg"), "new content");
  std::vector<uint16_t> commands;
  const json refused = RunJson({"put", Path("new.jpg"), "1:DCIM/a.jpg"}, 1, &commands);
  EXPECT_EQ(refused["name"], "FILE_EXISTS");  // the camera's names match in either case
  EXPECT_EQ(commands, std::vector<uint16_t>{kFolderItems});
  EXPECT_EQ(CameraContent("1:DCIM/A.JPG"), "\xff\xd8\x41\xff\xd9");

  RunJson({"put", Path("new.jpg"), "1:DCIM/A.JPG", "--overwrite"}, 0, &commands);
  EXPECT_EQ(commands, std::vector<uint16_t>{kWrite});  // replacing asks nothing first
  EXPECT_EQ(CameraContent("1:DCIM/A.JPG"), "new content");
  // A new name needs no --overwrite.
  RunJson({"put", Path("new.jpg"), "1:DCIM/NEW.JPG"}, 0, &commands);
  EXPECT_EQ(commands, (std::vector<uint16_t>{kFolderItems, kWrite}));
}

TEST_F(CliSafety, DryRunSendsNothingThatChangesTheCamera) {
  Serve();
  WriteText(Path("new.jpg"), "new content");
  const struct {
    std::vector<std::string> args;
    std::string says;  // on stdout
  } rows[] = {
      {{"rm", "--dry-run", "--recursive", "1:DCIM/"},
       "would erase 1:DCIM/SUB/B.JPG\nwould erase 1:DCIM/SUB/\nwould erase 1:DCIM/ with 3 files "
       "and 1 folder in it (nothing was erased)"},
      {{"rm", "--dry-run", "1:DCIM/A.JPG"}, "would erase 1:DCIM/A.JPG (nothing was erased)"},
      {{"put", "--dry-run", "--overwrite", Path("new.jpg"), "1:DCIM/A.JPG"},
       "would upload " + Path("new.jpg") +
           " (11 bytes) to 1:DCIM/A.JPG, replacing the file there "
           "(nothing was sent)"},
      {{"put", "--dry-run", Path("new.jpg"), "1:DCIM/NEW.JPG"}, "(11 bytes) to 1:DCIM/NEW.JPG ("},
      {{"get-all", "--dry-run", "-o", Path("all")},
       "would download 1:DCIM/SUB/B.JPG -> " + Path("all") + "/drive1/DCIM/SUB/B.JPG (5 bytes)\n"},
      {{"get-all", "--dry-run", "-o", Path("all")},
       "dry run: 3 files would be downloaded (60.0 kB), 0 skipped, 0 would fail; nothing was "
       "downloaded"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.front());
    std::vector<uint16_t> commands;
    const RunResult r = Run(row.args, &commands);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(row.says), std::string::npos) << r.out;
    for (uint16_t code : commands) {
      EXPECT_EQ(std::count(kChanging.begin(), kChanging.end(), code), 0) << code;
      EXPECT_NE(code, kRead);  // a rehearsal downloads nothing either
    }
  }
  EXPECT_FALSE(Exists(Path("all")));
  EXPECT_EQ(Listed("1:DCIM/").size(), 3u);
  EXPECT_EQ(CameraContent("1:DCIM/A.JPG"), "\xff\xd8\x41\xff\xd9");

  // The JSON answer of a rehearsal says so, and what would happen.
  const json plan = RunJson({"get-all", "--dry-run", "-o", Path("all")}, 0);
  EXPECT_EQ(plan["dryRun"], true);
  EXPECT_EQ(plan["summary"]["wouldDownload"], 3);
  EXPECT_EQ(plan["summary"]["downloaded"], 0);
  for (const json& f : plan["files"]) EXPECT_EQ(f["wouldDownload"], true) << f.dump();
  const json rm = RunJson({"rm", "--dry-run", "-r", "1:DCIM/SUB/"}, 0);
  EXPECT_EQ(rm["wouldErase"], json::array({"1:DCIM/SUB/B.JPG", "1:DCIM/SUB/"}));
  EXPECT_EQ(rm["erased"], json::array());
}

// SIGTERM in the middle of an upload cancels it as Ctrl-C does: the part sent is erased from the
// camera, and the program ends with 143.
TEST_F(CliSafety, SigtermMidUploadLeavesNoFileOnTheCamera) {
  Serve(true);  // paced: 60 kB take seconds
  ChildSetup onTerminal;
  onTerminal.stderrIsTerminal = true;  // the progress display shows how far the upload is
  Child kavlo({"--port", camera_->Path(), "put", Path("big.bin"), "1:DCIM/UP.BIN"}, onTerminal);
  ASSERT_TRUE(kavlo.Pump(20000, [&kavlo] { return BytesShownDone(kavlo.Err()) > 0; }))
      << kavlo.Err();
  ASSERT_LT(BytesShownDone(kavlo.Err()), 60000.0);
  kill(kavlo.Pid(), SIGTERM);
  const RunResult r = kavlo.Finish(20000);
  EXPECT_EQ(r.status, 143) << r.err;
  EXPECT_NE(r.err.find("RESULT_CANCELLED"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing of it is left on the camera"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("kavlo: stopped by SIGTERM"), std::string::npos) << r.err;
  const std::vector<std::string> listed = Listed("1:DCIM/");
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "1:DCIM/UP.BIN"), 0);
}

// SIGHUP (the terminal closed) in the middle of a download cancels it: no file, no temporary
// file, and the program ends with 129.
TEST_F(CliSafety, SighupMidDownloadLeavesNoLocalFile) {
  Serve(true);
  std::filesystem::create_directory(Path("out"));
  const auto logged = std::filesystem::file_size(Path("wire.log"));
  Child kavlo(
      {"--port", camera_->Path(), "--json", "get", "1:DCIM/BIG.BIN", "-o", Path("out/big.bin")});
  // The second read request goes out once the first part has come in: the download is under
  // way, its progress window open.
  const auto reads = [&] {
    const std::vector<uint16_t> sent = SentSince(logged);
    return std::count(sent.begin(), sent.end(), kRead) >= 2;
  };
  ASSERT_TRUE(kavlo.Pump(20000, reads)) << kavlo.Err();
  kill(kavlo.Pid(), SIGHUP);
  const RunResult r = kavlo.Finish(20000);
  EXPECT_EQ(r.status, 129) << r.err;
  EXPECT_NE(r.err.find("kavlo: stopped: the terminal closed (SIGHUP)"), std::string::npos) << r.err;
  const json answer = json::parse(r.out, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << r.out;
  EXPECT_EQ(answer["name"], "RESULT_CANCELLED");
  EXPECT_EQ(answer["stoppedBy"], "SIGHUP");
  EXPECT_TRUE(FolderNames(Path("out")).empty());
}

// -o naming a FIFO or a device writes into it in place; a symbolic link is refused before
// connecting; none of them is ever replaced by a regular file.
TEST_F(CliSafety, DownloadsOntoSpecialFilesKeepWhatTheyAre) {
  Serve();
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  for (const bool overwrite : {false, true}) {
    std::string got;
    std::thread reader([this, &got] { got = ReadText(Path("fifo")); });
    std::vector<std::string> args = {"get", "1:DCIM/BIG.BIN", "-o", Path("fifo")};
    if (overwrite) args.push_back("--overwrite");
    const RunResult r = Run(args);
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, ReadText(Path("big.bin")));
    struct stat st {};
    ASSERT_EQ(lstat(Path("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }

  // A private copy of /dev/null (never the machine's own), as root only.
  if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    EXPECT_EQ(Run({"get", "1:DCIM/A.JPG", "-o", Path("null"), "--overwrite"}).status, 0);
    struct stat st {};
    ASSERT_EQ(lstat(Path("null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
  }

  WriteText(Path("target.jpg"), "precious");
  ASSERT_EQ(symlink(Path("target.jpg").c_str(), Path("link.jpg").c_str()), 0);
  std::vector<uint16_t> commands = {1};
  const RunResult link =
      Run({"get", "1:DCIM/A.JPG", "-o", Path("link.jpg"), "--overwrite"}, &commands);
  EXPECT_EQ(link.status, 1);
  EXPECT_TRUE(commands.empty());  // refused before connecting
  EXPECT_NE(link.err.find(Path("link.jpg") + " is a symbolic link (to " + Path("target.jpg") + ")"),
            std::string::npos)
      << link.err;
  struct stat st {};
  ASSERT_EQ(lstat(Path("link.jpg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadText(Path("target.jpg")), "precious");
}

// Outside a transfer a signal ends the program at once, with its exit status and a message: here
// while it waits for a camera on a line nobody serves.
TEST(CliSafetySignals, OutsideATransferASignalEndsTheProgramAtOnce) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  char line[128] = {};
  ASSERT_EQ(ptsname_r(master, line, sizeof line), 0);
  termios initial{};
  ASSERT_EQ(tcgetattr(master, &initial), 0);
  ASSERT_NE(cfgetospeed(&initial), B9600);
  for (const auto& [signal, status, says] :
       {std::tuple{SIGTERM, 143, "kavlo: stopped by SIGTERM"},
        std::tuple{SIGHUP, 129, "kavlo: stopped: the terminal closed (SIGHUP)"},
        std::tuple{SIGINT, 130, "kavlo: interrupted (Ctrl-C)"}}) {
    ASSERT_EQ(tcsetattr(master, TCSANOW, &initial), 0);  // as before the program set it up
    Child kavlo({"--port", line, "status"});
    // The program is waiting for the camera's first answer once it has set the line up.
    ASSERT_TRUE(kavlo.Pump(10000, [master] {
      termios now{};
      return tcgetattr(master, &now) == 0 && cfgetospeed(&now) == B9600 &&
             (now.c_lflag & ICANON) == 0;
    }));
    const uint64_t sent = MonotonicMs();
    kill(kavlo.Pid(), signal);
    const RunResult r = kavlo.Finish(10000);
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_LT(MonotonicMs() - sent, 1000u);  // not after the connect's own time-outs
  }
  close(master);
}

TEST(CliSafetyEmulator, TheLogNeverWipesAFileUnasked) {
  char name[] = "/tmp/kavlo-safe-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string dir = name;
  const std::string state = dir + "/state.json";
  const std::string text =
      R"({"files": [{"drive": 1, "folder": "", "name": "A.TXT", "content": "41"}]})";
  WriteText(state, text);
  WriteText(dir + "/old.log", "kept");

  RunResult r = RunKavlo({"emulate", "--state", state, "--log", state, "--overwrite"}, 10000);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--log and --state name the same file"), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(state), text);
  r = RunKavlo({"emulate", "--log", dir + "/old.log"}, 10000);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("old.log exists already (give --overwrite to replace it)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadText(dir + "/old.log"), "kept");
  {
    EmulatorProcess camera({"--no-pacing", "--log", dir + "/old.log", "--overwrite"});
    ASSERT_FALSE(camera.Path().empty());
    EXPECT_EQ(RunKavlo({"--port", camera.Path(), "status"}).status, 0);
  }
  EXPECT_NE(ReadText(dir + "/old.log").find("\"event\""), std::string::npos);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace kavlo::cli_e2e
