// Local names made from camera names, and output files written whole or not at all.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "output_file.h"
#include "safe_names.h"

namespace kavlo::cli {
namespace {

// Pins the mapping rule: the number before the first colon becomes a drive folder, empty
// components are dropped, and backslashes, further colons and control bytes each turn into one
// underscore. Only the forward slash separates components, so "1:A\..\B" is one component and
// becomes "A_.._B", while "1:A/../../B" has components made of dots alone and is refused. A
// missing or non-numeric drive, a path with nothing left in it, an embedded NUL and a component of
// 256 bytes are refused too.
TEST(CliSafeNamesTest, MapsCameraPathsInsideTheChosenFolder) {
  const struct {
    // A std::string rather than a char pointer, so that the row with an embedded NUL keeps all 7
    // of its bytes; built without the explicit length it would end at the NUL and look like a
    // valid name.
    std::string camera;
    const char* local;  // null: refused
  } cases[] = {
      {"1:FOLDER/SUB/NAME.JPG", "drive1/FOLDER/SUB/NAME.JPG"},
      {"1:NAME.JPG", "drive1/NAME.JPG"},
      {"2:SYSTEM/APP.BIN", "drive2/SYSTEM/APP.BIN"},
      {"-1:NAME", "drive-1/NAME"},
      {"1:lower case.j g", "drive1/lower case.j g"},
      {"1:FOLDER/", "drive1/FOLDER"},
      {"1:/etc/passwd", "drive1/etc/passwd"},
      {"1:A//B", "drive1/A/B"},
      {"1:A\\..\\B", "drive1/A_.._B"},
      {"1:C:WIN", "drive1/C_WIN"},
      {"1:BAD\x01\x1b[2J\x7fNAME", "drive1/BAD__[2J_NAME"},
      {"1:A/../../B", nullptr},
      {"1:..", nullptr},
      {"1:./NAME", nullptr},
      {"1:A/.../B", nullptr},
      {"1:FOLDER/..", nullptr},
      {"/etc/passwd", nullptr},
      {"../x", nullptr},
      {"X:NAME", nullptr},
      {":NAME", nullptr},
      {"1:", nullptr},
      {"1:/", nullptr},
      {std::string("1:NA\0ME", 7), nullptr},
      {"1:" + std::string(256, 'A'), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.camera);
    // The marker text shows whether a refusal leaves the output argument alone, so that a caller
    // cannot pick up a half-built path.
    std::string local = "untouched", error;
    bool ok = LocalPathForCamera(c.camera, local, error);
    if (c.local) {
      EXPECT_TRUE(ok) << error;
      EXPECT_EQ(local, c.local);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(local, "untouched");
      EXPECT_FALSE(error.empty());
    }
  }
}

// The two flags matter only when the file exists. With both set, skip wins over overwrite, so an
// existing file is then left as it is.
TEST(CliSafeNamesTest, DecidesAboutExistingFiles) {
  const struct {
    bool exists, skip, overwrite;
    ExistingFileAction action;
  } cases[] = {
      {false, false, false, ExistingFileAction::kWrite},
      {false, true, true, ExistingFileAction::kWrite},
      {true, false, false, ExistingFileAction::kRefuse},
      {true, false, true, ExistingFileAction::kWrite},
      {true, true, false, ExistingFileAction::kSkip},
      {true, true, true, ExistingFileAction::kSkip},
  };
  // The streamed flags identify a failing row: 110 means exists and skip set, overwrite clear.
  for (const auto& c : cases)
    EXPECT_EQ(DecideForExisting(c.exists, c.skip, c.overwrite), c.action)
        << c.exists << c.skip << c.overwrite;
}

// A fresh folder per test, removed with everything in it afterwards.
class CliOutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kavlo_cli_out_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failed cleanup through the assertion below instead
    // of throwing out of the fixture.
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
    ASSERT_FALSE(error) << error.message();
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Lists hidden entries as well, so a temporary file left behind shows up in the comparisons
  // whatever its name is. The names are sorted because readdir gives no fixed order.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }
  // Reads to end of file. A file that cannot be opened gives an empty string, and on a FIFO the
  // open waits for a writer and the read lasts until that writer closes.
  static std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Replaces what the file held. The unnamed stream is destroyed at the end of the statement, so
  // the text is flushed and closed before Put returns.
  static void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // The span only borrows the string. Passing a literal works because the temporary string lives
  // until the end of the full expression containing the call; a span kept longer would dangle.
  static std::span<const uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
  }

