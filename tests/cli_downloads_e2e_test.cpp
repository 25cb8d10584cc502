// get and get-all end to end: the built program against `kavlo emulate` over a pseudo-terminal,
// with the camera's wire log read back to see which commands each download sent.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_e2e_process.h"
#include "cli_wire_log.h"
#include "exif_test_files.h"

namespace kavlo::cli_e2e {
namespace {

using nlohmann::json;

constexpr uint16_t kListing = 0x40;
constexpr uint16_t kRead = 0x42;
constexpr uint16_t kTag = 0x48;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::time_t ModificationTime(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// The moment a camera's wall-clock time names, taken as local time (as kavlo takes it).
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day;
  t.tm_hour = hour, t.tm_min = minute, t.tm_sec = second, t.tm_isdst = -1;
  return std::mktime(&t);
}

// A camera with pictures dated by EXIF, by the camera's tags only, or not at all, an empty file
// and a name the control refuses, served with its wire log.
class CliDownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kavlo-dl-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    exif_ = kavlo::cli::JpegTakenAt("2003:04:05 06:07:08");
    plain_ = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F', 0xFF, 0xD9};
    plain_.resize(9000, 0x5A);  // several chunks
    WriteAll(Path("exif.jpg"), exif_);
    WriteAll(Path("plain.jpg"), plain_);
    // Camera dates: 2003-04-05 06:07:08 (as the EXIF says), 2010-06-15 12:34:56, 1999-12-31.
    std::ofstream(Path("state.json")) << R"({
      "folders": [{"drive": 1, "path": "DCIM/"}, {"drive": 1, "path": "DCIM/OLD/"}],
      "files": [
        {"drive": 1, "folder": "DCIM/", "name": "EXIF.JPG", "content": {"file": "exif.jpg"},
         "tags": [{"name": "date", "value": 263427}, {"name": "time", "value": 395016}]},
        {"drive": 1, "folder": "DCIM/", "name": "TAGS.JPG", "content": {"file": "plain.jpg"},
         "tags": [{"name": "date", "value": 398608}, {"name": "time", "value": 1193046}]},
        {"drive": 1, "folder": "DCIM/", "name": "LONGERNAME.JPG", "content": "41"},
        {"drive": 1, "folder": "DCIM/OLD/", "name": "OLD.JPG", "content": "ff d8 ff d9",
         "tags": [{"name": "date", "value": 1192345}, {"name": "time", "value": 2316632}]},
        {"drive": 1, "folder": "DCIM/", "name": "EMPTY.TXT", "content": ""},
        {"drive": 1, "folder": "", "name": "NOTE.TXT", "content": "68 69"}]})";
    camera_ = std::make_unique<EmulatorProcess>(std::vector<std::string>{
        "--no-pacing", "--state", Path("state.json"), "--log", Path("wire.log")});
    ASSERT_FALSE(camera_->Path().empty()) << "kavlo emulate gave no path";
  }
  void TearDown() override {
    camera_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs kavlo --port <camera> ARGS; `commands` receives the command codes it sent.
  RunResult Run(std::vector<std::string> args, std::vector<uint16_t>* commands = nullptr) {
    const auto logged = std::filesystem::file_size(Path("wire.log"));
    args.insert(args.begin(), {"--port", camera_->Path()});
    RunResult r = RunKavlo(args);
    if (commands) *commands = CommandCodes(HostBytesSince(logged));
    return r;
  }
  // Runs with --json and parses the one object it prints.
  json RunJson(std::vector<std::string> args, int status,
               std::vector<uint16_t>* commands = nullptr) {
    args.insert(args.begin(), "--json");
    const RunResult r = Run(args, commands);
    EXPECT_EQ(r.status, status) << r.err;
    const json answer = json::parse(r.out, nullptr, false);
    EXPECT_TRUE(answer.is_object()) << r.out;
    return answer;
  }
  // The host's bytes in the wire log after its first `offset` bytes.
  std::vector<uint8_t> HostBytesSince(uintmax_t offset) {
    return HostBytesInLog(Path("wire.log"), offset);
  }

  std::string dir_;
  std::vector<uint8_t> exif_, plain_;
  std::unique_ptr<EmulatorProcess> camera_;
};

std::vector<uint16_t> Reads(size_t n) {
  return std::vector<uint16_t>(n, kRead);
}

