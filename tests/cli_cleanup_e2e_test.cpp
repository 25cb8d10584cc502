// The journal of uploads under way and kavlo cleanup: the journal's own file (its modes, a
// damaged one), the notice of the next run, and the cleanup of a journal that names a partial
// file, a whole one and one that is gone, against `kavlo emulate` with its wire log.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_e2e_process.h"
#include "cli_wire_log.h"
#include "upload_journal.h"

namespace kavlo::cli_e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uint16_t kEraseFile = 0x43;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/kavlo-journal-XXXXXX";
    if (mkdtemp(name)) dir_ = name;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// The journal as the program keeps it: made private, read back, tolerant of damage.
TEST(UploadJournal, KeepsEntriesPrivatelyAndReadsDamageAsEmpty) {
  Scratch scratch;
  const char* saved = getenv("XDG_STATE_HOME");
  const std::string before = saved ? saved : "";
  setenv("XDG_STATE_HOME", scratch.Path("state").c_str(), 1);
  const std::string journal = scratch.Path("state/kavlo/uploads.json");
  EXPECT_EQ(cli::JournalPath(), journal);
  EXPECT_TRUE(cli::ReadJournal().empty());  // none yet

  std::string error;
  const std::string first =
      cli::JournalUploadStart("1:DCIM/A.JPG", "/dev/ttyUSB0", 1234, false, error);
  const std::string second = cli::JournalUploadStart("1:DCIM/B.JPG", "", 5, true, error);
  ASSERT_FALSE(first.empty()) << error;
  ASSERT_FALSE(second.empty()) << error;
  EXPECT_NE(first, second);
  struct stat st {};
  ASSERT_EQ(stat(journal.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(scratch.Path("state/kavlo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::vector<cli::JournalEntry> entries = cli::ReadJournal();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, "1:DCIM/A.JPG");
  EXPECT_EQ(entries[0].port, "/dev/ttyUSB0");
  EXPECT_EQ(entries[0].size, 1234u);
  EXPECT_GT(entries[0].when, 0);
  EXPECT_FALSE(entries[0].replaces);
  EXPECT_TRUE(entries[1].replaces);

  ASSERT_TRUE(cli::JournalForget({first}, error)) << error;
  entries = cli::ReadJournal();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, second);
  ASSERT_TRUE(cli::JournalForget({second}, error)) << error;
  EXPECT_FALSE(fs::exists(journal));  // an empty journal is no file

  // Damage of every kind reads as an empty journal, and the next upload is noted all the same.
  for (const std::string& damaged :
       {std::string("{not json"), std::string(R"({"uploads": 3})"),
        std::string(R"({"uploads": [{"path": 7}, {"id": "x", "path": "1:A", "size": -1}]})"),
        std::string(2 << 20, ' ')}) {
    std::ofstream(journal, std::ios::binary) << damaged;
    EXPECT_TRUE(cli::ReadJournal().empty()) << damaged.substr(0, 40);
    const std::string id = cli::JournalUploadStart("1:C.JPG", "", 1, false, error);
    ASSERT_FALSE(id.empty()) << error;
    EXPECT_EQ(cli::ReadJournal().size(), 1u);
    ASSERT_TRUE(cli::JournalForget({id}, error));
  }
  // A folder that cannot be made is an error, not a crash.
  setenv("XDG_STATE_HOME", "/dev/null/state", 1);
  EXPECT_TRUE(cli::JournalUploadStart("1:C.JPG", "", 1, false, error).empty());
  EXPECT_NE(error.find("/dev/null/state/kavlo"), std::string::npos) << error;

  if (saved)
    setenv("XDG_STATE_HOME", before.c_str(), 1);
  else
    unsetenv("XDG_STATE_HOME");
}

// A journal naming a partial file, a whole one and one that is gone: the next run says so once,
// --dry-run changes nothing, cleanup erases the partial file alone and empties the journal, and
// with nothing in the journal it does not open the camera.
TEST(CliCleanup, ErasesThePartialFilesTheJournalNames) {
  Scratch scratch;
  std::ofstream(scratch.Path("state.json")) << R"({
    "folders": [{"drive": 1, "path": "DCIM/"}],
    "files": [
      {"drive": 1, "folder": "DCIM/", "name": "PART.BIN", "content": "01 02 03"},
      {"drive": 1, "folder": "DCIM/", "name": "WHOLE.BIN", "content": "01 02 03 04 05"},
      {"drive": 1, "folder": "DCIM/", "name": "OLD.BIN", "content": "01 02"}]})";
  fs::create_directories(scratch.Path("state/kavlo"));
  const std::string journal = scratch.Path("state/kavlo/uploads.json");
  std::ofstream(journal) << R"({"uploads": [
    {"id": "1-1-0", "path": "1:DCIM/PART.BIN", "port": "/dev/ttyUSB0", "size": 100, "when": 1},
    {"id": "1-1-1", "path": "1:DCIM/WHOLE.BIN", "port": "", "size": 5, "when": 2},
    {"id": "1-1-2", "path": "1:DCIM/GONE.BIN", "port": "", "size": 9, "when": 3},
    {"id": "1-1-3", "path": "1:DCIM/OLD.BIN", "port": "", "size": 9, "when": 4,
     "replaces": true}]})";
  const std::string original = ReadText(journal);

  EmulatorProcess camera(
      {"--no-pacing", "--state", scratch.Path("state.json"), "--log", scratch.Path("wire.log")});
  ASSERT_FALSE(camera.Path().empty());
  ChildSetup setup;
  setup.environment = {"XDG_STATE_HOME=" + scratch.Path("state")};
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", camera.Path()});
    return RunKavlo(args, 30000, setup);
  };
  const auto listed = [&] {
    const json listing = json::parse(run({"--json", "ls", "1:DCIM/"}).out, nullptr, false);
    std::vector<std::string> paths;
    for (const json& e : listing.value("entries", json::array())) paths.push_back(e["path"]);
    return paths;
  };

  // The notice: once, on stderr, with the command to run; --json keeps stdout to its object.
  const RunResult status = run({"--json", "status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_TRUE(json::parse(status.out, nullptr, false).is_object()) << status.out;
  const std::string notice =
      "kavlo: 4 unfinished uploads of an earlier run may have left a partial file on the camera "
      "(1:DCIM/PART.BIN, 1:DCIM/WHOLE.BIN, 1:DCIM/GONE.BIN, ...): kavlo cleanup finds and erases "
      "them";
  EXPECT_NE(status.err.find(notice), std::string::npos) << status.err;
  EXPECT_EQ(status.err.find("unfinished"), status.err.rfind("unfinished")) << status.err;

  const auto logged = fs::file_size(scratch.Path("wire.log"));
  const RunResult rehearsal = run({"--json", "cleanup", "--dry-run"});
  EXPECT_EQ(rehearsal.status, 0) << rehearsal.err;
  EXPECT_EQ(rehearsal.err.find("unfinished"), std::string::npos) << rehearsal.err;
  const json planned = json::parse(rehearsal.out, nullptr, false);
  ASSERT_TRUE(planned.is_object()) << rehearsal.out;
  EXPECT_EQ(planned["dryRun"], true);
  EXPECT_EQ(planned["erased"], 0);
  ASSERT_EQ(planned["uploads"].size(), 4u);
  EXPECT_EQ(planned["uploads"][0]["onCamera"], true);
  EXPECT_EQ(planned["uploads"][0]["cameraSize"], 3);
  EXPECT_EQ(planned["uploads"][2]["onCamera"], false);
  for (uint16_t code : CommandCodes(HostBytesInLog(scratch.Path("wire.log"), logged)))
    EXPECT_NE(code, kEraseFile);
  EXPECT_EQ(ReadText(journal), original);

  const RunResult cleanup = run({"cleanup"});
  EXPECT_EQ(cleanup.status, 0) << cleanup.err;
  EXPECT_EQ(cleanup.out,
            "erased 1:DCIM/PART.BIN (a partial upload of 100 bytes)\n"
            "1:DCIM/WHOLE.BIN is whole on the camera: nothing to erase, entry cleared\n"
            "1:DCIM/GONE.BIN is not on the camera: nothing to erase, entry cleared\n"
            "1:DCIM/OLD.BIN may be the file the upload was replacing or a part of the new one (2 "
            "of 9 bytes): not erased; look at it and erase it with kavlo rm 1:DCIM/OLD.BIN, entry "
            "cleared\n");
  // The file an upload was replacing is never erased unasked.
  EXPECT_EQ(listed(), (std::vector<std::string>{"1:DCIM/WHOLE.BIN", "1:DCIM/OLD.BIN"}));
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(run({"status"}).err.find("unfinished"), std::string::npos);

  // Nothing in the journal: nothing is asked of the camera.
  const auto before = fs::file_size(scratch.Path("wire.log"));
  const RunResult empty = run({"--json", "cleanup"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(json::parse(empty.out, nullptr, false)["uploads"], json::array()) << empty.out;
  EXPECT_EQ(fs::file_size(scratch.Path("wire.log")), before);

  // A whole upload leaves no entry behind.
  std::ofstream(scratch.Path("new.bin")) << "new";
  EXPECT_EQ(run({"put", scratch.Path("new.bin"), "1:DCIM/NEW.BIN"}).status, 0);
  EXPECT_FALSE(fs::exists(journal));
}

}  // namespace
}  // namespace kavlo::cli_e2e