  std::string dir_;
};

// Follows one file through open, two writes and commit, looking at the folder before and after the
// commit. The bytes gather under the temporary path, so a reader of the final name sees either
// nothing or all 12 bytes.
TEST_F(CliOutputFileTest, FinalNameAppearsOnlyAtCommit) {
  std::string error;
  auto file = OutputFile::Open(Path("A.JPG"), false, error);
  ASSERT_TRUE(file) << error;
  ASSERT_TRUE(file->Write(Bytes("hello "), error));
  ASSERT_TRUE(file->Write(Bytes("camera"), error));
  EXPECT_FALSE(LocalNameExists(Path("A.JPG")));
  struct stat st;
  ASSERT_EQ(lstat(file->temporaryPath().c_str(), &st), 0);
  // Masking with the complement of 0644 leaves the bits that must not be set, such as execute or
  // write for group and others. Exact equality would tie the test to the umask of whoever runs it.
  EXPECT_EQ(st.st_mode & 0777 & ~0644u, 0u);  // 0644 less the umask
  EXPECT_EQ(st.st_mode & 0600u, 0600u);
  ASSERT_TRUE(file->Commit(error)) << error;
  EXPECT_EQ(Content(Path("A.JPG")), "hello camera");
  EXPECT_EQ(Entries(), std::vector<std::string>{"A.JPG"});
}

// Covers two ways a write can end early: the object is destroyed without a commit, or the
// temporary file is removed while the object is still alive.
TEST_F(CliOutputFileTest, UnfinishedWriteLeavesNothing) {
  std::string error;
  {
    auto file = OutputFile::Open(Path("A.JPG"), false, error);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Write(Bytes("partial"), error));
  }  // destroyed without Commit: the download did not complete
  EXPECT_TRUE(Entries().empty());

  auto file = OutputFile::Open(Path("B.JPG"), false, error);
  ASSERT_TRUE(file);
  // Copied before the removal, so that the check below does not depend on what the object reports
  // afterwards.
  std::string temp = file->temporaryPath();
  RemovePendingTemporaryFile();  // what a second Ctrl-C does before the process ends
  EXPECT_FALSE(LocalNameExists(temp));
  // With its temporary file gone there is nothing to put at the final name, so Commit has to
  // report failure rather than success without a file.
  EXPECT_FALSE(file->Commit(error));
  EXPECT_TRUE(Entries().empty());
}

// An existing file is guarded twice: when the output is opened, and again at commit for a file
// that was created in between.
TEST_F(CliOutputFileTest, ExistingFileIsKeptUnlessOverwriteIsAsked) {
  std::string error;
  Put(Path("A.JPG"), "old");
  EXPECT_FALSE(OutputFile::Open(Path("A.JPG"), false, error));
  EXPECT_NE(error.find("exists"), std::string::npos);
  EXPECT_FALSE(WriteFileAtomically(Path("A.JPG"), Bytes("new"), false, error));
  EXPECT_EQ(Content(Path("A.JPG")), "old");

  // A file that appears while the download runs is not replaced either.
  auto file = OutputFile::Open(Path("B.JPG"), false, error);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->Write(Bytes("new"), error));
  // Plays another program that creates the final name after Open has already found it free.
  Put(Path("B.JPG"), "raced");
  EXPECT_FALSE(file->Commit(error));
  EXPECT_EQ(Content(Path("B.JPG")), "raced");
  // The file object is still in scope here, so the failed Commit itself must have removed the
  // temporary file; the destructor has not run yet.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"A.JPG", "B.JPG"}));

  ASSERT_TRUE(WriteFileAtomically(Path("A.JPG"), Bytes("new"), true, error)) << error;
  EXPECT_EQ(Content(Path("A.JPG")), "new");
}