TEST_F(CliDownloadsTest, GetSendsNothingButItsReadRequestsAndDatesTheFile) {
  std::vector<uint16_t> commands;
  // A picture with an EXIF date: the read requests alone, the file dated by its EXIF.
  json got = RunJson({"get", "1:DCIM/EXIF.JPG", "-o", Path("exif.out")}, 0, &commands);
  EXPECT_EQ(AfterConnecting(commands), Reads(1));
  EXPECT_EQ(ReadAll(Path("exif.out")), exif_);
  EXPECT_EQ(got["date"], "2003-04-05T06:07:08");
  EXPECT_EQ(ModificationTime(Path("exif.out")), LocalTime(2003, 4, 5, 6, 7, 8));

  // Without an EXIF date: after the data, the camera's date and time tags of the file.
  got = RunJson({"get", "1:DCIM/TAGS.JPG", "-o", Path("tags.out")}, 0, &commands);
  std::vector<uint16_t> expected = Reads(2);  // 9000 bytes in the camera's 8192-byte chunks
  expected.insert(expected.end(), {kTag, kTag});
  EXPECT_EQ(AfterConnecting(commands), expected);
  EXPECT_EQ(ReadAll(Path("tags.out")), plain_);
  EXPECT_EQ(got["size"], 9000);
  EXPECT_EQ(ModificationTime(Path("tags.out")), LocalTime(2010, 6, 15, 12, 34, 56));

  // A file of 0 bytes is an empty file; the camera gives no date for it (one tag read).
  got = RunJson({"get", "1:DCIM/EMPTY.TXT", "-o", Path("empty.out")}, 0, &commands);
  EXPECT_EQ(AfterConnecting(commands), (std::vector<uint16_t>{kRead, kTag}));
  EXPECT_EQ(got["size"], 0);
  EXPECT_TRUE(got["date"].is_null());
  EXPECT_TRUE(Exists(Path("empty.out")));
  EXPECT_TRUE(ReadAll(Path("empty.out")).empty());

  // A name the control refuses is no empty file: it is bad usage, refused before connecting,
  // and nothing is written.
  const RunResult refused =
      Run({"get", "1:DCIM/LONGERNAME.JPG", "-o", Path("refused.out")}, &commands);
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_TRUE(commands.empty());
  EXPECT_FALSE(Exists(Path("refused.out")));
}

