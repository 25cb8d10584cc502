// The program's output for people end to end, against `kavlo emulate`: the listing's table and
// patterns, the labelled records, failures in words, global options after the command, camera
// paths without a drive on a camera with one drive and with two, and bare 8.3 names.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli_e2e_process.h"

namespace kavlo::cli_e2e {
namespace {

using nlohmann::json;

// Binary mode keeps the bytes as written, so the texts returned can stand for whole files. A file
// that cannot be opened gives an empty string, not a failure, so comparing two reads says little
// unless one of them is known to hold something.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// kavlo --port CAMERA ARGS, expecting exit status `status`.
RunResult On(const EmulatorProcess& camera, std::vector<std::string> args, int status = 0) {
  // The port goes in front of whatever the test passes, so a test that wants --port after the
  // command must call RunKavlo itself.
  args.insert(args.begin(), {"--port", camera.Path()});
  RunResult run = RunKavlo(args);
  std::string joined;
  for (const std::string& a : args) joined += a + " ";
  // An ASSERT cannot stand in a function that returns a value. A wrong status is recorded with the
  // command line and its error output, and the caller goes on with whatever output the run left.
  EXPECT_EQ(run.status, status) << joined << "\nstderr: " << run.err;
  return run;
}

// GoogleTest builds the fixture anew for each test, so every test talks to an emulator process of
// its own and may set its clock or mode without disturbing the others.
class CliHumanOutput : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test's body from running, so a missing emulator shows as one
  // clear failure.
  void SetUp() override { ASSERT_FALSE(camera_.Path().empty()); }
  EmulatorProcess camera_{{"--no-pacing"}};
};

TEST_F(CliHumanOutput, ListingsAreTablesWithEachItemOnce) {
  // The default camera's content is fixed, so its listings are pinned whole.
  EXPECT_EQ(On(camera_, {"ls"}).out,
            "1:DCIM/                   folder\n"
            "1:DCIM/PIC00001.JPG       picture\n"
            "1:DCIM/PIC00002.JPG       picture\n"
            "1:DCIM/TRIP/              folder\n"
            "1:DCIM/TRIP/PIC00003.JPG  picture\n"
            "1:README.TXT              text\n"
            "2:SYSTEM/                 folder\n"
            "2:SYSTEM/CAMERA.CFG       settings\n"
            "2:SYSTEM/HELLO.CSM        script\n");
  // The JSON answer is the control's list as it stands: folders named more than once.
  const json whole = json::parse(On(camera_, {"--json", "ls"}).out);
  // Twelve references against the nine lines of the table above: the table leaves out three of
  // them.
  EXPECT_EQ(whole["count"], 12);
  EXPECT_EQ(whole["entries"].size(), 12u);

  // Items of one folder carry their names without the folder, and what lies deeper, such as
  // TRIP/PIC00003.JPG, stays out. The second column starts two spaces after the longest name, here
  // 12 characters plus 2.
  const std::string folder =
      "PIC00001.JPG  picture\n"
      "PIC00002.JPG  picture\n"
      "TRIP/         folder\n";
  EXPECT_EQ(On(camera_, {"ls", "1:DCIM"}).out, folder);
  EXPECT_EQ(On(camera_, {"ls", "1:DCIM/"}).out, folder);
  EXPECT_EQ(On(camera_, {"ls", "DCIM"}).out, folder);  // one drive for the owner's files
  EXPECT_EQ(On(camera_, {"ls", "1:"}).out,
            "DCIM/       folder\n"
            "README.TXT  text\n");
  // Naming a file instead of a folder gives one line with the full path.
  EXPECT_EQ(On(camera_, {"ls", "1:DCIM/PIC00001.JPG"}).out, "1:DCIM/PIC00001.JPG  picture\n");

  const struct {
    std::string pattern;
    std::string out;
  } patterns[] = {
      {"1:DCIM/*.JPG", "1:DCIM/PIC00001.JPG  picture\n1:DCIM/PIC00002.JPG  picture\n"},
      {"1:DCIM/*2.jpg", "1:DCIM/PIC00002.JPG  picture\n"},
      {"1:*/*/*.JPG", "1:DCIM/TRIP/PIC00003.JPG  picture\n"},
      {"2:SYSTEM/*", "2:SYSTEM/CAMERA.CFG  settings\n2:SYSTEM/HELLO.CSM   script\n"},
      {"*.TXT", "1:README.TXT  text\n"},
  };
  for (const auto& p : patterns) EXPECT_EQ(On(camera_, {"ls", p.pattern}).out, p.out) << p.pattern;
  // No match is no failure: On expects status 0 here, standard output stays empty for whatever
  // reads it, and the remark goes to standard error. A folder that is not there, as 1:NOPE below,
  // is refused by the camera and ends with status 1.
  const RunResult none = On(camera_, {"ls", "1:DCIM/*.WAV"});
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("nothing on the camera matches 1:DCIM/*.WAV"), std::string::npos);
  const json picked = json::parse(On(camera_, {"--json", "ls", "1:DCIM/*1.JPG"}).out);
  EXPECT_EQ(picked["count"], 1);
  EXPECT_EQ(picked["entries"][0]["path"], "1:DCIM/PIC00001.JPG");
  EXPECT_EQ(picked["entries"][0]["category"], "picture");

