// What an interrupted transfer leaves, end to end: each of get, get-all, put and the thumbnail and
// screennail downloads, run by the built program against a paced `kavlo emulate` on a
// pseudo-terminal, is hit in the middle of its transfer by one event: a signal to the program
// (SIGINT, SIGTERM, SIGHUP, SIGKILL) or to the camera (SIGKILL, SIGSTOP for 5 s then SIGCONT,
// SIGTERM, its normal way to stop). Afterwards no partial file has a final name locally, nothing
// partial stays on the camera unless the protocol cannot erase it (then the program's journal
// names it on the next run and `kavlo cleanup` removes it), the program gave up within the line's
// time-outs, and its exit status tells a whole result from a failure. Each cell prints its row of
// the table: event, command, exit status, local files, camera files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli_e2e_process.h"
#include "cli_wire_log.h"

namespace kavlo::cli_e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uint16_t kRead = 0x42;
constexpr uint16_t kWrite = 0x47;

enum class Command { kGet, kGetAll, kPut, kThumbnail, kScreennail };
enum class Event {
  kCliInt,
  kCliTerm,
  kCliHup,
  kCliKill,
  kCameraKill,
  kCameraStop,
  kCameraExit,
};

const char* CommandName(Command c) {
  switch (c) {
    case Command::kGet:
      return "get";
    case Command::kGetAll:
      return "get-all";
    case Command::kPut:
      return "put";
    case Command::kThumbnail:
      return "get --type thum";
    case Command::kScreennail:
      return "get --type rscn";
  }
  return "?";
}

const char* EventName(Event e) {
  switch (e) {
    case Event::kCliInt:
      return "SIGINT to kavlo";
    case Event::kCliTerm:
      return "SIGTERM to kavlo";
    case Event::kCliHup:
      return "SIGHUP to kavlo";
    case Event::kCliKill:
      return "SIGKILL to kavlo";
    case Event::kCameraKill:
      return "SIGKILL to camera";
    case Event::kCameraStop:
      return "SIGSTOP 5 s to camera";
    case Event::kCameraExit:
      return "SIGTERM to camera";
  }
  return "?";
}

bool OnProgram(Event e) {
  return e == Event::kCliInt || e == Event::kCliTerm || e == Event::kCliHup || e == Event::kCliKill;
}

int ProgramSignal(Event e) {
  switch (e) {
    case Event::kCliInt:
      return SIGINT;
    case Event::kCliTerm:
      return SIGTERM;
    case Event::kCliHup:
      return SIGHUP;
    default:
      return SIGKILL;
  }
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::mt19937 random(seed);
  for (char& b : bytes) b = char(random());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every file under `folder`, by its path relative to it, with its content.
std::map<std::string, std::string> Tree(const std::string& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), folder).string()] = ReadText(entry.path().string());
  return files;
}

bool Hidden(const std::string& relative) {
  return fs::path(relative).filename().string().front() == '.';
}

struct Cell {
  Event event;
  Command command;
};

void PrintTo(const Cell& cell, std::ostream* out) {
  *out << EventName(cell.event) << " x " << CommandName(cell.command);
}

std::string CellName(const ::testing::TestParamInfo<Cell>& info) {
  static const char* const kEvents[] = {"KavloSigint",  "KavloSigterm",  "KavloSighup",
                                        "KavloSigkill", "CameraSigkill", "CameraSigstop",
                                        "CameraExit"};
  static const char* const kCommands[] = {"Get", "GetAll", "Put", "Thumbnail", "Screennail"};
  return std::string(kEvents[int(info.param.event)]) + "_" + kCommands[int(info.param.command)];
}

