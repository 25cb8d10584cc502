// The program's own checks of camera paths held against the control's answers, and its changes
// to the camera's files (the check before an upload, the erase of a folder with what it holds),
// against the emulated camera in virtual time.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "camera_changes.h"
#include "camera_fixture.h"
#include "camera_paths.h"
#include "emulator/command_table.h"
#include "emulator/file_system.h"
#include "interruption.h"
#include "kavlo/host.h"
#include "kavlo/results.h"
#include "link/command_codes.h"

namespace kavlo::cli {
namespace {

class CliCameraChangesTest : public ::testing::Test, protected EmulatedCamera {
 protected:
  void SetUp() override { ASSERT_EQ(ctrl.Connect(TRUE), 0); }
  emu::FileSystemModel& Fs() { return camera.Model().files; }

  // Runs `member` and tells whether the control refused it as the CLI's check would: with
  // RESULT_INVALID_ARG and nothing sent.
  bool ControlRefuses(const std::function<LONG()>& member) {
    MarkSent();
    const LONG r = member();
    return r == RESULT_INVALID_ARG && SentCodes().empty();
  }

  static HostFileRef Ref(const std::string& path) {
    HostFileRef ref;
    std::string error;
    EXPECT_TRUE(ParseCameraPath(path, ref, error)) << path << ": " << error;
    return ref;
  }
  static CameraItem Folder(const std::string& path) { return {Ref(path), path, true}; }
  static std::vector<std::string> Paths(const ErasePlan& plan) {
    std::vector<std::string> paths;
    for (const CameraItem& item : plan.items) paths.push_back(item.path);
    return paths;
  }
};

// The CLI refuses a path before connecting exactly when the control would refuse it without
// sending anything, for each kind of use; where the CLI is stricter on purpose, the row says so.
TEST_F(CliCameraChangesTest, PathChecksAgreeWithTheControl) {
  const std::string folder31 = std::string(30, 'F') + "/";
  const std::string folder32 = std::string(31, 'F') + "/";
  const std::vector<std::string> names = {"1:NAME.EXT",
                                          "1:ABCDEFGH.TXT",
                                          "1:ABCDEFGHI",
                                          "1:A.B.C",
                                          "1:.EXT",
                                          "1:NAME.",
                                          "1:NAME.TEXT",
                                          "1:ABCDEFGHIJKLM",
                                          "1:FOLDER/",
                                          "1:FOLDER/SUB/",
                                          "1:FOLDER/NAME.EXT",
                                          "1:FOLDER",
                                          "1:" + folder31,
                                          "1:" + folder32,
                                          "1:" + folder31 + "A.B",
                                          "1:" + folder32 + "A.B",
                                          "1:",
                                          "1:/",
                                          "-1:NAME",
                                          "0:A.JPG",
                                          "1:DCIM/ A B.c",
                                          "DCIM/PIC.JPG",
                                          "PIC.JPG",
                                          "1:DCIM/TOOLONGNAME.JPG",
                                          "1:DCIM/SUB/A.B"};
  HGLOBAL block = GlobalAlloc(GHND, 1);
  const HostFileRef group = Ref("1:GROUP");
  struct Use {
    CameraPathUse use;
    const char* what;
    std::function<LONG(const HostFileRef&)> member;
  };
  const std::vector<Use> uses = {
      {CameraPathUse::kFile, "GetData",
       [&](const HostFileRef& ref) {
         HGLOBAL data = nullptr;
         LONG size = 0;
         const LONG r = ctrl.GetData(kDataFile, &ref, 0, &data, &size);
         if (data) GlobalFree(data);
         return r;
       }},
      {CameraPathUse::kFile, "SetData",
       [&](const HostFileRef& ref) { return ctrl.SetData(kDataFile, &ref, 0, block, 1); }},
      {CameraPathUse::kFile, "GetFileTag",
       [&](const HostFileRef& ref) {
         void* tag = nullptr;
         const LONG r = ctrl.GetFileTag(&ref, LONG(FourCC("date")), &tag);
         CoTaskMemFree(tag);
         return r;
       }},
      {CameraPathUse::kFile, "RunApp",
       [&](const HostFileRef& ref) {
         LONG param = 0;
         return ctrl.RunApp(&ref, &param);
       }},
      {CameraPathUse::kFileOrFolder, "EraseFile",
       [&](const HostFileRef& ref) { return ctrl.EraseFile(&ref); }},
      {CameraPathUse::kFolder, "CreateDirectory",
       [&](const HostFileRef& ref) { return ctrl.CreateDirectory(&ref); }},
      {CameraPathUse::kAny, "CreateGroup",
       [&](const HostFileRef& ref) { return ctrl.CreateGroup(&group, 1, &ref); }},
  };
  for (const std::string& name : names) {
    const HostFileRef ref = Ref(name);
    const std::string_view path(ref.path);
    for (const Use& use : uses) {
      SCOPED_TRACE(name + " for " + use.what);
      std::string error;
      const bool cliRefuses = !CheckCameraPath(ref, use.use, name, error);
      const bool controlRefuses = ControlRefuses([&] { return use.member(ref); });
      // mkdir wants the folder with its closing '/': the control would take a last part for a
      // file name and quietly make the folder above it.
      const bool stricter = use.use == CameraPathUse::kFolder && !path.ends_with('/') &&
                            path.find('/') != std::string_view::npos;
      if (stricter) {
        EXPECT_TRUE(cliRefuses);
      } else {
        EXPECT_EQ(cliRefuses, controlRefuses) << error;
      }
      if (cliRefuses) {
        EXPECT_NE(error.find("\"" + name + "\""), std::string::npos) << error;
      }
    }
  }
  GlobalFree(block);
}

TEST_F(CliCameraChangesTest, AFileIsFoundByOneListingOfItsFolderInEitherCase) {
  Fs().AddFolder(1, "DCIM/");
  Fs().AddFile(1, "DCIM/", "PIC00001.JPG");
  Fs().AddFile(1, "", "README.TXT");
  const struct {
    const char* path;
    bool exists;
  } rows[] = {{"1:DCIM/PIC00001.JPG", true},
              {"1:DCIM/pic00001.jpg", true},
              {"1:DCIM/PIC00002.JPG", false},
              {"1:README.TXT", true},
              {"1:DCIM", true},  // the folder itself, as a name in the top folder
              {"1:NEW.JPG", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    MarkSent();
    bool exists = !row.exists;
    EXPECT_EQ(CameraFileExists(ctrl, Ref(row.path), exists), 0);
    EXPECT_EQ(exists, row.exists);
    EXPECT_EQ(SentCodes(), std::vector<uint16_t>{kCmdGetFolderItems});
  }
  bool exists = true;
  EXPECT_LT(CameraFileExists(ctrl, Ref("1:NOPE/A.JPG"), exists), RESULT_CAMERA_STATUS_BASE + 1);
}

// A folder's files and folders are erased before it, deepest first, each by one EraseFile; a
// failure stops there and the rest is left as it was.
TEST_F(CliCameraChangesTest, AFolderIsErasedDeepestFirstAndAFailureStopsThere) {
  for (const char* folder : {"DCIM/", "DCIM/A/", "DCIM/A/B/", "DCIM/C/", "OTHER/"})
    Fs().AddFolder(1, folder);
  Fs().AddFile(1, "DCIM/", "ONE.JPG");
  Fs().AddFile(1, "DCIM/A/", "TWO.JPG");
  Fs().AddFile(1, "DCIM/A/B/", "THREE.JPG");
  Fs().AddFile(1, "DCIM/", "FOUR.JPG");
  Fs().AddFile(1, "OTHER/", "KEEP.JPG");

  ErasePlan plan;
  std::string error;
  MarkSent();
  ASSERT_EQ(PlanFolderErase(ctrl, Folder("1:DCIM/"), plan, error), 0) << error;
  EXPECT_EQ(SentCodes(), std::vector<uint16_t>(4, kCmdGetFolderItems));  // one listing a folder
  EXPECT_EQ(Paths(plan),
            (std::vector<std::string>{"1:DCIM/ONE.JPG", "1:DCIM/FOUR.JPG", "1:DCIM/A/TWO.JPG",
                                      "1:DCIM/A/B/THREE.JPG", "1:DCIM/A/B/", "1:DCIM/A/",
                                      "1:DCIM/C/", "1:DCIM/"}));
  EXPECT_EQ(plan.files, 4u);
  EXPECT_EQ(plan.folders, 4u);

  // The camera refuses THREE.JPG: what comes after it is not asked for.
  emu::CommandHandler erase = *camera.Commands().Find(kCmdEraseFile);
  camera.Commands().Add(
      kCmdEraseFile, [erase](const emu::CommandRequest& request, emu::CameraModel& model) {
        if (request.bytes.size() >= 64 &&
            std::string(request.bytes.begin() + 48, request.bytes.begin() + 57) == "THREE.JPG")
          return emu::CommandReply::Status(7);
        return erase(request, model);
      });
  size_t done = 0;
  std::vector<std::string> erased;
  MarkSent();
  EXPECT_EQ(EraseInOrder(ctrl, plan, done,
                         [&erased](const CameraItem& item) { erased.push_back(item.path); }),
            RESULT_CAMERA_STATUS_BASE - 7);
  EXPECT_EQ(done, 3u);
  const std::vector<std::string> planned = Paths(plan);
  EXPECT_EQ(erased, (std::vector<std::string>(planned.begin(), planned.begin() + 3)));
  EXPECT_EQ(SentCodes(), std::vector<uint16_t>(4, kCmdEraseFile));
  EXPECT_NE(Fs().FindFile(1, "DCIM/A/B/", "THREE.JPG"), nullptr);
  EXPECT_NE(Fs().FindFolder(1, "DCIM/A/B/"), nullptr);
  EXPECT_EQ(Fs().FindFile(1, "DCIM/A/", "TWO.JPG"), nullptr);

  // Once the camera takes it, the rest goes, each folder by the erase of an empty folder.
  camera.Commands().Add(kCmdEraseFile, erase);
  MarkSent();
  ErasePlan rest;
  ASSERT_EQ(PlanFolderErase(ctrl, Folder("1:DCIM/"), rest, error), 0) << error;
  ASSERT_EQ(EraseInOrder(ctrl, rest, done, {}), 0);
  EXPECT_EQ(done, 5u);
  EXPECT_EQ(Fs().FindFolder(1, "DCIM/"), nullptr);
  EXPECT_NE(Fs().FindFile(1, "OTHER/", "KEEP.JPG"), nullptr);
  for (uint16_t code : SentCodes()) EXPECT_NE(code, kCmdEraseFolder);  // never the erase of all

  // A stop before the next item erases nothing more.
  Fs().AddFolder(1, "DCIM/");
  Fs().AddFile(1, "DCIM/", "ONE.JPG");
  ASSERT_EQ(PlanFolderErase(ctrl, Folder("1:DCIM/"), rest, error), 0) << error;
  DeferStops defer;
  RequestStop(143, "SIGTERM", "stopped by SIGTERM");
  EXPECT_EQ(EraseInOrder(ctrl, rest, done, {}), RESULT_CANCELLED);
  EXPECT_EQ(done, 0u);
  EXPECT_NE(Fs().FindFile(1, "DCIM/", "ONE.JPG"), nullptr);
  ClearStop();
}

// An item the camera lists under a name that would not lead back to it, or that the control
// cannot send, is found while planning: nothing at all is erased.
TEST_F(CliCameraChangesTest, AnItemThatCannotBeNamedStopsThePlanBeforeAnyErase) {
  const struct {
    const char* what;
    std::function<void(emu::FileSystemModel&)> shape;
    const char* says;
  } rows[] = {
      {"a name longer than 8.3",
       [](emu::FileSystemModel& fs) { fs.AddFile(1, "DCIM/", "LONGERNAME.JPG"); },
       "1:DCIM/LONGERNAME.JPG in 1:DCIM/ cannot be erased by name"},
      {"a folder path past 31 characters",
       [](emu::FileSystemModel& fs) {
         fs.AddFolder(1, "DCIM/" + std::string(14, 'A') + "/");
         fs.AddFolder(1, "DCIM/" + std::string(14, 'A') + "/" + std::string(12, 'B') + "/");
       },
       "a folder path on the camera holds at most 31 characters"},
      {"a name of dots", [](emu::FileSystemModel& fs) { fs.AddFile(1, "DCIM/", ".."); },
       "the camera lists it under a name that does not lead back to it"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Fs() = emu::FileSystemModel{};
    Fs().drives = {1};
    Fs().AddFolder(1, "DCIM/");
    Fs().AddFile(1, "DCIM/", "GOOD.JPG");
    row.shape(Fs());
    ErasePlan plan;
    std::string error;
    MarkSent();
    EXPECT_EQ(PlanFolderErase(ctrl, Folder("1:DCIM/"), plan, error), RESULT_INVALID_ARG);
    EXPECT_NE(error.find(row.says), std::string::npos) << error;
    EXPECT_TRUE(plan.items.empty());
    for (uint16_t code : SentCodes()) EXPECT_EQ(code, kCmdGetFolderItems);
  }
}

}  // namespace
}  // namespace kavlo::cli