  // The number is the base less the camera's own status: -101000 - 7 = -101007.
  const RunResult missing = On(camera_, {"ls", "1:NOPE"}, 1);
  EXPECT_EQ(missing.err,
            "kavlo: listing 1:NOPE failed: the camera refused: check the name and that the file "
            "or folder is there (kavlo ls), then try again (camera status 7; "
            "RESULT_CAMERA_STATUS_BASE, -101007)\n");
}

TEST_F(CliHumanOutput, TheLongListingAsksForEachFilesInformation) {
  const RunResult folder = On(camera_, {"ls", "-l", "1:DCIM"});
  const std::string& out = folder.out;
  // A backward search that starts at position 0 can match only there, so this asks whether the
  // output begins with the header.
  EXPECT_EQ(out.rfind("NAME             SIZE  DATE                 KIND     PIXELS\n", 0), 0u)
      << out;
  EXPECT_NE(out.find("\nPIC00001.JPG  "), std::string::npos) << out;
  // Only the unit of the size is pinned, so the emulated pictures may change length without
  // breaking this.
  EXPECT_NE(out.find(" kB  2001-02-03 04:06:06  picture  640 x 480\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" kB  2001-02-03 04:07:06  picture  320 x 240\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nTRIP/               -  -                    folder\n"), std::string::npos)
      << out;

  // A file without image information (a text file) is described by its size and date.
  const RunResult top = On(camera_, {"ls", "-l", "1:"});
  // The 39 bytes are the sentence that the download of README.TXT further down compares in full,
  // with its line end.
  EXPECT_NE(top.out.find("\nREADME.TXT  39 B  2001-02-01 09:30:00  text\n"), std::string::npos)
      << top.out;
  // A file the camera keeps no information for is listed all the same: a camera that answers
  // only the tags a file holds cannot describe a file without image tags.
  const std::string state = std::filesystem::temp_directory_path() /
                            ("kavlo-output-state-" + std::to_string(getpid()) + ".json");
  // The unnamed stream is destroyed at the end of this statement, which writes out and closes the
  // file before the emulator is started on it.
  std::ofstream(state) << R"({"keepsInfoTags": false,
      "files": [{"drive": 1, "folder": "", "name": "README.TXT", "content": "41 42 43"}]})";
  EmulatorProcess bare({"--no-pacing", "--state", state});
  // The missing information must not fail the command: On still expects status 0, with question
  // marks in the table and the reason on standard error.
  const RunResult unknown = On(bare, {"ls", "-l", "1:"});
  std::filesystem::remove(state);
  EXPECT_NE(unknown.out.find("\nREADME.TXT     ?  ?     text\n"), std::string::npos) << unknown.out;
  EXPECT_NE(unknown.err.find("?: the camera gave no file information for that file"),
            std::string::npos)
      << unknown.err;

  // The JSON answer gives each file's information besides its reference.
  const json answer = json::parse(On(camera_, {"--json", "ls", "-l", "1:DCIM/*.JPG"}).out);
  // The size is asserted first because indexing a const json array past its end is undefined. The
  // pattern keeps the TRIP folder out, which leaves the two pictures.
  ASSERT_EQ(answer["entries"].size(), 2u);
  EXPECT_EQ(answer["entries"][0]["info"]["imageWidth"], 640);
  EXPECT_EQ(answer["entries"][1]["info"]["imageHeight"], 240);
}