// Uses a link to a real file and a dangling one. A check that follows links would take the
// dangling name for a free one, and a plain open for writing could then create the file it points
// to.
TEST_F(CliOutputFileTest, SymlinkAtTheFinalNameIsNeverFollowed) {
  std::string error;
  Put(Path("target"), "precious");
  ASSERT_EQ(symlink(Path("target").c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(symlink(Path("nowhere").c_str(), Path("dangling").c_str()), 0);
  EXPECT_FALSE(WriteFileAtomically(Path("link"), Bytes("evil"), false, error));
  EXPECT_FALSE(WriteFileAtomically(Path("dangling"), Bytes("evil"), false, error));
  EXPECT_FALSE(LocalNameExists(Path("nowhere")));
  // Asked to overwrite, a link is still neither replaced by a file nor followed.
  EXPECT_FALSE(WriteFileAtomically(Path("link"), Bytes("new"), true, error));
  // The whole message is compared, target included, because the user needs it to find which file
  // to name instead.
  EXPECT_EQ(error, Path("link") + " is a symbolic link (to " + Path("target") +
                       "): it is neither replaced nor followed; give the name of the file itself");
  struct stat st;
  // lstat looks at the link itself; stat would follow it and describe the target.
  ASSERT_EQ(lstat(Path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Content(Path("target")), "precious");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"dangling", "link", "target"}));
}