// One camera with a 60 kB file (its thumbnail and a 20 kB screennail) and a small picture, a
// 60 kB file to upload, an output folder and the program's own state folder.
class InterruptionMatrix : public ::testing::TestWithParam<Cell> {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kavlo-matrix-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    WriteBytes(Path("big.bin"), 60000, 5);
    WriteBytes(Path("up.bin"), 60000, 7);
    WriteBytes(Path("screennail.jpg"), 20000, 9);
    std::string thumbnail;
    std::mt19937 random(11);
    for (int i = 0; i < 80 * 60 * 2; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x ", unsigned(random() & 0xFF));
      thumbnail += hex;
    }
    json state = {
        {"folders", json::array({{{"drive", 1}, {"path", "DCIM/"}}})},
        {"files",
         json::array(
             {{{"drive", 1}, {"folder", "DCIM/"}, {"name", "A.JPG"}, {"content", "ff d8 41 ff d9"}},
              {{"drive", 1},
               {"folder", "DCIM/"},
               {"name", "BIG.BIN"},
               {"content", {{"file", "big.bin"}}},
               {"thumbnail", {{"width", 80}, {"height", 60}, {"hex", thumbnail}}},
               {"screennail", {{"file", "screennail.jpg"}}}}})}};
    std::ofstream(Path("state.json")) << state.dump();
    fs::create_directory(Path("out"));
    fs::create_directory(Path("state"));
  }
  void TearDown() override {
    camera_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  void Serve(bool paced) {
    std::vector<std::string> options = {"--state", Path("state.json"), "--log", Path("wire.log"),
                                        "--overwrite"};
    if (!paced) options.push_back("--no-pacing");
    camera_ = std::make_unique<EmulatorProcess>(options);
    ASSERT_FALSE(camera_->Path().empty()) << "kavlo emulate gave no path";
  }

  ChildSetup Setup() const {
    ChildSetup setup;
    setup.environment = {"XDG_STATE_HOME=" + Path("state")};
    return setup;
  }

  // The command's arguments, writing into `out` (a folder under the scratch folder).
  std::vector<std::string> Arguments(Command c, const std::string& out) const {
    switch (c) {
      case Command::kGet:
        return {"get", "1:DCIM/BIG.BIN", "-o", Path(out + "/big.bin")};
      case Command::kGetAll:
        return {"get-all", "-o", Path(out)};
      case Command::kPut:
        return {"put", Path("up.bin"), "1:DCIM/UP.BIN"};
      case Command::kThumbnail:
        return {"get", "1:DCIM/BIG.BIN", "--type", "thum", "-o", Path(out + "/thumb.bmp")};
      case Command::kScreennail:
        return {"get", "1:DCIM/BIG.BIN", "--type", "rscn", "-o", Path(out + "/scrn.jpg")};
    }
    return {};
  }

  // Runs kavlo against the camera; stdout parsed as JSON when `json` is set.
  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", camera_->Path()});
    return RunKavlo(args, 60000, Setup());
  }

  // Whether the transfer is surely under way: the camera has received the requests that show
  // data moving (a second write or read for the chunked transfers, the one read of a picture).
  bool UnderWay(Command c) {
    const std::vector<uint16_t> sent = CommandCodes(HostBytesInLog(Path("wire.log"), 0));
    const auto count = [&](uint16_t code) { return std::count(sent.begin(), sent.end(), code); };
    switch (c) {
      case Command::kPut:
        return count(kWrite) >= 2;
      case Command::kGet:
        return count(kRead) >= 2;
      case Command::kGetAll:
        return count(kRead) >= 3;  // A.JPG takes one, BIG.BIN four
      case Command::kThumbnail:
      case Command::kScreennail:
        return count(kRead) >= 1;
    }
    return false;
  }

  // What the camera holds under 1:DCIM/UP.BIN: its content, or nullopt when it is not listed.
  std::optional<std::string> Uploaded() {
    const RunResult listing = Run({"--json", "ls", "1:DCIM/"});
    EXPECT_EQ(listing.status, 0) << listing.err;
    const json answer = json::parse(listing.out, nullptr, false);
    bool listed = false;
    for (const json& entry : answer.value("entries", json::array()))
      listed = listed || entry.value("path", "") == "1:DCIM/UP.BIN";
    if (!listed) return std::nullopt;
    std::error_code ignored;
    fs::remove(Path("fetched"), ignored);
    EXPECT_EQ(Run({"get", "1:DCIM/UP.BIN", "-o", Path("fetched")}).status, 0);
    return ReadText(Path("fetched"));
  }

  std::string dir_;
  std::unique_ptr<EmulatorProcess> camera_;
};