TEST_F(CliHumanOutput, RecordsAreLabelledLines) {
  // The summary has to come before the clock is set below, since its last line carries the
  // camera's starting time.
  EXPECT_EQ(On(camera_, {"summary"}).out,
            "Camera:                 Emulated Camera\n"
            "Model:                  EMU-1\n"
            "Serial number:          123456\n"
            "Hardware revision:      1.2\n"
            "Firmware:               3.4 (Emulated firmware 3.4)\n"
            "Memory:                 8 MiB\n"
            "Host parameter memory:  512 bytes\n"
            "Other values:           pcnt 4\n"
            "Host identity:          1, host accepted\n"
            "Level:                  1\n"
            "Flags set:              none\n"
            "State words:            0x04000000 0x00000000 0x00000000\n"
            "Extra words:            0x00000000 0x00000000\n"
            "Last error:             none (camera clock 2001-02-03 04:05:06)\n");
  EXPECT_EQ(On(camera_, {"clock", "--set", "2026-12-25T16:35:38"}).out,
            "Clock:  2026-12-25 16:35:38\n");
  // The time set two steps above comes back from another kavlo process, so it is kept by the
  // camera. The exact second relies on the emulated clock standing still between commands.
  EXPECT_EQ(On(camera_, {"error"}).out, "Last error:  none (camera clock 2026-12-25 16:35:38)\n");
  EXPECT_EQ(On(camera_, {"s1", "--set", "1"}).out, "S1 mode:  1\n");
  EXPECT_EQ(On(camera_, {"script", "HELLO.CSM"}).out, "Script name:  Hello script\n");
  // The path is typed without a drive and printed with one. The comparison stops at the size,
  // which is left open.
  const std::string info = On(camera_, {"info", "DCIM/TRIP/PIC00003.JPG"}).out;
  EXPECT_EQ(
      info.rfind("File:       1:DCIM/TRIP/PIC00003.JPG\nKind:       picture (JPEG)\nSize:", 0), 0u)
      << info;
  EXPECT_NE(info.find("\nPicture:    320 x 240 pixels, 24 bits per pixel\n"), std::string::npos)
      << info;
}

TEST(CliHumanOutputFailures, ABusyCameraIsSaidInWords) {
  // The fault has to outlast one command, as both runs below expect status 12.
  EmulatorProcess busy({"--no-pacing", "--fault", "busy=-1"});
  ASSERT_FALSE(busy.Path().empty());
  const RunResult run = On(busy, {"status"}, 1);
  EXPECT_EQ(run.err,
            "kavlo: reading the status failed: the camera is busy: wait a moment and try again "
            "(camera status 12; RESULT_CAMERA_STATUS_BASE, -101012)\n");
  // With --json the failure is described on standard output, while the exit status stays 1.
  const json answer = json::parse(On(busy, {"--json", "status"}, 1).out);
  EXPECT_EQ(answer["result"], -101012);
  EXPECT_EQ(answer["name"], "RESULT_CAMERA_STATUS_BASE");
  // JSON keeps apart what the line for people joins: the message holds the library's plain
  // sentence with the status, and the advice holds the words printed on standard error.
  EXPECT_EQ(answer["message"],
            "reading the status failed: the camera refused the command (status 12)");
  EXPECT_EQ(answer["advice"], "the camera is busy: wait a moment and try again");
  EXPECT_EQ(answer["cameraStatus"], 12);
}

TEST_F(CliHumanOutput, GlobalOptionsAfterTheCommandMeanTheSame) {
  // This answer, with --json in front, is the measure for the other orders. Whole texts are
  // compared, the time included, so the clock must not move between the runs.
  const std::string before = On(camera_, {"--json", "clock"}).out;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"clock", "--json"},
        std::vector<std::string>{"--quiet", "clock", "--json"}}) {
    EXPECT_EQ(On(camera_, args).out, before);
  }
  // On would put --port in front, so the program is run directly to have it after the command.
  const RunResult after = RunKavlo({"clock", "--port", camera_.Path(), "--json"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, before);
  // The clash is found although one option stands before the command and the other after it.
  // Status 2 marks a wrong command line, where 1 marks a command that failed.
  const RunResult both = RunKavlo({"--port", camera_.Path(), "clock", "--emulated"});
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.err, "kavlo: --emulated and --port both name the camera's port: give one\n");
}

TEST(CliVersion, NamesTheProgramTheLibraryAndTheBuild) {
  const RunResult run = RunKavlo({"--version"});
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> starts = {"kavlo ", "libkavlo ", "build: "};
  // Position of the current line's start. Each round compares the line's beginning and steps past
  // its newline, so ending at the output's size means exactly three lines, the last one closed as
  // well.
  size_t at = 0;
  for (const std::string& start : starts) {
    EXPECT_EQ(run.out.compare(at, start.size(), start), 0) << run.out;
    at = run.out.find('\n', at);
    // Without this stop, adding one to npos would wrap to 0 and the next round would compare the
    // first line again.
    ASSERT_NE(at, std::string::npos) << run.out;
    ++at;
  }
  EXPECT_EQ(at, run.out.size()) << run.out;
}

