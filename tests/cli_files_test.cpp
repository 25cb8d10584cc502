// Local names made from camera names, and output files written whole or not at all.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "output_file.h"
#include "safe_names.h"

namespace kavlo::cli {
namespace {

TEST(CliSafeNamesTest, MapsCameraPathsInsideTheChosenFolder) {
  const struct {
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
  for (const auto& c : cases)
    EXPECT_EQ(DecideForExisting(c.exists, c.skip, c.overwrite), c.action)
        << c.exists << c.skip << c.overwrite;
}

// A fresh folder per test, removed with everything in it afterwards.
class CliOutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kavlo_cli_out_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
    ASSERT_FALSE(error) << error.message();
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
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
  static std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::span<const uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
  }

  std::string dir_;
};

TEST_F(CliOutputFileTest, FinalNameAppearsOnlyAtCommit) {
  std::string error;
  auto file = OutputFile::Open(Path("A.JPG"), false, error);
  ASSERT_TRUE(file) << error;
  ASSERT_TRUE(file->Write(Bytes("hello "), error));
  ASSERT_TRUE(file->Write(Bytes("camera"), error));
  EXPECT_FALSE(LocalNameExists(Path("A.JPG")));
  struct stat st;
  ASSERT_EQ(lstat(file->temporaryPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777 & ~0644u, 0u);  // 0644 less the umask
  EXPECT_EQ(st.st_mode & 0600u, 0600u);
  ASSERT_TRUE(file->Commit(error)) << error;
  EXPECT_EQ(Content(Path("A.JPG")), "hello camera");
  EXPECT_EQ(Entries(), std::vector<std::string>{"A.JPG"});
}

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
  std::string temp = file->temporaryPath();
  RemovePendingTemporaryFile();  // what a second Ctrl-C does before the process ends
  EXPECT_FALSE(LocalNameExists(temp));
  EXPECT_FALSE(file->Commit(error));
  EXPECT_TRUE(Entries().empty());
}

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
  Put(Path("B.JPG"), "raced");
  EXPECT_FALSE(file->Commit(error));
  EXPECT_EQ(Content(Path("B.JPG")), "raced");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"A.JPG", "B.JPG"}));

  ASSERT_TRUE(WriteFileAtomically(Path("A.JPG"), Bytes("new"), true, error)) << error;
  EXPECT_EQ(Content(Path("A.JPG")), "new");
}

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
  EXPECT_EQ(error, Path("link") + " is a symbolic link (to " + Path("target") +
                       "): it is neither replaced nor followed; give the name of the file itself");
  struct stat st;
  ASSERT_EQ(lstat(Path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Content(Path("target")), "precious");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"dangling", "link", "target"}));
}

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
  Put(Path("drive1/FILE"), "x");
  EXPECT_FALSE(MakeFolders(dir_, "drive1/FILE/SUB", error));
}

}  // namespace
}  // namespace kavlo::cli
