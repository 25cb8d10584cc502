// EraseFile, CreateDirectory and CreateGroup against the emulated camera.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "file_test_camera.h"
#include "platform/alloc_testing.h"

namespace kavlo {
namespace {

// Each test starts with drive 1 holding FOLDER/ with A.JPG inside. A call is judged twice: by the
// bytes it sent, read from Sent(), and by what Fs() holds afterwards.
class FileChangesTest : public FileTestCamera {
 protected:
  void SetUp() override {
    FileTestCamera::SetUp();
    Fs().AddFolder(1, "FOLDER/");
    Fs().AddFile(1, "FOLDER/", "A.JPG");
  }
  // The 36 bytes that name a folder in a request: the drive as a big-endian 32-bit number, then
  // the text in a 32-byte field. With the 12-byte header this makes the length of 48 used by the
  // folder requests.
  static Bytes DriveAndFolder(uint32_t drive, const std::string& folder) {
    return Cat({Be32(drive), Field(folder, 32)});
  }
};

// A folder takes up to two requests: 0x52 first, then 0x50 only if the camera refuses 0x52. The
// result comes from the last one sent, so statuses 5 and 7 give -101000 - 7 = -101007 and the 5 is
// dropped.
TEST_F(FileChangesTest, EraseFolderAsksToRemoveThenToErase) {
  struct Row {
    const char* what;
    std::map<uint16_t, uint16_t> forced;
    LONG result;
    std::vector<uint16_t> codes;
  };
  // Row order matters: the forced statuses leave the folder in place, and the last row needs
  // FOLDER/ still holding A.JPG, so that 0x52 is refused and 0x50 takes both away.
  const Row rows[] = {
      {"removed at once", {{0x52, 0}}, 0, {0x52}},
      {"refused, then erased", {{0x52, 5}, {0x50, 0}}, 0, {0x52, 0x50}},
      {"refused twice", {{0x52, 5}, {0x50, 7}}, -101007, {0x52, 0x50}},
      {"holds a file: erased with it", {}, 0, {0x52, 0x50}},
  };
  const HostFileRef folder = Ref("1:FOLDER/");
  const Bytes body = DriveAndFolder(1, "FOLDER/");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Fs().forcedStatus = row.forced;
    MarkSent();
    EXPECT_EQ(ctrl.EraseFile(&folder), row.result);
    EXPECT_EQ(SentCodes(), row.codes);
    for (const Bytes& sent : Sent()) EXPECT_EQ(Bytes(sent.begin() + 12, sent.end()), body);
    EXPECT_EQ(Sent()[0], Cat({Header(48, 0x52), body}));
  }
  EXPECT_EQ(Fs().FindFolder(1, "FOLDER/"), nullptr);
  EXPECT_TRUE(Fs().files.empty());
}

// A file is named by drive, folder and a 16-byte name, so the request is 12 + 36 + 16 = 64 bytes.
// A second erase is refused, but a refusal is still a complete answer and the port stays open.
TEST_F(FileChangesTest, EraseFileSendsItsReference) {
  const HostFileRef file = Ref("1:FOLDER/A.JPG");
  ASSERT_EQ(ctrl.EraseFile(&file), 0);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Cat(
                        {Header(64, 0x43), DriveAndFolder(1, "FOLDER/"), Field("A.JPG", 16)})}));
  EXPECT_TRUE(Fs().files.empty());
  EXPECT_EQ(ctrl.EraseFile(&file), -101000 - emu::kFsStatusNotFound);
  EXPECT_EQ(world.OpenPorts(), std::vector<int>{1});
}