// What stands at the name decides how it is written, or why it is not: only a regular file is
// ever replaced, and only a device or FIFO the user named is written in place.
TEST_F(CliOutputFileTest, EachKindOfEntryIsWrittenOrRefusedAsItsKindAllows) {
  Put(Path("file"), "old");
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink(Path("file").c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  // Binding a Unix socket creates its entry in the folder. The descriptor stays open through the
  // table, and closing it does not remove the entry, which goes with the folder in TearDown.
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", Path("socket").c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Device nodes of our own in this folder (the machine's /dev is never touched): as root only.
  const bool devices = mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                       mknod(Path("disk").c_str(), S_IFBLK | 0600, makedev(7, 250)) == 0;

  using M = OutputMode;
  const auto inPlace = SpecialFiles::kWriteInPlace, refuse = SpecialFiles::kRefuse;
  // Overwrite applies to regular files only: the folder, the link, the socket and the block device
  // are refused with it set. The special setting opens the way for a FIFO or character device
  // alone, and there overwrite makes no difference in these rows.
  const struct {
    const char* name;
    bool overwrite;
    SpecialFiles special;
    std::optional<OutputMode> mode;  // nothing: refused
    const char* says;
  } rows[] = {
      {"new", false, refuse, M::kNewFile, ""},
      {"file", false, inPlace, {}, "exists already (give --overwrite to replace it)"},
      {"file", true, refuse, M::kReplace, ""},
      {"folder", true, inPlace, {}, "is a folder"},
      {"link", true, inPlace, {}, "is a symbolic link (to "},
      {"link", false, inPlace, {}, "is a symbolic link"},
      {"fifo", false, inPlace, M::kInPlace, ""},
      {"fifo", true, refuse, {}, "is a FIFO, not a regular file: not written"},
      {"socket", true, inPlace, {}, "is a socket: not written"},
      {"null", false, inPlace, M::kInPlace, ""},
      {"null", true, refuse, {}, "is a device, not a regular file: not written"},
      {"disk", true, inPlace, {}, "is a block device (a disk or a partition): not written"},
  };
  for (const auto& row : rows) {
    // Without the right to make device nodes these two names do not exist, and their rows would be
    // judged as new files.
    if (!devices && (std::string(row.name) == "null" || std::string(row.name) == "disk")) continue;
    SCOPED_TRACE(std::string(row.name) + (row.overwrite ? " --overwrite" : ""));
    // Left unset, so it may be read only after a successful judgement, as the condition below
    // ensures.
    OutputMode mode;
    std::string error;
    const bool ok = JudgeOutputPath(Path(row.name), row.overwrite, row.special, mode, error);
    EXPECT_EQ(ok, row.mode.has_value()) << error;
    if (ok && row.mode) {
      EXPECT_EQ(mode, *row.mode);
    } else {
      // The text is matched as a part of the message, which lets the link row stop just before the
      // target path.
      EXPECT_NE(error.find(Path(row.name) + " " + row.says), std::string::npos) << error;
    }
    // The check before connecting says the same, and so does the write itself.
    std::string checked;
    EXPECT_EQ(CheckOutputPath(Path(row.name), row.overwrite, row.special, checked), ok);
    if (!ok) {
      EXPECT_EQ(checked, error);
      // Only refused rows go on to Open. An accepted one would really start an output, and the
      // FIFO has no reader in this test. Reusing the error string is fine because it was compared
      // on the line before.
      EXPECT_FALSE(OutputFile::Open(Path(row.name), row.overwrite, checked, row.special));
    }
  }
  close(sock);
  struct stat st;
  ASSERT_EQ(lstat(Path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Content(Path("file")), "old");

  // A name longer than the file system takes is refused before anything is fetched.
  std::string error;
  EXPECT_FALSE(CheckOutputPath(Path(std::string(300, 'n')), false, refuse, error));
  EXPECT_NE(error.find("the name is 300 bytes long, more than the file system takes (255)"),
            std::string::npos)
      << error;
}

// A FIFO is written in place for the program reading it: it stays a FIFO, and no temporary file
// appears beside it.
TEST_F(CliOutputFileTest, AFifoIsWrittenInPlaceForItsReader) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  std::string got;
  // Opening a FIFO for writing normally waits for a reader, and the pipe holds less than the data,
  // so reading and writing must overlap. A single thread would block.
  std::thread reader([this, &got] { got = Content(Path("fifo")); });
  std::string error;
  const std::string data(100000, 'x');  // more than the pipe holds at once
  // A non-fatal check on purpose: a fatal one would return while the thread is still joinable, and
  // destroying such a thread ends the process.
  EXPECT_TRUE(
      WriteFileAtomically(Path("fifo"), Bytes(data), false, error, SpecialFiles::kWriteInPlace))
      << error;
  // The reader finishes once the writer closes its end. The received text may be looked at only
  // after this join, since the other thread writes it.
  reader.join();
  EXPECT_EQ(got, data);
  struct stat st;
  ASSERT_EQ(lstat(Path("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(Entries(), std::vector<std::string>{"fifo"});
}

// A character device (a private copy of /dev/null) is written in place and stays the device it
// was; its times are its own.
TEST_F(CliOutputFileTest, ACharacterDeviceIsWrittenInPlaceAndStaysADevice) {
  if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "making a device node needs root";
  struct stat before;
  ASSERT_EQ(lstat(Path("null").c_str(), &before), 0);
  std::string error;
  auto file = OutputFile::Open(Path("null"), true, error, SpecialFiles::kWriteInPlace);
  ASSERT_TRUE(file) << error;
  EXPECT_TRUE(file->InPlace());
  // Time 0 lies far from the node's present time, so the later comparison would reveal it if the
  // request were applied to the device.
  file->SetModificationTime(0);
  ASSERT_TRUE(file->Write(Bytes("camera bytes"), error)) << error;
  ASSERT_TRUE(file->Commit(error)) << error;
  struct stat after;
  ASSERT_EQ(lstat(Path("null").c_str(), &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  // The device number must survive too: a regular file put in its place, or a node for another
  // device, would fail here.
  EXPECT_EQ(after.st_rdev, makedev(1, 3));
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  EXPECT_EQ(Entries(), std::vector<std::string>{"null"});
}

// Overwrite does not extend to folders, and writing a file does not create its missing parent.
// Neither refusal leaves a temporary file behind.
TEST_F(CliOutputFileTest, RefusesFoldersAndMissingFolders) {
  std::string error;
  ASSERT_EQ(mkdir(Path("D").c_str(), 0755), 0);
  EXPECT_FALSE(WriteFileAtomically(Path("D"), Bytes("x"), true, error));
  EXPECT_FALSE(WriteFileAtomically(Path("missing/A.JPG"), Bytes("x"), false, error));
  EXPECT_EQ(Entries(), std::vector<std::string>{"D"});
}

TEST_F(CliOutputFileTest, MakesTheFoldersOfALocalPath) {
  std::string error;
  ASSERT_TRUE(MakeFolders(dir_, "drive1/FOLDER/SUB", error)) << error;
  ASSERT_TRUE(MakeFolders(dir_, "drive1/FOLDER", error)) << error;  // existing: fine
  ASSERT_TRUE(WriteFileAtomically(Path("drive1/FOLDER/SUB/N.JPG"), Bytes("x"), false, error));
  // A regular file standing where a folder is needed must make the call fail, since nothing can be
  // created beneath it.
  Put(Path("drive1/FILE"), "x");
  EXPECT_FALSE(MakeFolders(dir_, "drive1/FILE/SUB", error));
}

}  // namespace
}  // namespace kavlo::cli
