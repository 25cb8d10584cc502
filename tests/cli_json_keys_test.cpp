// The keys of the program's --json answers are its contract with other programs: keys may be
// added, never renamed or removed. Each row holds the skeleton of one answer (every key it must
// have, with a value of the kind it must hold); the program's answer may hold more.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_e2e_process.h"

namespace kavlo::cli_e2e {
namespace {

using nlohmann::json;

// Whether `actual` holds every key of `skeleton` with a value of the same kind, recursively:
// an object's keys one by one, a list's every item against the skeleton's first item; a null in
// the skeleton stands for a value of any kind. Returns the first difference, or an empty text.
std::string MissingFrom(const json& skeleton, const json& actual, const std::string& where) {
  // Signed, unsigned and floating numbers share one kind, so a skeleton's 0 accepts -5, 7 or 1.5
  // but not true or "0".
  const auto kind = [](const json& j) -> std::string {
    if (j.is_number()) return "number";
    return j.type_name();
  };
  // This has to come before the comparison of kinds, otherwise a null in the skeleton would accept
  // nothing but a null.
  if (skeleton.is_null()) return {};
  // Past this check both sides have the same kind, so the branches below need to test only the
  // skeleton. An answer that did not parse is caught here too, because a discarded value has a
  // kind of its own.
  if (kind(skeleton) != kind(actual))
    return where + " is " + kind(actual) + ", not " + kind(skeleton);
  if (skeleton.is_object()) {
    for (const auto& [key, value] : skeleton.items()) {
      // The lookup below is on a const object, where operator[] must not be given an absent key,
      // so presence is tested first.
      if (!actual.contains(key)) return where + "." + key + " is missing";
      // The path grows by one key at each level, so a difference deep in an answer reads like
      // "answer.identity.vdid is missing".
      if (std::string d = MissingFrom(value, actual[key], where + "." + key); !d.empty()) return d;
    }
  } else if (skeleton.is_array() && !skeleton.empty()) {
    // An empty list cannot show the keys of its items, so it counts as a difference. A skeleton
    // that is itself an empty list accepts a list of any length.
    if (actual.empty()) return where + " is empty";
    for (size_t i = 0; i < actual.size(); ++i)
      if (std::string d =
              MissingFrom(skeleton[0], actual[i], where + "[" + std::to_string(i) + "]");
          !d.empty())
        return d;
  }
  // Values themselves are not compared: two texts or two numbers match whatever they hold.
  return {};
}

// One camera serves all the rows in turn, so a row can rely on what an earlier one left in the
// scratch folder or on the camera.
TEST(CliJsonKeys, TheMainCommandsKeepEveryKey) {
  EmulatorProcess camera({"--no-pacing"});
  ASSERT_FALSE(camera.Path().empty());
  // A writable array, because mkdtemp replaces the X's in place.
  char folder[] = "/tmp/kavlo-keys-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;

  const json time = {{"year", 0}, {"month", 0},  {"day", 0},
                     {"hour", 0}, {"minute", 0}, {"second", 0}};
  const json identity = {{"recordVersion", 0}, {"hwrv", 0},  {"fwrv", 0},  {"vdid", ""},
                         {"ptid", ""},         {"fwcn", ""}, {"cccn", ""}, {"cacn", ""},
                         {"ipcn", ""},         {"ucrv", 0},  {"ccsv", 0},  {"carv", 0},
                         {"iprn", 0},          {"pcnt", 0},  {"scnt", 0},  {"rams", 0},
                         {"hprs", 0},          {"sern", 0},  {"crst", 0},  {"crstText", ""}};
  // The braces around the 0 of "reserved" make a list of one item, so the answer needs a non-empty
  // list holding numbers throughout.
  const json status = {{"recordVersion", 0}, {"extraWord1", 0}, {"extraWord0", 0},
                       {"signedLevel", 0},   {"reserved", {0}}, {"w1Bit31", 0},
                       {"w1Bit30", 0},       {"w1Bit29", 0},    {"w0Bit20", 0},
                       {"w0Bit24", 0},       {"w0Bit21", 0},    {"w0Bit25", 0},
                       {"stateWord0", 0},    {"stateWord1", 0}, {"stateWord2", 0}};
  const json error = {{"errorTime", time}, {"reserved", 0}, {"errorCode", 0}, {"errorText", ""}};
  // The outermost braces of "entries" make the list and the next ones its single object. With one
  // pair fewer, nlohmann would read the key and value pairs as an object, and the skeleton would
  // ask for the wrong kind.
  const json list = {{"count", 0}, {"entries", {{{"kind", 0}, {"drive", 0}, {"path", ""}}}}};
  // The 0 under "value" asks for a number, so this skeleton suits only features and tags whose
  // value is numeric, not text.
  const json value = {{"featureCode", ""}, {"valueType", 0}, {"value", 0}};
  const json failure = {{"result", 0}, {"name", ""}, {"message", ""}};
  // The first argument is taken by value, so the shared skeletons above stay as they are when keys
  // are added for one row.
  auto with = [](json object, const json& more) {
    object.update(more);
    return object;
  };
  // Only the presence of a numeric "result" is asked for here. That the command succeeded is
  // checked through the exit status.
  auto ok = [&with](const json& object) { return with(object, {{"result", 0}}); };

  // Rows expect exit status 0 unless they name another, as the last one does for a file that does
  // not exist.
  struct Row {
    std::vector<std::string> args;
    json skeleton;
    int status = 0;
  };
  // The order matters near the end: "get" writes a.jpg into the scratch folder, and "put" then
  // uploads that same file.
  const std::vector<Row> rows = {
      {{"detect"}, ok({{"actualPort", 0}, {"device", ""}})},
      {{"identity"}, ok(identity)},
      {{"status"}, ok(status)},
      {{"error"}, ok(error)},
      {{"summary"}, ok({{"identity", identity}, {"status", status}, {"error", error}})},
      {{"ls"}, ok(list)},
      {{"ls", "1:DCIM/"}, ok(list)},
      {{"ls", "--new"}, ok(list)},
      {{"ls", "--system"}, ok(list)},
      {{"info", "1:DCIM/PIC00001.JPG"},
       ok({{"recordVersion", 0},
           {"imcnCode", ""},
           {"fileLength", 0},
           {"dateTime1", time},
           {"dateTime2", time},
           {"bitsPerPixel", 0},
           {"imageWidth", 0},
           {"imageHeight", 0},
           {"fixedZero1", 0},
           {"fixedZero2", 0},
           {"fixedOne", 0},
           {"sdssFlag", 0},
           {"imcnText", ""},
           {"pathCopy", ""}})},
      {{"tag", "1:DCIM/PIC00001.JPG"}, ok({{"items", {value}}})},
      {{"tag", "1:DCIM/PIC00001.JPG", "imwd"}, ok(value)},
      {{"features"}, ok({{"count", 0}, {"features", {""}}})},
      {{"feature", "flsh"}, ok(value)},
      {{"caps", "flsh"},
       ok({{"featureCode", ""},
           {"kind", 0},
           {"caption", ""},
           {"entryCount", 0},
           {"defaultValue", 0},
           {"entries", {{{"label", ""}, {"value", 0}}}}})},
      {{"caps", "evts"},
       ok({{"featureCode", ""},
           {"kind", 0},
           {"caption", ""},
           {"minimum", 0},
           {"maximum", 0},
           {"defaultValue", 0}})},
      {{"clock"}, ok(time)},
      {{"power"}, ok({{"value", 0}})},
      {{"s1"}, ok({{"value", 0}})},
      {{"pram-read", "0", "4"}, ok({{"size", 0}, {"data", ""}})},
      {{"script", "2:SYSTEM/HELLO.CSM"}, ok({{"name", ""}})},
      {{"run", "2:SYSTEM/HELLO.CSM"}, ok(json::object())},
      {{"raw", "00000008 01000000 0003 0000"}, ok({{"size", 0}, {"data", ""}})},
      {{"get", "1:DCIM/PIC00001.JPG", "-o", dir + "/a.jpg"},
       ok({{"path", ""}, {"type", ""}, {"size", 0}, {"output", ""}})},
      {{"get-all", "-o", dir + "/all"},
       ok({{"files",
            {{{"path", ""}, {"type", ""}, {"size", 0}, {"output", ""}, {"skipped", false}}}}})},
      {{"put", dir + "/a.jpg", "1:DCIM/UP.JPG"}, ok({{"path", ""}, {"size", 0}})},
      {{"info", "1:DCIM/NOPE.JPG"}, failure, 1},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"--port", camera.Path(), "--json"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const RunResult run = RunKavlo(args);
    // Names the failing row by its first two words, such as "ls --new", since the rows all share
    // the assertions below.
    SCOPED_TRACE(row.args.front() + (row.args.size() > 1 ? " " + row.args[1] : ""));
    EXPECT_EQ(run.status, row.status) << run.err;
    // With exceptions turned off, text that is not JSON gives a discarded value, which the next
    // line reports along with the raw output.
    const json answer = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(answer.is_discarded()) << run.out;
    // Comparing with an empty text, instead of testing a bool, makes a failure print which key
    // differs.
    EXPECT_EQ(MissingFrom(row.skeleton, answer, "answer"), "") << answer.dump();
  }

  // No camera: the failure also lists each port tried.
  const RunResult none = RunKavlo({"--port", "/dev/null", "--json", "status"});
  EXPECT_EQ(none.status, 1);
  // "group" is null because its kind is left open, and the false of "cameraAnswered" asks for a
  // boolean of either value. The list of ports must hold at least one item.
  EXPECT_EQ(MissingFrom(with(failure, {{"ports",
                                        {{{"port", 0},
                                          {"device", ""},
                                          {"status", ""},
                                          {"systemError", 0},
                                          {"systemMessage", ""},
                                          {"group", nullptr},
                                          {"cameraAnswered", false}}}}}),
                        json::parse(none.out, nullptr, false), "answer"),
            "")
      << none.out;

  // The error_code overload keeps a failed removal from throwing out of the test.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace kavlo::cli_e2e