TEST_F(FileChangesTest, RefusedWithoutAnExchange) {
  struct Row {
    const char* path;
    // A plain function pointer, which the lambdas below fit only while they capture nothing; the
    // control therefore comes in as an argument.
    LONG (*call)(CKavloCtrl&, const HostFileRef*);
  };
  auto erase = [](CKavloCtrl& c, const HostFileRef* r) { return c.EraseFile(r); };
  auto mkdir = [](CKavloCtrl& c, const HostFileRef* r) { return c.CreateDirectory(r); };
  // Text after the last '/' is taken as a file name. "1:NEW" therefore gives mkdir no folder to
  // create, while "1:NEW/TOOLONGNAME" has a folder but an unusable file name.
  const Row rows[] = {
      {"1:", erase}, {"1:FOLDER/A.B.C", erase},    {"A/B:C.D", erase}, {"1:NEW", mkdir},
      {"1:", mkdir}, {"1:NEW/TOOLONGNAME", mkdir},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const HostFileRef ref = Ref(row.path);
    EXPECT_EQ(row.call(ctrl, &ref), RESULT_INVALID_ARG);
  }
  HostFileRef wrongKind = Ref("1:FOLDER/");
  wrongKind.kind = 2;
  EXPECT_EQ(ctrl.EraseFile(&wrongKind), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.EraseFile(nullptr), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.CreateDirectory(nullptr), RESULT_INVALID_ARG);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(FileChangesTest, CreateDirectoryWithClosingSlash) {
  const HostFileRef folder = Ref("1:NEW/");
  ASSERT_EQ(ctrl.CreateDirectory(&folder), 0);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Cat({Header(48, 0x45), DriveAndFolder(1, "NEW/")})}));
  EXPECT_NE(Fs().FindFolder(1, "NEW/"), nullptr);
  // The file name is checked and not sent.
  const HostFileRef sub = Ref("1:NEW/SUB/IGNORED.TXT");
  ASSERT_EQ(ctrl.CreateDirectory(&sub), 0);
  EXPECT_EQ(Sent().back(), Cat({Header(48, 0x45), DriveAndFolder(1, "NEW/SUB/")}));
  EXPECT_EQ(ctrl.CreateDirectory(&folder), -101000 - emu::kFsStatusExists);
}

// A request without files is 12 + 16 + 4 = 32 bytes: header, group name, count. Each file adds 4 +
// 32 + 16 = 52, so two give 136. The group's own folder is not sent. A folder may be a member too
// and goes out with an empty name field.
TEST_F(FileChangesTest, CreateGroupRequests) {
  const HostFileRef group = Ref("1:FOLDER/GROUP1");
  const HostFileRef members[2] = {Ref("1:FOLDER/A.JPG"), Ref("SUB/", 2)};
  struct Row {
    const char* what;
    LONG count;
    const HostFileRef* list;
    size_t length;
  };
  const Row rows[] = {
      {"no files", 0, nullptr, 32},
      {"two files", 2, members, 136},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MarkSent();
    AllocationScope scope;
    ASSERT_EQ(ctrl.CreateGroup(&group, row.count, row.list), 0);
    EXPECT_TRUE(scope.Balanced());
    ASSERT_EQ(Sent().size(), 1u);
    Bytes expected =
        Cat({Header(uint32_t(row.length), 0x46), Field("GROUP1", 16), Be32(row.count)});
    if (row.count == 2)
      expected = Cat({expected, DriveAndFolder(1, "FOLDER/"), Field("A.JPG", 16),
                      DriveAndFolder(2, "SUB/"), Field("", 16)});
    EXPECT_EQ(Sent()[0], expected);
  }
  // Both rows used the same name, so the camera holds two groups called GROUP1, and the second has
  // the two members.
  ASSERT_EQ(Fs().groups.size(), 2u);
  EXPECT_EQ(Fs().groups[1].name, "GROUP1");
  EXPECT_EQ(Fs().groups[1].members.size(), 2u);
}