// How many folder lists (the bare command 81) the host sent, by the emulator's wire log.
size_t FolderListsAsked(const std::string& log) {
  size_t count = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a line that is not whole JSON, such as one still being written, gives a
    // discarded value and is passed over.
    const json event = json::parse(line, nullptr, false);
    // The object check comes first because value() throws on anything else. The bytes are compared
    // from the start of the text only, and hex 51 in them is the 81 named above.
    if (event.is_object() && event.value("event", "") == "host" &&
        event.value("bytes", "").rfind("00 00 00 08 01 00 00 00 00 51 00 00", 0) == 0)
      ++count;
  }
  return count;
}

TEST(CliDrives, APathWithoutADriveOnACameraWithOne) {
  ScratchFolder dir;
  EmulatorProcess camera({"--no-pacing", "--log", dir / "wire.log"});
  ASSERT_FALSE(camera.Path().empty());
  // With a drive, nothing is asked beyond the command's own exchanges.
  On(camera, {"get", "1:DCIM/PIC00001.JPG", "-o", dir / "with.jpg"});
  // The log grows for as long as the emulator runs, so these counts are totals: still 0 after the
  // first download, 1 after the second.
  EXPECT_EQ(FolderListsAsked(ReadText(dir / "wire.log")), 0u);
  // Without one, the camera's folder list is asked for once; the path means drive 1.
  const json got = json::parse(
      On(camera, {"--json", "get", "DCIM/PIC00001.JPG", "-o", dir / "without.jpg"}).out);
  EXPECT_EQ(got["path"], "1:DCIM/PIC00001.JPG");
  EXPECT_EQ(FolderListsAsked(ReadText(dir / "wire.log")), 1u);
  // Missing files read as empty and would compare equal below, so one download must be known to
  // hold something.
  EXPECT_FALSE(ReadText(dir / "with.jpg").empty());
  EXPECT_EQ(ReadText(dir / "without.jpg"), ReadText(dir / "with.jpg"));
  // The download's own name needs no drive either.
  const RunResult named =
      RunKavlo({"--port", camera.Path(), "--json", "get", "README.TXT", "-o", dir / "README.TXT"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(ReadText(dir / "README.TXT"), "Pictures taken by the emulated camera.\n");
}

TEST(CliDrives, APathWithoutADriveIsRefusedOnACameraWithSeveral) {
  ScratchFolder dir;
  // Contents are written as hex bytes: 42 comes back as the letter B below. Drive 2 holds only
  // SYSTEM, so the refusals name drives 1 and 3 and leave it out.
  std::ofstream(dir / "state.json") << R"({"drives": [1, 3],
      "folders": [{"drive": 1, "path": "DCIM/"}, {"drive": 3, "path": "DCIM/"},
                  {"drive": 2, "path": "SYSTEM/"}],
      "files": [{"drive": 1, "folder": "DCIM/", "name": "A.JPG", "content": "41"},
                {"drive": 3, "folder": "DCIM/", "name": "B.JPG", "content": "42"},
                {"drive": 2, "folder": "SYSTEM/", "name": "HELLO.CSM", "content": "70"}],
      "scripts": {"HELLO.CSM": "Hello script"}})";
  EmulatorProcess camera({"--no-pacing", "--state", dir / "state.json"});
  ASSERT_FALSE(camera.Path().empty());

  const RunResult refused = On(camera, {"get", "DCIM/B.JPG", "-o", dir / "b"}, 1);
  // B.JPG is on drive 3 alone, yet the program does not search for it. The hint repeats the typed
  // path with the first drive in front, only as an example of the form.
  EXPECT_EQ(refused.err,
            "kavlo: \"DCIM/B.JPG\" names no drive, and the camera has drives 1 and 3: put the "
            "drive in front, as in 1:DCIM/B.JPG\n");
  // The refusal comes before the output file is created.
  EXPECT_FALSE(std::filesystem::exists(dir / "b"));
  const json answer = json::parse(On(camera, {"--json", "ls", "DCIM"}, 1).out);
  EXPECT_EQ(answer["name"], "DRIVE_NEEDED");
  // The drives come as numbers, so a script can choose one without reading the sentence.
  EXPECT_EQ(answer["drives"], json::array({1, 3}));

  // With the drive the same file comes; where only the 8.3 name reaches the camera a bare name
  // is enough whatever the drives.
  On(camera, {"get", "3:DCIM/B.JPG", "-o", dir / "b"});
  EXPECT_EQ(ReadText(dir / "b"), "B");
  // The script lies on drive 2, which the name does not say.
  EXPECT_EQ(On(camera, {"script", "HELLO.CSM"}).out, "Script name:  Hello script\n");
  // This command and the next are judged by their exit status alone, inside On.
  On(camera, {"run", "HELLO.CSM"});
  On(camera, {"group", "PAIR", "1:DCIM/A.JPG", "3:DCIM/B.JPG"});
}

}  // namespace
}  // namespace kavlo::cli_e2e