TEST_P(InterruptionMatrix, LeavesNothingPartial) {
  const Cell cell = GetParam();
  const bool put = cell.command == Command::kPut;

  // What the command makes when nothing happens, from an unpaced camera: the reference.
  std::map<std::string, std::string> whole;
  if (!put) {
    fs::create_directory(Path("ref"));
    Serve(false);
    const RunResult reference = Run(Arguments(cell.command, "ref"));
    ASSERT_EQ(reference.status, 0) << reference.err;
    whole = Tree(Path("ref"));
    ASSERT_FALSE(whole.empty());
    camera_->Stop();
  }

  Serve(true);  // paced: a 60 kB transfer takes about five seconds
  std::vector<std::string> args = Arguments(cell.command, "out");
  args.insert(args.begin(), {"--port", camera_->Path()});
  Child kavlo(args, Setup());
  ASSERT_TRUE(kavlo.Pump(20000, [&] { return UnderWay(cell.command); })) << kavlo.Err();

  const uint64_t fired = MonotonicMs();
  if (OnProgram(cell.event)) {
    kill(kavlo.Pid(), ProgramSignal(cell.event));
  } else if (cell.event == Event::kCameraKill) {
    camera_->Signal(SIGKILL);
  } else if (cell.event == Event::kCameraExit) {
    camera_->Signal(SIGTERM);
  } else {
    kill(camera_->Pid(), SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(5));  // the length of the stop, not a check
    kill(camera_->Pid(), SIGCONT);
  }
  const RunResult r = kavlo.Finish(60000);
  const uint64_t took = MonotonicMs() - fired;

  // The exit status: the signal's for a signal to the program; 0 (whole) or 1 for the camera.
  if (OnProgram(cell.event)) {
    EXPECT_EQ(r.status, 128 + ProgramSignal(cell.event)) << r.err;
    EXPECT_LT(took, 10000u) << "a stop is carried out after the chunk in flight";
  } else {
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.err;
    // The longest give-up of docs/kavlo.md (27.4 s), after the 5 s of a stop.
    EXPECT_LT(took, 5000u + 27400u + 3000u);
  }

  // Locally: a final name holds a whole file or nothing; the hidden temporary file stays only
  // when the program was killed outright.
  std::string local;
  for (const auto& [name, content] : Tree(Path("out"))) {
    if (Hidden(name)) {
      EXPECT_EQ(cell.event, Event::kCliKill) << "temporary file left: " << name;
      local += (local.empty() ? "" : ", ") + std::string("temporary ") + name;
      continue;
    }
    ASSERT_TRUE(whole.count(name)) << "unexpected " << name;
    EXPECT_EQ(content, whole[name]) << name << " is not whole";
    local += (local.empty() ? "" : ", ") + name + " whole";
  }
  if (r.status == 0) {
    EXPECT_EQ(Tree(Path("out")), whole) << "success without the whole result";
  } else if (!put && cell.command != Command::kGetAll && cell.event != Event::kCliKill) {
    EXPECT_TRUE(Tree(Path("out")).empty()) << "a failed download left a file";
  }

  // On the camera (for put): after a stop the program carried out, nothing; after the program
  // was killed or the line lost, the journal names the upload on the next run, and
  // kavlo cleanup removes what the camera kept.
  std::string camera = "-";
  if (put) {
    const bool cameraGone = cell.event == Event::kCameraKill || cell.event == Event::kCameraExit;
    if (cameraGone) {
      camera_.reset();
      Serve(false);  // the camera again, from its state file
    }
    const std::optional<std::string> before = Uploaded();
    if (r.status == 0) {
      ASSERT_TRUE(before.has_value());
      EXPECT_EQ(*before, ReadText(Path("up.bin")));
      camera = "UP.BIN whole";
    } else {
      const RunResult next = Run({"status"});
      const bool journalled = next.err.find("unfinished upload") != std::string::npos;
      if (OnProgram(cell.event) && cell.event != Event::kCliKill) {
        EXPECT_FALSE(before.has_value()) << "a stopped upload was left on the camera";
        EXPECT_FALSE(journalled) << next.err;
        camera = "none";
      } else if (journalled) {
        EXPECT_NE(next.err.find("kavlo cleanup"), std::string::npos) << next.err;
        const RunResult cleanup = Run({"--json", "cleanup"});
        EXPECT_EQ(cleanup.status, 0) << cleanup.err;
        const json answer = json::parse(cleanup.out, nullptr, false);
        ASSERT_TRUE(answer.is_object()) << cleanup.out;
        ASSERT_EQ(answer["uploads"].size(), 1u) << cleanup.out;
        EXPECT_EQ(answer["uploads"][0]["path"], "1:DCIM/UP.BIN");
        EXPECT_EQ(answer["uploads"][0]["erased"], before.has_value());
        EXPECT_FALSE(Uploaded().has_value()) << "kavlo cleanup left the partial upload";
        EXPECT_EQ(Run({"status"}).err.find("unfinished upload"), std::string::npos);
        camera = before ? "partial UP.BIN (" + std::to_string(before->size()) +
                              " B) named on the next run, erased by kavlo cleanup"
                        : "none (restarted from its state); journal entry cleared by cleanup";
      } else {
        // Only a camera that came back can have had the part erased by the program itself.
        EXPECT_EQ(cell.event, Event::kCameraStop) << "an unfinished upload not journalled";
        EXPECT_FALSE(before.has_value()) << "a partial upload left and not journalled";
        camera = "none";
      }
    }
  }
  std::printf("| %-22s | %-16s | %4d | %-40s | %s | %.1f s\n", EventName(cell.event),
              CommandName(cell.command), r.status, local.empty() ? "none" : local.c_str(),
              camera.c_str(), double(took) / 1000);
}

std::vector<Cell> AllCells() {
  std::vector<Cell> cells;
  for (Event e : {Event::kCliInt, Event::kCliTerm, Event::kCliHup, Event::kCliKill,
                  Event::kCameraKill, Event::kCameraStop, Event::kCameraExit})
    for (Command c : {Command::kGet, Command::kGetAll, Command::kPut, Command::kThumbnail,
                      Command::kScreennail})
      cells.push_back({e, c});
  return cells;
}

INSTANTIATE_TEST_SUITE_P(Cells, InterruptionMatrix, ::testing::ValuesIn(AllCells()), CellName);

}  // namespace
}  // namespace kavlo::cli_e2e
