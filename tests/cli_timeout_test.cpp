// --timeout: the parser, the ways the time-out ends a command, and the program end to end against
// `kavlo emulate` with a camera that stops answering and with transfers it cancels.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli_e2e_process.h"
#include "command_timeout.h"
#include "interruption.h"

namespace kavlo::cli {
namespace {

using cli_e2e::EmulatorProcess;
using cli_e2e::RunKavlo;
using cli_e2e::RunResult;
using cli_e2e::ScratchFolder;
using nlohmann::json;

TEST(CommandTimeoutOption, ParsesSecondsToMilliseconds) {
  struct Good {
    const char* text;
    uint64_t ms;
  };
  for (const Good& row : {Good{"2", 2000}, Good{"0.5", 500}, Good{"2.25", 2250}, Good{".5", 500},
                          Good{"7.", 7000}, Good{"0.001", 1}, Good{"1000000", 1000000000}}) {
    uint64_t ms = 0;
    std::string error;
    EXPECT_TRUE(ParseTimeout(row.text, ms, error)) << row.text << ": " << error;
    EXPECT_EQ(ms, row.ms) << row.text;
  }
  struct Bad {
    const char* text;
    const char* message;
  };
  for (const Bad& row :
       {Bad{"", "is not a number of seconds"}, Bad{".", "is not a number"}, Bad{"0", "is no time"},
        Bad{"0.000", "is no time"}, Bad{"-1", "is not a number"}, Bad{"2s", "is not a number"},
        Bad{"1e3", "is not a number"}, Bad{"1.2345", "more than three decimals"},
        Bad{"1000000.001", "more than 1000000"},
        Bad{"99999999999999999999", "more than 1000000"}}) {
    uint64_t ms = 0;
    std::string error;
    EXPECT_FALSE(ParseTimeout(row.text, ms, error)) << row.text;
    EXPECT_NE(error.find(row.message), std::string::npos) << row.text << ": " << error;
  }
}

TEST(CommandTimeoutOption, GraceIsTheLargestAnswersLineTimeAndASecond) {
  // 65,536 bytes of 10 bits: 5,688.9 ms at 115,200 bit/s, 68,266.7 ms at 9,600 (rounded up).
  EXPECT_EQ(CancelGraceMs(115200), 5689u + 1000u);
  EXPECT_EQ(CancelGraceMs(9600), 68267u + 1000u);
}

// The three ways a time-out ends, each in a child process: nothing to cancel (at once), a
// transfer that does not stop in its grace, and a result already printed (no end at all).
TEST(CommandTimeoutEnding, EndsAtOnceOrAfterTheGraceOrNotAtAll) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Nothing armed: the program ends as the time runs out.
  EXPECT_EXIT(
      {
        const CommandTimeout timeout(100, 0, "0.1", true);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "gave up: the command's time-out of 0.1 s ran out");
  // A transfer asked to stop that never does: the grace at an unreachably fast rate is about a
  // second, then the program ends.
  EXPECT_EXIT(
      {
        ArmCancelFlag(true);
        const CommandTimeout timeout(100, INT32_MAX, "0.1", false);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "did not stop within 1.0 s after it");
  // A transfer that stops within its grace, and a command whose result is being printed when
  // the time runs out, end by themselves.
  EXPECT_EXIT(
      {
        ArmCancelFlag(true);
        {
          const CommandTimeout timeout(100, INT32_MAX, "0.1", false);
          std::this_thread::sleep_for(std::chrono::milliseconds(400));
          if (!CommandTimedOut() || !StopRequested()) std::exit(3);
        }
        ArmCancelFlag(false);
        ClearStop();
        const CommandTimeout timeout(100, 0, "0.1", false);
        const FinalOutput printing;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// --- End to end ---

json ParseOutput(const RunResult& run) {
  json parsed = json::parse(run.out, nullptr, false);
  EXPECT_TRUE(parsed.is_object()) << "stdout: " << run.out << "\nstderr: " << run.err;
  return parsed;
}

TEST(CommandTimeoutEndToEnd, ACameraThatStopsAnsweringIsGivenUpOnAtTheTimeout) {
  // The camera answers the connect's opening command, then nothing more. On its own the link
  // would give up after a word time-out and a failed reconnect (RESULT_COMM_FAILED).
  EmulatorProcess camera({"--fault", "silent-after=1", "--fault", "silent-for-good"});
  ASSERT_FALSE(camera.Path().empty());
  const RunResult run = RunKavlo({"--port", camera.Path(), "--timeout", "0.5", "--json", "status"});
  EXPECT_EQ(run.status, 1) << run.err;
  const json answer = ParseOutput(run);
  EXPECT_EQ(answer.value("name", ""), "RESULT_CANCELLED");
  EXPECT_EQ(answer.value("timeout", 0.0), 0.5);
  EXPECT_NE(answer.value("message", "").find("time-out of 0.5 s ran out"), std::string::npos);
  EXPECT_NE(run.err.find("kavlo: gave up: the command's time-out of 0.5 s ran out (--timeout 0.5)"),
            std::string::npos)
      << run.err;
}

TEST(CommandTimeoutEndToEnd, TransfersAreCancelledCleanlyOnBothSides) {
  // A file that takes about 30 s at the line's pace: the time-out falls in the middle of it.
  ScratchFolder dir;
  std::vector<char> content(350000);
  std::mt19937 random(7);
  for (char& c : content) c = char(random());
  std::ofstream(dir / "big.bin", std::ios::binary)
      .write(content.data(), std::streamsize(content.size()));
  std::ofstream(dir / "state.json")
      << R"({"files": [{"drive": 1, "folder": "", "name": "BIG.BIN", "content": {"file": "big.bin"}}]})";
  EmulatorProcess camera({"--state", dir / "state.json"});
  ASSERT_FALSE(camera.Path().empty());

  ScratchFolder out;
  const RunResult get = RunKavlo(
      {"--port", camera.Path(), "--timeout", "3", "--json", "get", "1:BIG.BIN", "-o", out / "big"});
  EXPECT_EQ(get.status, 1) << get.err;
  const json got = ParseOutput(get);
  EXPECT_EQ(got.value("name", ""), "RESULT_CANCELLED");
  EXPECT_EQ(got.value("timeout", 0.0), 3.0);
  // The download stopped itself (its own failure names the time-out): nothing is left here.
  EXPECT_NE(got.value("message", "").find("downloading 1:BIG.BIN failed: the command's time-out"),
            std::string::npos)
      << got.dump();
  EXPECT_TRUE(out.Names().empty());

  const RunResult put =
      RunKavlo({"--port", camera.Path(), "--timeout", "3", "put", dir / "big.bin", "1:UP.BIN"});
  EXPECT_EQ(put.status, 1) << put.err;
  EXPECT_NE(put.err.find("failed: the command's time-out of 3 s ran out (--timeout 3)"),
            std::string::npos)
      << put.err;
  // The cancelled upload was erased from the camera again.
  const RunResult listing = RunKavlo({"--port", camera.Path(), "--json", "ls", "1:"});
  EXPECT_EQ(listing.status, 0) << listing.err;
  const json entries = ParseOutput(listing).value("entries", json::array());
  ASSERT_EQ(entries.size(), 1u) << entries.dump();
  EXPECT_EQ(entries[0].value("path", ""), "1:BIG.BIN");
}

TEST(CommandTimeoutEndToEnd, BadValuesAreBadUsage) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--timeout", "", "status"},
           {"--timeout", "0", "status"},
           {"--timeout", "soon", "status"},
           {"--timeout", "5", "register", "--registry", "/tmp/kavlo-timeout-none.reg"}}) {
    const RunResult run = RunKavlo(args);
    EXPECT_EQ(run.status, 2) << args[1] << ": " << run.err;
    EXPECT_NE(run.err.find("--timeout"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace kavlo::cli
