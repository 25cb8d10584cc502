// GetFileList (one folder and the whole camera), GetNewFileList and GetSystemFileList against
// the emulated camera's file system.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "commands/message_format.h"
#include "file_test_camera.h"
#include "platform/alloc_testing.h"

namespace kavlo {
namespace {

using PathList = std::vector<std::string>;

class FileListTest : public FileTestCamera {
 protected:
  // The example folder: 'A.JPG', the subfolder 'SUB', 'B.WAV', in that order.
  void MakeExampleFolder() {
    Fs().AddFolder(1, "FOLDER/");
    Fs().AddFile(1, "FOLDER/", "A.JPG");
    Fs().AddFolder(1, "FOLDER/SUB/");
    Fs().AddFile(1, "FOLDER/", "B.WAV");
  }

  // Lists and checks that the caller then owns exactly the list block (or nothing).
  LONG List(const HostFileRef* start, PathList* paths) {
    AllocationScope scope;
    LONG count = -1;
    // Neither start value is a possible answer: a count of -1 or a pointer of 1 still there after
    // the call shows that an output was not set. On failure the list must be null, or the checks
    // below would take address 1 for a block.
    HostFileRef* list = reinterpret_cast<HostFileRef*>(1);
    const LONG result = ctrl.GetFileList(start, &count, &list);
    EXPECT_TRUE(scope.Owns(0, list ? 1 : 0));
    if (list) {
      EXPECT_EQ(TaskBlockSize(list), size_t(count) * sizeof(HostFileRef));
      for (LONG i = 0; i < count; ++i) EXPECT_EQ(list[i].kind, 1);
    }
    *paths = Paths(list, count > 0 && list ? count : 0);
    // Kept apart from the paths because the two can differ: when memory runs out, the count is set
    // although there is no list.
    lastCount = count;
    CoTaskMemFree(list);
    return result;
  }

  LONG lastCount = -1;
};

// Files and subfolders come from one 0x4A request and keep the camera's order; they are not sorted
// by kind. The closing '/' is what tells a caller that SUB is a folder.
TEST_F(FileListTest, FolderListingAddsSlashToSubfolders) {
  MakeExampleFolder();
  const HostFileRef start = Ref("1:FOLDER/");
  PathList paths;
  ASSERT_EQ(List(&start, &paths), 0);
  EXPECT_EQ(paths, (PathList{"1:FOLDER/A.JPG", "1:FOLDER/SUB/", "1:FOLDER/B.WAV"}));
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0], Cat({Header(48, 0x4A), Be32(1), Field("FOLDER/", 32)}));
}

// Only the folder part of the start is sent. NAME.EXT does not exist on the camera and the listing
// still succeeds.
TEST_F(FileListTest, FolderListingOfAFileListsItsFolder) {
  MakeExampleFolder();
  const HostFileRef start = Ref("1:FOLDER/NAME.EXT");
  PathList paths;
  ASSERT_EQ(List(&start, &paths), 0);
  EXPECT_EQ(paths.size(), 3u);
  EXPECT_EQ(Sent()[0], Cat({Header(48, 0x4A), Be32(1), Field("FOLDER/", 32)}));
}

// The file name of the start is checked although it is not sent, and a refusal still sets the
// count to 0.
TEST_F(FileListTest, UnusableStartFileIsRefusedWithoutARequest) {
  for (const char* path : {"1:FOLDER/NAMETOOLONG.EXT", "A/B:C.D"}) {
    SCOPED_TRACE(path);
    const HostFileRef start = Ref(path);
    PathList paths;
    EXPECT_EQ(List(&start, &paths), RESULT_INVALID_ARG);
    EXPECT_EQ(lastCount, 0);
    EXPECT_TRUE(Sent().empty());
  }
}

TEST_F(FileListTest, MissingOutputsAreRefused) {
  LONG count = 0;
  HostFileRef* list = nullptr;
  // A null start is a valid request for the whole camera, so only the missing output can cause the
  // refusal.
  EXPECT_EQ(ctrl.GetFileList(nullptr, nullptr, &list), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.GetFileList(nullptr, &count, nullptr), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.GetNewFileList(&count, nullptr), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.GetSystemFileList(nullptr, &list), RESULT_INVALID_ARG);
  EXPECT_TRUE(Sent().empty());
}