TEST_F(CliDownloadsTest, StandardOutputCarriesTheFileAlone) {
  const RunResult r = Run({"get", "1:DCIM/TAGS.JPG", "-o", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), plain_);
  const RunResult empty = Run({"get", "1:DCIM/EMPTY.TXT", "-o", "-"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "");
  const RunResult json = Run({"--json", "get", "1:DCIM/TAGS.JPG", "-o", "-"});
  EXPECT_EQ(json.status, 2);
  EXPECT_NE(json.err.find("standard output carries the file"), std::string::npos) << json.err;
}

TEST_F(CliDownloadsTest, AnEmptyFileUploadedComesBackEmpty) {
  WriteAll(Path("nothing"), {});
  const json put = RunJson({"put", Path("nothing"), "1:DCIM/NEW.TXT"}, 0);
  EXPECT_EQ(put["size"], 0);
  const json got = RunJson({"get", "1:DCIM/NEW.TXT", "-o", Path("back")}, 0);
  EXPECT_EQ(got["size"], 0);
  EXPECT_TRUE(Exists(Path("back")));
  EXPECT_TRUE(ReadAll(Path("back")).empty());
}

TEST_F(CliDownloadsTest, GetAllSendsTheListingAndTheReadRequests) {
  std::vector<uint16_t> commands;
  // Pictures with EXIF dates cost nothing but their reads.
  json all = RunJson({"get-all", "-o", Path("exif"), "EXIF.JPG"}, 0, &commands);
  EXPECT_EQ(AfterConnecting(commands), (std::vector<uint16_t>{kListing, kRead}));
  EXPECT_EQ(all["summary"]["downloaded"], 1);
  EXPECT_EQ(ModificationTime(Path("exif/drive1/DCIM/EXIF.JPG")), LocalTime(2003, 4, 5, 6, 7, 8));

  // --since asks the camera for the dates it compares, once per file: the date, and the time
  // only on the day itself. Those dates then serve the files' modification times.
  all = RunJson({"get-all", "-o", Path("since"), "--since", "2010-06-15T12:00"}, 0, &commands);
  // (The name of LONGERNAME.JPG cannot be sent: the control refuses it without an exchange.)
  std::vector<uint16_t> expected = {kListing};
  for (int file = 0; file < 5; ++file) expected.push_back(kTag);  // every file's date
  expected.push_back(kTag);                                       // TAGS.JPG's time
  for (int read = 0; read < 2; ++read) expected.push_back(kRead);
  EXPECT_EQ(AfterConnecting(commands), expected);
  ASSERT_EQ(all["files"].size(), 1u) << all.dump();
  EXPECT_EQ(all["files"][0]["path"], "1:DCIM/TAGS.JPG");
  EXPECT_EQ(ModificationTime(Path("since/drive1/DCIM/TAGS.JPG")),
            LocalTime(2010, 6, 15, 12, 34, 56));
}

TEST_F(CliDownloadsTest, GetAllKeepsGoingPastFilesItCannotFetchAndSaysSo) {
  // A file where the folder DCIM/OLD/ must go: that picture cannot be written here.
  std::filesystem::create_directories(Path("out/drive1/DCIM"));
  WriteAll(Path("out/drive1/DCIM/OLD"), {'x'});
  const json all = RunJson({"get-all", "-o", Path("out")}, 1);
  EXPECT_EQ(all["name"], "RESULT_INVALID_ARG");  // the first failure
  const json& summary = all["summary"];
  EXPECT_EQ(summary["downloaded"], 4);
  EXPECT_EQ(summary["failed"], 2);
  EXPECT_EQ(summary["skipped"], 0);
  EXPECT_EQ(summary["bytes"], exif_.size() + plain_.size() + 2);
  std::vector<std::string> failed;
  for (const json& f : all["files"]) {
    if (f["failed"] == true) {
      failed.push_back(f["path"]);
      EXPECT_EQ(f["skipped"], true);
      EXPECT_TRUE(f["size"].is_null());
    }
  }
  EXPECT_EQ(failed, (std::vector<std::string>{"1:DCIM/LONGERNAME.JPG", "1:DCIM/OLD/OLD.JPG"}));
  // The files after each failure arrived, the empty one empty.
  EXPECT_EQ(ReadAll(Path("out/drive1/DCIM/TAGS.JPG")), plain_);
  EXPECT_TRUE(Exists(Path("out/drive1/DCIM/EMPTY.TXT")));
  EXPECT_TRUE(ReadAll(Path("out/drive1/DCIM/EMPTY.TXT")).empty());
  EXPECT_EQ(ReadAll(Path("out/drive1/NOTE.TXT")), (std::vector<uint8_t>{'h', 'i'}));

  // For a person: the summary on stdout, each failure as it happens and again at the end.
  std::filesystem::remove_all(Path("out/drive1/DCIM/TAGS.JPG"));
  const RunResult r = Run({"get-all", "-o", Path("out"), "--skip-existing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("1 file downloaded (9.0 kB), 3 skipped, 2 failed, in ", 0), 0u) << r.out;
  EXPECT_NE(r.err.find("kavlo: cannot download 1:DCIM/LONGERNAME.JPG: "), std::string::npos);
  EXPECT_NE(r.err.find("2 files could not be downloaded:\n  1:DCIM/LONGERNAME.JPG: "),
            std::string::npos)
      << r.err;
  EXPECT_NE(
      r.err.find("\n  1:DCIM/OLD/OLD.JPG: " + Path("out/drive1/DCIM/OLD") + " is not a folder"),
      std::string::npos)
      << r.err;
}

TEST_F(CliDownloadsTest, NewLeavesWhatWasDownloadedAndSelectsByPattern) {
  RunJson({"get-all", "-o", Path("out"), "*.JPG", "*.TXT"}, 1);  // LONGERNAME.JPG fails
  // Everything there with its size and date: nothing fetched again. Only the files whose size
  // matches have their dates read.
  std::vector<uint16_t> commands;
  json again = RunJson({"get-all", "-o", Path("out"), "--new", "1:DCIM/"}, 1, &commands);
  EXPECT_EQ(again["summary"]["downloaded"], 0);
  EXPECT_EQ(again["summary"]["skipped"], 4);
  EXPECT_EQ(again["summary"]["failed"], 1);  // LONGERNAME.JPG still cannot be fetched
  EXPECT_EQ(std::count(commands.begin(), commands.end(), kRead), 0);
  for (const json& f : again["files"]) {
    if (f["skipped"] == true && f["failed"] == false) {
      EXPECT_EQ(f["reason"], "already downloaded to " + f["output"].get<std::string>());
    }
  }

  // A local file that is not the camera's (another size) is never replaced unasked.
  const std::string old = Path("out/drive1/DCIM/OLD/OLD.JPG");
  WriteAll(old, {'m', 'i', 'n', 'e'});
  again = RunJson({"get-all", "-o", Path("out"), "--new", "1:DCIM/OLD/"}, 1);
  EXPECT_EQ(again["files"][0]["reason"],
            old + " exists and is not this file (give --overwrite to replace it)");
  EXPECT_EQ(ReadAll(old), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
  again = RunJson({"get-all", "-o", Path("out"), "--new", "--overwrite", "OLD.*"}, 0);
  EXPECT_EQ(again["summary"]["downloaded"], 1);
  EXPECT_EQ(ReadAll(old), (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9}));
  EXPECT_EQ(ModificationTime(old), LocalTime(1999, 12, 31, 23, 59, 58));

  // Patterns: by name in any case, by folder.
  again = RunJson({"get-all", "-o", Path("txt"), "*.txt"}, 0);
  std::vector<std::string> paths;
  for (const json& f : again["files"]) paths.push_back(f["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"1:DCIM/EMPTY.TXT", "1:NOTE.TXT"}));
}

TEST_F(CliDownloadsTest, NameFormatNamesFilesByTheirDate) {
  // A file where the camera's layout would put it is no obstacle: the name comes from the date.
  std::filesystem::create_directories(Path("out/drive1/DCIM"));
  WriteAll(Path("out/drive1/DCIM/EXIF.JPG"), {'x'});
  const json all =
      RunJson({"get-all", "-o", Path("out"), "--name", "%Y/%Y%m%d-%H%M%S-%f", "*.JPG", "*.TXT"}, 1);
  EXPECT_EQ(ReadAll(Path("out/2003/20030405-060708-EXIF.JPG")), exif_);
  EXPECT_EQ(ReadAll(Path("out/2010/20100615-123456-TAGS.JPG")), plain_);
  EXPECT_TRUE(Exists(Path("out/1999/19991231-235958-OLD.JPG")));
  // Files without a date keep the camera's layout.
  EXPECT_TRUE(Exists(Path("out/drive1/NOTE.TXT")));
  EXPECT_EQ(all["summary"]["downloaded"], 5);
  // Run again with --skip-existing: the names are foreseen from the camera's dates, and nothing
  // is fetched again.
  std::vector<uint16_t> commands;
  const json again = RunJson({"get-all", "-o", Path("out"), "--name", "%Y/%Y%m%d-%H%M%S-%f",
                              "--skip-existing", "*.JPG", "*.TXT"},
                             1, &commands);
  EXPECT_EQ(again["summary"]["skipped"], 5);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), kRead), 0);

  // Two files of one run given the same name: the first is kept, --overwrite or not.
  const json same =
      RunJson({"get-all", "-o", Path("same"), "--name", "one.%e", "--overwrite", "*.JPG"}, 1);
  EXPECT_EQ(same["summary"]["downloaded"], 1);
  EXPECT_EQ(ReadAll(Path("same/one.JPG")), exif_);
  EXPECT_EQ(same["files"][1]["reason"],
            "another file of this run was written to " + Path("same/one.JPG") +
                " (give --name a field that tells them apart, such as %f)");
}

TEST_F(CliDownloadsTest, ABadDestinationSendsNothing) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"get", "1:DCIM/EXIF.JPG", "-o", "/nonexistent/x.jpg"},
        std::vector<std::string>{"get-all", "-o", "/nonexistent/deep"}}) {
    const auto logged = std::filesystem::file_size(Path("wire.log"));
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("/nonexistent does not exist"), std::string::npos) << r.err;
    EXPECT_TRUE(HostBytesSince(logged).empty());
  }
}

TEST_F(CliDownloadsTest, ProgressReachesTheEndWithTheFilesSize) {
  ChildSetup terminal;
  terminal.stderrIsTerminal = true;
  Child get({"--port", camera_->Path(), "get", "1:DCIM/TAGS.JPG", "-o", Path("t.jpg")}, terminal);
  RunResult r = get.Finish(20000);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[####################] 9.0 kB / 9.0 kB"), std::string::npos) << r.err;

  // get-all shows the whole run above the file's bar.
  Child all({"--port", camera_->Path(), "get-all", "-o", Path("all"), "*.TXT"}, terminal);
  r = all.Finish(20000);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("files 1/2, 0 B so far"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nDownloading NOTE.TXT [####################] 2 B / 2 B"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace kavlo::cli_e2e