// 629 files make a message of 32 + 52 * 629 = 32740 bytes; one more would make 32792. The larger
// count is refused before task memory is taken or a byte is sent.
TEST_F(FileChangesTest, CreateGroupOfTheMostFilesOneMessageCarries) {
  const HostFileRef group = Ref("1:G");
  std::vector<HostFileRef> many(629, Ref("1:FOLDER/A.JPG"));
  ASSERT_EQ(ctrl.CreateGroup(&group, 629, many.data()), 0);
  EXPECT_EQ(Sent().back().size(), 32u + 52u * 629u);
  MarkSent();
  many.push_back(many.back());
  AllocationScope scope;
  ResetAllocationTesting();
  EXPECT_EQ(ctrl.CreateGroup(&group, 630, many.data()), RESULT_INVALID_ARG);
  EXPECT_EQ(AllocationsMade(AllocKind::kTask), 0u);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(FileChangesTest, CreateGroupRefusals) {
  const HostFileRef group = Ref("1:FOLDER/GROUP1");
  const HostFileRef good[1] = {Ref("1:FOLDER/A.JPG")};
  // The unusable file comes second, so the whole list has to be checked before the request goes
  // out.
  const HostFileRef bad[2] = {Ref("1:FOLDER/A.JPG"), Ref("1:FOLDER/A.B.C")};
  const HostFileRef unnamed = Ref("1:FOLDER/");
  struct Row {
    const char* what;
    const HostFileRef* folder;
    LONG count;
    const HostFileRef* list;
    std::function<void()> shape;
    LONG result;
    bool sends;
  };
  const Row rows[] = {
      {"no folder", nullptr, 0, nullptr, [] {}, RESULT_INVALID_ARG, false},
      {"negative count", &group, -1, nullptr, [] {}, RESULT_INVALID_ARG, false},
      {"zero with a list", &group, 0, good, [] {}, RESULT_INVALID_ARG, false},
      {"files without a list", &group, 1, nullptr, [] {}, RESULT_INVALID_ARG, false},
      {"group without a name", &unnamed, 1, good, [] {}, RESULT_INVALID_ARG, false},
      {"a file not usable", &group, 2, bad, [] {}, RESULT_INVALID_ARG, false},
      {"out of memory", &group, 1, good, [] { FailNthAllocation(1, AllocKind::kTask); },
       RESULT_OUT_OF_MEMORY, false},
      {"camera refuses", &group, 1, good,
       [&] {
         Fs().forcedStatus = {{0x46, 4}};
       },
       -101004, true},
      {"exchange fails", &group, 1, good, [&] { FailNextExchange(); }, RESULT_COMM_FAILED, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(ctrl.Connect(TRUE), 0);
    MarkSent();
    AllocationScope scope;
    // The fault is armed after Connect and MarkSent, so it falls on CreateGroup's own allocation
    // or exchange and the connection's traffic does not count as sent.
    row.shape();
    EXPECT_EQ(ctrl.CreateGroup(row.folder, row.count, row.list), row.result);
    EXPECT_TRUE(scope.Balanced());
    EXPECT_EQ(!Sent().empty(), row.sends);
  }
}

TEST_F(FileChangesTest, FailedExchangesDropTheLink) {
  const HostFileRef file = Ref("1:FOLDER/A.JPG");
  const HostFileRef folder = Ref("1:FOLDER/");
  const HostFileRef fresh = Ref("1:NEW/");
  const std::function<LONG()> calls[] = {
      [&] { return ctrl.EraseFile(&file); },
      [&] { return ctrl.EraseFile(&folder); },
      [&] {
        FailExchangeOf(0x50);
        return ctrl.EraseFile(&folder);
      },  // the second request
      [&] { return ctrl.CreateDirectory(&fresh); },
  };
  for (size_t i = 0; i < std::size(calls); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(ctrl.Connect(TRUE), 0);
    // Call 2 arms its own fault for 0x50. A failure of the next exchange would hit 0x52 instead
    // and the second request would not be reached.
    if (i != 2) FailNextExchange();
    EXPECT_EQ(calls[i](), RESULT_COMM_FAILED);
    EXPECT_TRUE(world.OpenPorts().empty());
  }
}

}  // namespace
}  // namespace kavlo