// The list has three parts: the top folders met in the answers, without repeats, then the camera's
// folders, then its files. FOLDER/ therefore appears twice, once as a top folder and once as a
// folder. Files are asked for first with 0x40, then folders with 0x51, although the folders are
// listed first.
TEST_F(FileListTest, WholeCameraListsTopFoldersThenFoldersThenFiles) {
  Fs().AddFolder(1, "FOLDER/");
  Fs().AddFolder(1, "FOLDER/SUB/");
  Fs().AddFile(1, "FOLDER/SUB/", "A.JPG");
  Fs().AddFile(1, "FOLDER/", "B.JPG");
  PathList paths;
  ASSERT_EQ(List(nullptr, &paths), 0);
  EXPECT_EQ(paths, (PathList{"1:FOLDER/", "1:FOLDER/", "1:FOLDER/SUB/", "1:FOLDER/SUB/A.JPG",
                             "1:FOLDER/B.JPG"}));
  ASSERT_EQ(SentCodes(), (std::vector<uint16_t>{0x40, 0x51}));
  EXPECT_EQ(Sent()[0], Cat({Header(68, 0x40), Be32(1), Bytes(52, 0)}));
  EXPECT_EQ(Sent()[1], Header(12, 0x51));
}

// Unlike the whole-camera listing, this needs no folder request and adds no folder entries. The
// count is cut to the three entries received, a lower one is obeyed, and one with its top bit set
// gives a null list with a result of 0.
TEST_F(FileListTest, EveryFileGivesEachFileWithItsLengthFromOneExchange) {
  MakeExampleFolder();
  Fs().FindFile(1, "FOLDER/", "A.JPG")->content.assign(1234, 7);
  Fs().AddFile(2, "", "C.TXT", std::vector<uint8_t>(5, 1));
  struct Row {
    const char* what;
    std::map<uint16_t, uint32_t> counts;
    std::vector<std::pair<std::string, int32_t>> files;  // path and length, as listed
  };
  const Row rows[] = {
      {"as the camera lists them",
       {},
       {{"1:FOLDER/A.JPG", 1234}, {"1:FOLDER/B.WAV", 0}, {"2:C.TXT", 5}}},
      {"a count that promises more",
       {{0x40, 1000}},
       {{"1:FOLDER/A.JPG", 1234}, {"1:FOLDER/B.WAV", 0}, {"2:C.TXT", 5}}},
      {"a count that promises less", {{0x40, 1}}, {{"1:FOLDER/A.JPG", 1234}}},
      {"a count with its top bit set", {{0x40, 0x80000003u}}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Fs().countOverride = row.counts;
    const size_t sentBefore = Sent().size();
    AllocationScope scope;
    LONG count = -1;
    FileListEntry* files = reinterpret_cast<FileListEntry*>(1);
    ASSERT_EQ(ctrl.GetEveryFile(&count, &files), 0);
    ASSERT_EQ(Sent().size(), sentBefore + 1);
    EXPECT_EQ(Sent().back(), Cat({Header(68, 0x40), Be32(1), Bytes(52, 0)}));
    std::vector<std::pair<std::string, int32_t>> listed;
    for (LONG i = 0; files && i < count; ++i)
      listed.emplace_back(files[i].file.path, files[i].fileLength);
    EXPECT_EQ(listed, row.files);
    if (row.files.empty()) {
      EXPECT_EQ(files, nullptr);
    } else {
      EXPECT_EQ(TaskBlockSize(files), size_t(count) * sizeof(FileListEntry));
    }
    EXPECT_TRUE(scope.Owns(0, files ? 1 : 0));
    CoTaskMemFree(files);
  }
}

TEST_F(FileListTest, WholeCameraFolderTextsInTheControlsForm) {
  // Texts as the camera may send them: with or without the leading and the closing '/'.
  struct Row {
    std::string sent;
    PathList listed;  // the top folder, then the folder itself
  };
  // A leading '/' is removed and a closing one added if it is missing; a text without the leading
  // '/' is left alone. In the last row the text fills all 32 characters: the folder keeps its 31
  // letters and gains a '/', while the top folder is cut to 30 letters so that it ends in '/' at
  // 31 characters.
  const Row rows[] = {
      {"/A/B", {"1:A/", "1:A/B/"}},
      {"/A/B/", {"1:A/", "1:A/B/"}},
      {"A/B", {"1:A/", "1:A/B"}},  // no leading '/': passed on unchanged
      {"/", {"1:/", "1:"}},        // the drive's top folder
      {"/" + std::string(31, 'X'),
       {"1:" + std::string(30, 'X') + "/", "1:" + std::string(31, 'X') + "/"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sent);
    Fs().folders.clear();
    // The camera sends listedText in place of the folder's own name, which must not appear in the
    // result.
    Fs().AddFolder(1, "IGNORED/").listedText = row.sent;
    PathList paths;
    ASSERT_EQ(List(nullptr, &paths), 0);
    EXPECT_EQ(paths, row.listed);
  }
}

// Only the camera's own folder entries are returned; the top folders that GetFileList puts in
// front are not added here.
TEST_F(FileListTest, FolderListGivesTheCamerasFoldersFromOneExchange) {
  Fs().AddFolder(1, "DCIM/");
  Fs().AddFolder(3, "DCIM/TRIP/");
  const struct {
    const char* what;
    std::map<uint16_t, uint32_t> counts;
    PathList folders;
  } rows[] = {
      {"as the camera lists them", {}, {"1:DCIM/", "3:DCIM/TRIP/"}},
      {"a count that promises more", {{0x51, 40}}, {"1:DCIM/", "3:DCIM/TRIP/"}},
      {"a count with its top bit set", {{0x51, 0x80000002u}}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Fs().countOverride = row.counts;
    AllocationScope scope;
    LONG count = -1;
    HostFileRef* folders = reinterpret_cast<HostFileRef*>(1);
    ASSERT_EQ(ctrl.GetFolderList(&count, &folders), 0);
    EXPECT_EQ(Sent().back(), Header(12, 0x51));
    EXPECT_EQ(Paths(folders, folders ? count : 0), row.folders);
    EXPECT_EQ(folders == nullptr, row.folders.empty());
    EXPECT_TRUE(scope.Owns(0, folders ? 1 : 0));
    CoTaskMemFree(folders);
  }
}

// A file outside any folder gives its drive an entry "1:/" among the top folders, while its own
// path has no '/' at all. Each drive gets its own entry.
TEST_F(FileListTest, WholeCameraFileInTheTopFolderAddsSlash) {
  Fs().AddFile(1, "", "A.JPG");
  Fs().AddFile(3, "", "B.JPG");
  PathList paths;
  ASSERT_EQ(List(nullptr, &paths), 0);
  EXPECT_EQ(paths, (PathList{"1:/", "3:/", "1:A.JPG", "3:B.JPG"}));
}

// The files lie in 101 different top folders, F0 to F100, and only the first 100 are kept. The
// limit touches that part alone: with one camera folder and all 101 files the list has 202
// entries, and F100 shows up only in its file's path.
TEST_F(FileListTest, WholeCameraKeepsAtMostHundredTopFolders) {
  for (int i = 0; i < 101; ++i) {
    std::string folder = "F";
    folder += std::to_string(i);
    folder += '/';
    Fs().AddFile(1, folder, "A.JPG");
  }
  Fs().AddFolder(1, "F0/");
  PathList paths;
  ASSERT_EQ(List(nullptr, &paths), 0);
  ASSERT_EQ(paths.size(), 100u + 1u + 101u);
  EXPECT_EQ(paths[0], "1:F0/");
  EXPECT_EQ(paths[99], "1:F99/");
  EXPECT_EQ(paths[100], "1:F0/");  // the camera's folder list
  EXPECT_EQ(paths[101], "1:F0/A.JPG");
  EXPECT_EQ(paths.back(), "1:F100/A.JPG");  // every file, even past the table's end
}

// An empty camera and an answer without payload both count as success: result 0, count 0, a null
// list and nothing for the caller to free.
TEST_F(FileListTest, EmptyListsAllocateNothing) {
  PathList paths;
  ASSERT_EQ(List(nullptr, &paths), 0);
  EXPECT_EQ(lastCount, 0);

  Fs().emptyAnswers = {0x40, 0x41, 0x51, 0xB0};  // messageLength 8: no payload at all
  ASSERT_EQ(List(nullptr, &paths), 0);
  EXPECT_EQ(lastCount, 0);
  for (auto member : {&CKavloCtrl::GetNewFileList, &CKavloCtrl::GetSystemFileList}) {
    AllocationScope scope;
    LONG count = -1;
    HostFileRef* list = reinterpret_cast<HostFileRef*>(1);
    EXPECT_EQ((ctrl.*member)(&count, &list), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(scope.Balanced());
  }
}

TEST_F(FileListTest, NewAndSystemFiles) {
  Fs().AddFile(1, "FOLDER/", "OLD.JPG");
  Fs().AddFile(1, "FOLDER/", "NEW.JPG").isNew = true;
  Fs().AddFile(2, "", "TOP.JPG").isNew = true;
  // The camera holds bare names, and the listing puts "2:SYSTEM/" in front of each. The 16-letter
  // name leaves no room for a closing zero in its field, so reading has to stop at the field's
  // end.
  Fs().systemFiles = {"A.BIN", "B.BIN", std::string(16, 'S')};  // the last fills its field
  struct Row {
    LONG (CKavloCtrl::*member)(LONG*, HostFileRef**);
    uint16_t code;
    PathList listed;
  };
  const Row rows[] = {
      {&CKavloCtrl::GetNewFileList, 0x41, {"1:FOLDER/NEW.JPG", "2:TOP.JPG"}},
      {&CKavloCtrl::GetSystemFileList,
       0xB0,
       {"2:SYSTEM/A.BIN", "2:SYSTEM/B.BIN", "2:SYSTEM/" + std::string(16, 'S')}},
  };
  for (const Row& row : rows) {
    MarkSent();
    AllocationScope scope;
    LONG count = 0;
    HostFileRef* list = nullptr;
    ASSERT_EQ((ctrl.*row.member)(&count, &list), 0);
    EXPECT_TRUE(scope.Owns(0, 1));
    EXPECT_EQ(Paths(list, count), row.listed);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Header(12, row.code)}));
    CoTaskMemFree(list);
  }
}

TEST_F(FileListTest, CountsThatLieAreCutToTheEntriesReceived) {
  MakeExampleFolder();
  Fs().systemFiles = {"A.BIN", "B.BIN"};
  for (emu::EmulatedFile& f : Fs().files) f.isNew = true;
  const HostFileRef folder = Ref("1:FOLDER/");
  struct Row {
    const char* what;
    std::map<uint16_t, uint32_t> counts;
    const HostFileRef* start;
    size_t listed;
  };
  // The sums are top folders, folders and files: 1 + 2 + 2 for the example folder. The two answers
  // are cut separately, so a files count with its top bit set loses the files but still leaves 1 +
  // 2 entries, the top folder now coming from the folder list. 0x7FFFFFFF is the largest count
  // that is still positive, and it too is cut to what arrived.
  const Row rows[] = {
      {"folder, count too high", {{0x4A, 1000}}, &folder, 3},
      {"folder, count too low", {{0x4A, 1}}, &folder, 1},
      {"folder, top bit", {{0x4A, 0x80000003u}}, &folder, 0},
      {"camera, files too high", {{0x40, 0x7FFFFFFFu}}, nullptr, 1 + 2 + 2},
      {"camera, folders too high", {{0x51, 40}}, nullptr, 1 + 2 + 2},
      {"camera, both top bit", {{0x40, 0xFFFFFFFFu}, {0x51, 0x80000000u}}, nullptr, 0},
      {"camera, files top bit", {{0x40, 0x80000002u}}, nullptr, 1 + 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Fs().countOverride = row.counts;
    PathList paths;
    ASSERT_EQ(List(row.start, &paths), 0);
    EXPECT_EQ(lastCount, LONG(row.listed));
    EXPECT_EQ(paths.size(), row.listed);
  }
  for (uint16_t code : {0x41, 0xB0}) {
    // Nine are promised and two arrive, and the block is sized for two. With the top bit set,
    // further down, the same call gives no block.
    Fs().countOverride = {{code, 9}};
    LONG count = 0;
    HostFileRef* list = nullptr;
    AllocationScope scope;
    auto member = code == 0x41 ? &CKavloCtrl::GetNewFileList : &CKavloCtrl::GetSystemFileList;
    ASSERT_EQ((ctrl.*member)(&count, &list), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(TaskBlockSize(list), 2 * sizeof(HostFileRef));
    CoTaskMemFree(list);
    Fs().countOverride = {{code, 0x80000001u}};
    ASSERT_EQ((ctrl.*member)(&count, &list), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(scope.Balanced());
  }
}

// Item names of the full 16 characters have no closing zero. They must come out whole, with
// nothing from the bytes behind them, and the folder still gains its '/'.
TEST_F(FileListTest, OversizedItemNamesStayInTheirFields) {
  Fs().AddFile(1, "", std::string(16, 'N'));
  Fs().AddFolder(1, std::string(16, 'D') + "/");
  const HostFileRef top = Ref("1:");
  PathList paths;
  ASSERT_EQ(List(&top, &paths), 0);
  EXPECT_EQ(paths, (PathList{"1:" + std::string(16, 'N'), "1:" + std::string(16, 'D') + "/"}));
}

TEST_F(FileListTest, ShortAnswersAreRefused) {
  // A payload too short to hold its count.
  const HostFileRef folder = Ref("1:");
  // Two bytes are an error where no bytes at all would mean an empty list. Codes 0x40 and 0x51 are
  // both reached through a null start; for 0x51 the files answer is good and the call fails only
  // at its second request.
  for (uint16_t code : {0x4A, 0x40, 0x51, 0x41, 0xB0}) {
    SCOPED_TRACE(code);
    camera.Commands().Remove(code);
    AnswerWith(code, {0, 0});
    AllocationScope scope;
    LONG count = -1;
    HostFileRef* list = nullptr;
    LONG result = code == 0x4A   ? ctrl.GetFileList(&folder, &count, &list)
                  : code == 0x41 ? ctrl.GetNewFileList(&count, &list)
                  : code == 0xB0 ? ctrl.GetSystemFileList(&count, &list)
                                 : ctrl.GetFileList(nullptr, &count, &list);
    EXPECT_EQ(result, RESULT_BAD_RESPONSE);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(scope.Balanced());
    emu::InstallFileCommands(camera.Commands());
  }
  // A file list whose answer ends inside the second entry gives one file.
  Fs().AddFile(1, "", "A.JPG");
  Fs().AddFile(1, "", "B.JPG");
  camera.Commands().Add(0x41, [](const emu::CommandRequest&, emu::CameraModel&) {
    emu::CommandReply reply;
    // One whole entry of 4 + 32 + 16 + 4 + 4 = 60 bytes, followed by 30 more, half of a second
    // one. The count says 2, but only the complete entry may be listed.
    reply.Be32(2).Append(Cat({Be32(1), Field("", 32), Field("A.JPG", 16), Be32(5), Be32(0)}));
    return reply.Append(Bytes(30, 'x'));
  });
  LONG count = 0;
  HostFileRef* list = nullptr;
  ASSERT_EQ(ctrl.GetNewFileList(&count, &list), 0);
  EXPECT_EQ(Paths(list, count), (PathList{"1:A.JPG"}));
  CoTaskMemFree(list);
}

TEST_F(FileListTest, CameraStatusAndFailedExchangeFreeEverything) {
  Fs().AddFile(1, "FOLDER/", "A.JPG");
  const HostFileRef folder = Ref("1:NOSUCH/");
  struct Row {
    const char* what;
    std::function<void()> shape;
    const HostFileRef* start;
    LONG result;
    bool linkUp;
    std::vector<uint16_t> codes;
  };
  // Statuses up to 999 become -101000 minus the status, so 999 gives -101999; 1000 would leave
  // that range and becomes RESULT_BAD_RESPONSE. A status ends the call after one request and keeps
  // the link. A failed exchange is tried once more, hence the doubled codes, and then the link is
  // closed.
  const Row rows[] = {
      {"folder missing", [] {}, &folder, -101007, true, {0x4A}},
      {"files refused",
       [&] {
         Fs().forcedStatus = {{0x40, 3}};
       },
       nullptr,
       -101003,
       true,
       {0x40}},
      {"folders refused after files",
       [&] {
         Fs().forcedStatus = {{0x51, 999}};
       },
       nullptr,
       -101999,
       true,
       {0x40, 0x51}},
      {"status above 999",
       [&] {
         Fs().forcedStatus = {{0x51, 1000}};
       },
       nullptr,
       RESULT_BAD_RESPONSE,
       true,
       {0x40, 0x51}},
      {"files exchange fails",
       [&] { FailNextExchange(); },
       nullptr,
       RESULT_COMM_FAILED,
       false,
       {0x40, 0x40}},
      {"folders exchange fails",
       [&] { FailExchangeOf(0x51); },
       nullptr,
       RESULT_COMM_FAILED,
       false,
       {0x40, 0x51, 0x51}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(ctrl.Connect(TRUE), 0);
    Fs().forcedStatus.clear();
    row.shape();
    MarkSent();
    PathList paths;
    EXPECT_EQ(List(row.start, &paths), row.result);
    EXPECT_EQ(lastCount, 0);
    EXPECT_EQ(!world.OpenPorts().empty(), row.linkUp);
    std::vector<uint16_t> codes;
    // Opening messages are left out, so the rows state only the file requests and not the traffic
    // of a link being opened again.
    for (uint16_t c : SentCodes())
      if (c != kCmdOpening) codes.push_back(c);
    EXPECT_EQ(codes, row.codes);
    emu::InstallFileCommands(camera.Commands());
  }
}

TEST_F(FileListTest, OutOfMemory) {
  MakeExampleFolder();
  Fs().AddFile(1, "", "NEW.JPG").isNew = true;
  const HostFileRef folder = Ref("1:FOLDER/");
  struct Row {
    const char* what;
    const HostFileRef* start;
    uint64_t failing;  // which task-memory allocation fails
    LONG count;        // what the caller's count then holds
    std::vector<uint16_t> codes;
  };
  // The whole-camera listing allocates twice. The working list comes after the files answer, so
  // its failure stops before 0x51 with a count of 0. The final list comes after both answers, when
  // the count is already known: 2 top folders, "1:FOLDER/" and "1:/", 2 folders and 3 files.
  const Row rows[] = {
      {"folder list", &folder, 1, 3, {0x4A}},
      {"camera working list", nullptr, 1, 0, {0x40}},
      {"camera list", nullptr, 2, 2 + 2 + 3, {0x40, 0x51}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MarkSent();
    FailNthAllocation(row.failing, AllocKind::kTask);
    PathList paths;
    EXPECT_EQ(List(row.start, &paths), RESULT_OUT_OF_MEMORY);
    EXPECT_EQ(lastCount, row.count);
    EXPECT_EQ(SentCodes(), row.codes);
  }
  Fs().systemFiles = {"A.BIN"};
  for (auto member : {&CKavloCtrl::GetNewFileList, &CKavloCtrl::GetSystemFileList}) {
    AllocationScope scope;
    FailNthAllocation(1, AllocKind::kTask);
    LONG count = 0;
    HostFileRef* list = nullptr;
    EXPECT_EQ((ctrl.*member)(&count, &list), RESULT_OUT_OF_MEMORY);
    // The count says 1 although the list is null, so after a failure a caller must go by the
    // result and not by the count.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(scope.Balanced());
  }
}

}  // namespace
}  // namespace kavlo
