// The REGEDIT4 text format and the file-backed registry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "kavlo/com_server.h"
#include "kavlo/registry.h"
#include "server/regedit4_document.h"

namespace kavlo {
namespace {

// Binary mode keeps each \r\n and \n as stored, which the byte-exact comparisons below depend on.
// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives a test a path of its own, built from the run's seed and the test's name, and makes sure no
// file is there at the start. The tests create the file themselves, directly or through
// FileRegistry::Commit.
class ServerRegedit4File : public ::testing::Test {
 protected:
  void SetUp() override {
    path = (std::filesystem::temp_directory_path() /
            ("kavlo_regedit4_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".reg"))
               .string();
    // A run that was cut short may have left a file of this name, and several tests rely on
    // starting with none.
    std::filesystem::remove(path);
  }
  void TearDown() override {
    // Some tests leave the module pointed at a FileRegistry that lived on their stack, and a
    // failed ASSERT can skip their own reset. This drops the pointer before the next test uses the
    // module.
    SetModuleRegistry(nullptr);
    std::filesystem::remove(path);
  }
  std::string path;
};

TEST(ServerRegedit4, WritesSectionsValuesAndEscapes) {
  MemoryRegistry r;
  // The text ends in a backslash on purpose: written singly, it would escape the closing quote of
  // the line.
  ASSERT_TRUE(r.SetString("CLSID\\{X}", "", "a \"quoted\" C:\\path\\"));
  ASSERT_TRUE(r.SetDword("CLSID\\{X}", "Flags", 0x20591));
  ASSERT_TRUE(r.SetString("CLSID\\{X}\\InprocServer32", "ThreadingModel", "Apartment"));
  // Control is created last but expected before InprocServer32, because sections come out in
  // sorted order and not in order of creation. CLSID, made only as a parent, gets a section too,
  // and a key without values is just its header and a blank line.
  ASSERT_TRUE(r.CreateKey("CLSID\\{X}\\Control"));
  EXPECT_EQ(WriteRegedit4(r),
            "REGEDIT4\r\n\r\n"
            "[HKEY_CLASSES_ROOT\\CLSID]\r\n\r\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{X}]\r\n"
            "@=\"a \\\"quoted\\\" C:\\\\path\\\\\"\r\n"
            "\"Flags\"=dword:00020591\r\n\r\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{X}\\Control]\r\n\r\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{X}\\InprocServer32]\r\n"
            "\"ThreadingModel\"=\"Apartment\"\r\n\r\n");
}

TEST(ServerRegedit4, ReadsWhatItWritesAndToleratesLineFeedsAndComments) {
  MemoryRegistry r;
  r.SetString("A\\B", "", "back\\slash \"and\" quote");
  // The quote is in the value's name here, so names must be escaped and unescaped just as texts
  // are.
  r.SetString("A\\B", "na\"me", "v");
  // The largest dword, ffffffff in the file: all eight digits are in use and it must not be taken
  // for an overflow.
  r.SetDword("A", "n", 0xFFFFFFFF);
  // A key with no values has only its section header to carry it through the round trip.
  r.CreateKey("A\\B\\Empty");
  MemoryRegistry back;
  std::string error;
  ASSERT_TRUE(ReadRegedit4(WriteRegedit4(r), &back, &error)) << error;
  EXPECT_EQ(back.Snapshot(), r.Snapshot());

  MemoryRegistry plain;
  ASSERT_TRUE(ReadRegedit4("REGEDIT4\n; a comment\n[HKEY_CLASSES_ROOT\\K]\n\"v\"=dword:0000000a\n",
                           &plain, &error))
      << error;
  EXPECT_EQ(plain.GetValue("k", "V")->number, 10u);  // letter case does not matter
}

TEST(ServerRegedit4, RefusesWhatItDoesNotUnderstand) {
  // Each row has one defect, so that a refusal can be put down to it; for example dword:123456789
  // has nine digits where eight are the most that fit 32 bits. Values of bytes (hex:) are refused
  // by ReadRegedit4, while FileRegistry loads files that contain them and keeps their lines.
  const char* bad[] = {
      "",
      "Windows Registry Editor Version 5.00\r\n",
      "REGEDIT4\r\n\"v\"=\"outside a key\"\r\n",
      "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software]\r\n",
      "REGEDIT4\r\n[HKEY_CLASSES_ROOT\\K\r\n",
      "REGEDIT4\r\n[HKEY_CLASSES_ROOT\\K]\r\n\"v\"=\"unterminated\r\n",
      "REGEDIT4\r\n[HKEY_CLASSES_ROOT\\K]\r\n\"v\"=\"bad \\n escape\"\r\n",
      "REGEDIT4\r\n[HKEY_CLASSES_ROOT\\K]\r\n\"v\"=dword:123456789\r\n",
      "REGEDIT4\r\n[HKEY_CLASSES_ROOT\\K]\r\n\"v\"=dword:xyz\r\n",
      "REGEDIT4\r\n[HKEY_CLASSES_ROOT\\K]\r\n\"v\"=hex:01,02\r\n",
      "REGEDIT4\r\n[HKEY_CLASSES_ROOT\\K]\r\n\"v\" \"no equals\"\r\n",
      "REGEDIT4\r\n[HKEY_CLASSES_ROOT\\K]\r\n\"v\"=\"text\" trailing\r\n",
      "REGEDIT4\r\n[HKEY_CLASSES_ROOT\\K\x01X]\r\n",  // a control character in a key name
  };
  for (const char* text : bad) {
    MemoryRegistry r;
    std::string error;
    EXPECT_FALSE(ReadRegedit4(text, &r, &error)) << text;
    // A refusal has to come with a message, since callers show it to explain what is wrong with
    // the text.
    EXPECT_FALSE(error.empty()) << text;
  }
  using namespace std::string_literals;
  MemoryRegistry r;
  // The s suffix makes a std::string that knows its length. As a plain C string the text would end
  // at the NUL, leaving a valid header and comment, and nothing would be tested. The call also
  // shows that the error argument may be left out.
  EXPECT_FALSE(ReadRegedit4("REGEDIT4\r\n; a NUL \0 here\r\n"s, &r));
}

TEST_F(ServerRegedit4File, KeepsARegistrationAcrossInstances) {
  {
    FileRegistry file(path);
    // A path with no file counts as loaded: it stands for an empty registry, which is what lets a
    // first registration create the file.
    ASSERT_TRUE(file.Loaded());
    SetModuleRegistry(&file);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    // The module must let go of the registry before the block ends and destroys it.
    SetModuleRegistry(nullptr);
    EXPECT_FALSE(std::filesystem::exists(path));  // nothing is written before Commit
    ASSERT_TRUE(file.Commit()) << file.CommitError();
    EXPECT_TRUE(file.Written());
  }
  std::string text = ReadFile(path);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(text.rfind("REGEDIT4\r\n", 0), 0u);
  EXPECT_NE(
      text.find("[HKEY_CLASSES_ROOT\\CLSID\\{8F7B7699-FEA0-11D0-B136-0060976B8BBB}\\MiscStatus\\1]"
                "\r\n@=\"132497\""),
      std::string::npos);

  FileRegistry again(path);
  ASSERT_TRUE(again.Loaded()) << again.LoadError();
  MemoryRegistry parsed;
  ASSERT_TRUE(ReadRegedit4(text, &parsed));
  EXPECT_EQ(again.Snapshot(), parsed.Snapshot());
  EXPECT_EQ(WriteRegedit4(again), text);
  EXPECT_EQ(WriteRegedit4(parsed), text);  // a new file is written exactly as WriteRegedit4 does

  SetModuleRegistry(&again);
  EXPECT_EQ(DllUnregisterServer(), S_OK);
  ASSERT_TRUE(again.Commit()) << again.CommitError();
  // A third instance reads the file anew, so these checks see what the commit stored and not what
  // is left in memory. The category membership outlives unregistering, in the file as well.
  FileRegistry after(path);
  EXPECT_FALSE(after.KeyExists("QVR.Device.Ostrel.SerialCtrl.1"));
  EXPECT_TRUE(
      after.KeyExists("CLSID\\{8F7B7699-FEA0-11D0-B136-0060976B8BBB}\\Implemented Categories\\"
                      "{36531627-CEBD-11D0-BB28-444553540000}"));
}

TEST_F(ServerRegedit4File, WritesOnlyWhenSomethingChangedAndNeverWithoutCommit) {
  {
    FileRegistry file(path);
    ASSERT_TRUE(file.SetString("K", "", "v"));
  }  // destroyed without Commit
  EXPECT_FALSE(std::filesystem::exists(path));
  {
    FileRegistry file(path);
    // Deleting a key that does not exist succeeds, and since the registry ends up as it was
    // loaded, Commit has nothing to write.
    ASSERT_TRUE(file.DeleteKeyTree("K"));
    ASSERT_TRUE(file.Commit());
    EXPECT_FALSE(file.Written());  // no registry, nothing in it: no file is made
  }
  EXPECT_FALSE(std::filesystem::exists(path));

  struct stat first {};
  {
    FileRegistry file(path);
    ASSERT_TRUE(file.SetString("K", "", "v"));
    ASSERT_TRUE(file.Commit());
    EXPECT_TRUE(file.Written());
    // Keeps the inode number for the comparison at the end. Only one commit that writes may come
    // between the two stat calls: after a second replacement the file system could hand out the
    // freed number again.
    ASSERT_EQ(stat(path.c_str(), &first), 0);
    // The same value again, and one removed that was not there: the same file.
    ASSERT_TRUE(file.SetString("k", "", "v"));
    ASSERT_TRUE(file.DeleteValue("K", "other"));
    ASSERT_TRUE(file.Commit());
    EXPECT_FALSE(file.Written());
    // A second change after a commit is written in its turn.
    ASSERT_TRUE(file.SetDword("K", "n", 7));
    ASSERT_TRUE(file.Commit());
    EXPECT_TRUE(file.Written());
  }
  struct stat now {};
  ASSERT_EQ(stat(path.c_str(), &now), 0);
  EXPECT_NE(now.st_ino, first.st_ino);  // replaced, not written over
  EXPECT_EQ(ReadFile(path),
            "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\K]\r\n@=\"v\"\r\n\"n\"=dword:00000007\r\n\r\n");
}

TEST_F(ServerRegedit4File, KeepsThePermissionsOfTheFileItReplaces) {
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // next line runs.
  std::ofstream(path, std::ios::binary) << "REGEDIT4\r\n";
  // 0640 differs from the 0644 a new file commonly gets, so a replacement created with default
  // permissions would show.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  FileRegistry file(path);
  ASSERT_TRUE(file.SetString("K", "", "v"));
  ASSERT_TRUE(file.Commit()) << file.CommitError();
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
  // bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ServerRegedit4File, LeavesAChangeSomeoneElseMadeSinceItWasRead) {
  std::ofstream(path, std::ios::binary) << "REGEDIT4\r\n";
  FileRegistry file(path);
  ASSERT_TRUE(file.SetString("K", "", "v"));
  // Stands in for another program writing between the load in the constructor and the Commit
  // below.
  std::ofstream(path, std::ios::binary | std::ios::app) << "; theirs, added meanwhile\r\n";
  // Commit compares the file with what was loaded and gives up the change rather than lose the
  // other writer's line.
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(file.CommitError(),
            "it was changed by someone else since it was read; run the command again");
  EXPECT_EQ(ReadFile(path), "REGEDIT4\r\n; theirs, added meanwhile\r\n");

  // Also a file that was missing and has appeared.
  std::filesystem::remove(path);
  // The absence of the file at load time is remembered as well, so a file that turns up later
  // counts as a change, even one that holds no keys.
  FileRegistry fresh(path);
  ASSERT_TRUE(fresh.SetString("K", "", "v"));
  std::ofstream(path, std::ios::binary) << "REGEDIT4\r\n";
  EXPECT_FALSE(fresh.Commit());
  EXPECT_EQ(ReadFile(path), "REGEDIT4\r\n");
}

TEST_F(ServerRegedit4File, ReadsFilesUpToTheStatedSizeAndNoLarger) {
  // The limit itself is still allowed; one byte more is not.
  for (uint64_t size : {kMaxRegistryFileBytes, kMaxRegistryFileBytes + 1}) {
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      // The fixed parts take 13 bytes: 10 for REGEDIT4 and its line end, 1 for the semicolon, 2
      // for the last line end. The filler makes up the rest. As one long comment the text is valid
      // at both sizes, so only the size can cause a refusal.
      out << "REGEDIT4\r\n;" << std::string(size - 13, 'x') << "\r\n";
    }
    ASSERT_EQ(std::filesystem::file_size(path), size);
    FileRegistry file(path);
    EXPECT_EQ(file.Loaded(), size <= kMaxRegistryFileBytes) << size;
    if (!file.Loaded()) {
      EXPECT_EQ(file.LoadError(), "it is larger than 16 MiB, more than a registry file may hold");
    }
  }
}

TEST_F(ServerRegedit4File, AFileItCannotReadIsNeverOverwritten) {
  {
    std::ofstream out(path, std::ios::binary);
    out << "not a registry file\n";
  }
  FileRegistry file(path);
  EXPECT_FALSE(file.Loaded());
  EXPECT_EQ(file.LoadError(),
            "line 1 is not REGEDIT4 (a registry file starts with the line REGEDIT4)");
  // After a failed load the registry takes no changes and shows no keys, so nothing can build up
  // that would later replace the unreadable file.
  EXPECT_FALSE(file.SetString("K", "", "v"));
  EXPECT_FALSE(file.KeyExists("K"));
  SetModuleRegistry(&file);
  // Every write is refused here, so the result is that of the first step to fail, the type
  // library.
  EXPECT_EQ(DllRegisterServer(), SELFREG_E_TYPELIB);
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(ReadFile(path), "not a registry file\n");
}

// Edits of files kept by hand: what changes goes where it belongs, every other line stays.
TEST_F(ServerRegedit4File, RewritesOnlyTheLinesThatChange) {
  // One edit: the file before, a change made through the Registry interface, and the exact bytes
  // expected after Commit. The text in what names the case in failure messages.
  struct Case {
    const char* what;
    std::string before;
    std::function<void(Registry&)> change;
    std::string after;
  };
  // Added lines take the line ends the file already uses, \n or \r\n, so the expected texts differ
  // in this from row to row. A row whose result has a line moved, respelled or dropped without
  // need is a failure, even if it would read back as the same registry.
  const Case cases[] = {
      {"a new value goes among the values of its key, in order, past a comment",
       "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n\"a\"=\"1\"\n; note\n\"c\"=\"3\"\n\n",
       [](Registry& r) { r.SetString("A", "b", "2"); },
       "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n\"a\"=\"1\"\n; note\n\"b\"=\"2\"\n\"c\"=\"3\"\n\n"},
      {"a removed key takes its lines and blank lines along, not the comments",
       "REGEDIT4\r\n\r\n; mine\r\n[HKEY_CLASSES_ROOT\\A]\r\n@=\"x\"\r\n\r\n; next\r\n"
       "[HKEY_CLASSES_ROOT\\B]\r\n\r\n",
       [](Registry& r) { r.DeleteKeyTree("a"); },
       "REGEDIT4\r\n\r\n; mine\r\n; next\r\n[HKEY_CLASSES_ROOT\\B]\r\n\r\n"},
      {"a changed value keeps its place and the spelling of its name",
       "REGEDIT4\r\n[HKEY_CLASSES_ROOT\\A]\r\n\"Name\"=dword:0000000A\r\n\"other\"=\"o\"\r\n",
       [](Registry& r) { r.SetDword("a", "name", 11); },
       "REGEDIT4\r\n[HKEY_CLASSES_ROOT\\A]\r\n\"Name\"=dword:0000000b\r\n\"other\"=\"o\"\r\n"},
      {"values of bytes: replaced by a text, removed by name, kept otherwise",
       "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"x\"=hex:01,\\\n  02\n\"y\"=hex(2):41,00\n"
       "\"z\"=hex:ff\n",
       [](Registry& r) {
         // The bytes of x run over two lines, joined by the backslash at the end of the first.
         // Both must give way to the single new line, or the leftover 02 would make the file
         // unreadable.
         r.SetString("A", "x", "text");
         // Removal goes by name: y loses its line, while z, also a value of bytes but not named,
         // keeps its own.
         r.DeleteValue("A", "y");
       },
       "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"x\"=\"text\"\n\"z\"=hex:ff\n"},
      {"a value of bytes that replaced an earlier value leaves both lines",
       "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"v\"=\"1\"\n\"v\"=hex:00\n",
       [](Registry& r) { r.SetString("A", "w", "x"); },
       "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"v\"=\"1\"\n\"v\"=hex:00\n\"w\"=\"x\"\n"},
      {"keys of other roots and what they hold stay as they are",
       "\xEF\xBB\xBFREGEDIT4\n[HKEY_CURRENT_USER\\X]\nanything at all\n\"v\"=hex(7):00\n"
       "[HKEY_CLASSES_ROOT\\A]\n@=\"1\"\n",
       [](Registry& r) { r.SetString("A", "", "2"); },
       "\xEF\xBB\xBFREGEDIT4\n[HKEY_CURRENT_USER\\X]\nanything at all\n\"v\"=hex(7):00\n"
       "[HKEY_CLASSES_ROOT\\A]\n@=\"2\"\n"},
      {"a new key comes after a removal that would take it away",
       "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n\n[-HKEY_CLASSES_ROOT\\B]\n; after\n",
       [](Registry& r) { r.SetString("B\\C", "", "x"); },
       "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n\n[-HKEY_CLASSES_ROOT\\B]\n\n[HKEY_CLASSES_ROOT\\B]\n\n"
       "[HKEY_CLASSES_ROOT\\B\\C]\n@=\"x\"\n\n; after\n"},
      {"the value that counts is the last one written",
       "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"v\"=\"1\"\n\"w\"=\"1\"\n[HKEY_CLASSES_ROOT\\A]\n"
       "\"v\"=\"2\"\n\"w\"=\"2\"\n",
       [](Registry& r) {
         // Only the later line of v is rewritten, to 3. The earlier one, with 1, has no effect and
         // so stays.
         r.SetString("A", "v", "3");
         // Both lines of w have to go: dropping just the later one would bring the earlier value 1
         // back to life.
         r.DeleteValue("A", "w");
       },
       "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"v\"=\"1\"\n[HKEY_CLASSES_ROOT\\A]\n\"v\"=\"3\"\n"},
      {"a key that stood only as a parent keeps standing when the key below it goes",
       "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\P\\Q]\n\n", [](Registry& r) { r.DeleteKeyTree("P\\Q"); },
       "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\P]\n\n"},
      {"a last line without a line end", "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\A]\r\n@=\"x\"",
       [](Registry& r) { r.SetString("B", "", "y"); },
       "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\A]\r\n@=\"x\"\r\n\r\n[HKEY_CLASSES_ROOT\\B]\r\n"
       "@=\"y\"\r\n\r\n"},
      {"a value of bytes that runs into the end of the file is ended before a new value",
       "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"x\"=hex:01,\\",
       [](Registry& r) { r.SetString("A", "y", "v"); },
       "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"x\"=hex:01,\\\n\n\"y\"=\"v\"\n"},
      {"and so is one whose last line has its line end",
       "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"x\"=hex:01,\\\n",
       [](Registry& r) { r.SetString("A", "y", "v"); },
       "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"x\"=hex:01,\\\n\n\"y\"=\"v\"\n"},
      {"a key made by a section a later removal undid still stands: no section is added for it",
       "REGEDIT4\n[HKEY_CLASSES_ROOT\\A\\B]\n[-HKEY_CLASSES_ROOT\\A\\B]\n",
       [](Registry& r) { r.SetString("C", "", "x"); },
       "REGEDIT4\n[HKEY_CLASSES_ROOT\\A\\B]\n[-HKEY_CLASSES_ROOT\\A\\B]\n\n"
       "[HKEY_CLASSES_ROOT\\C]\n@=\"x\"\n\n"},
      {"and when it is removed, the undone section that made it goes",
       "REGEDIT4\n[HKEY_CLASSES_ROOT\\A\\B]\n[-HKEY_CLASSES_ROOT\\A\\B]\n",
       [](Registry& r) { r.DeleteKeyTree("A"); }, "REGEDIT4\n[-HKEY_CLASSES_ROOT\\A\\B]\n"},
      {"a key the removed undone section made higher up gets a section of its own",
       "REGEDIT4\n[HKEY_CLASSES_ROOT\\A\\B\\C]\n[-HKEY_CLASSES_ROOT\\A\\B\\C]\n",
       [](Registry& r) { r.DeleteKeyTree("A\\B"); },
       "REGEDIT4\n[-HKEY_CLASSES_ROOT\\A\\B\\C]\n\n[HKEY_CLASSES_ROOT\\A]\n\n"},
      {"a key that stood only as a parent gets a section once it has a value",
       "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\P\\Q]\n\n",
       [](Registry& r) {
         // Q already has a section, which takes this value. P has none until the next call gives
         // it a value, and its new section is placed ahead of the one for P\Q.
         r.SetString("P\\Q", "", "q");
         r.SetDword("P", "n", 1);
       },
       "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\P]\n\"n\"=dword:00000001\n\n[HKEY_CLASSES_ROOT\\P\\Q]\n"
       "@=\"q\"\n\n"},
  };
  for (const Case& c : cases) {
    // Truncating replaces what the case before left at the same path, so the cases do not depend
    // on each other.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.before;
    FileRegistry file(path);
    ASSERT_TRUE(file.Loaded()) << c.what << ": " << file.LoadError();
    c.change(file);
    ASSERT_TRUE(file.Commit()) << c.what << ": " << file.CommitError();
    EXPECT_EQ(ReadFile(path), c.after) << c.what;
    // And what was written reads back as the registry that was meant.
    FileRegistry back(path);
    ASSERT_TRUE(back.Loaded()) << c.what << ": " << back.LoadError();
    // Guards against an expected text that matches byte for byte but means something else, such as
    // a value hidden behind a later removal.
    EXPECT_EQ(back.Snapshot(), file.Snapshot()) << c.what;
  }
}

// Rendered without a change, a file comes back byte for byte, whatever removals undo in it.
TEST(ServerRegedit4Document, AnUnchangedFileIsRenderedAsItWas) {
  // In the second text the section makes A, A\B and A\B\C, and the removals take away the lower
  // two. A then stands without a section of its own, and rendering must not add one. The first
  // text also ends without a line end, which must not be added either.
  const std::string texts[] = {
      // A section that made A, undone below A, then A itself removed by a later line.
      "REGEDIT4\n[HKEY_CLASSES_ROOT\\A\\B]\n[-HKEY_CLASSES_ROOT\\A\\B]\n[-HKEY_CLASSES_ROOT\\A]",
      "REGEDIT4\r\n[HKEY_CLASSES_ROOT\\A\\B\\C]\r\n[-HKEY_CLASSES_ROOT\\A\\B\\C]\r\n"
      "[-HKEY_CLASSES_ROOT\\A\\B]\r\n[HKEY_CLASSES_ROOT\\D]\r\n",
      "REGEDIT4\n[HKEY_CLASSES_ROOT\\A\\B]\n[-HKEY_CLASSES_ROOT\\A\\B]\n",
  };
  for (const std::string& text : texts) {
    Regedit4Document document;
    std::string error;
    ASSERT_TRUE(document.Parse(text, Regedit4Document::Mode::kKeepUnknown, &error)) << error;
    MemoryRegistry loaded;
    // Parse keeps the lines and ApplyTo plays them into a registry. That registry is then the
    // before state for Render, which writes out the differences between its first two arguments.
    ASSERT_TRUE(document.ApplyTo(&loaded, &error)) << error;
    // With the same registry on both sides and no removals there is no difference, so each line
    // must come through untouched.
    EXPECT_EQ(document.Render(loaded, loaded, {}), text);
    // And a change to it reads back as the registry meant.
    MemoryRegistry changed = loaded;
    // E is named nowhere in the texts, so no removal line in them applies to it and the new
    // section has to survive reading back.
    changed.SetString("E", "", "x");
    const std::string rewritten = document.Render(loaded, changed, {});
    Regedit4Document again;
    MemoryRegistry back;
    ASSERT_TRUE(again.Parse(rewritten, Regedit4Document::Mode::kKeepUnknown, &error)) << error;
    ASSERT_TRUE(again.ApplyTo(&back, &error)) << error;
    EXPECT_EQ(back.Snapshot(), changed.Snapshot()) << rewritten;
  }
}

// Whatever the changes, a file that WriteRegedit4 wrote is rewritten exactly as WriteRegedit4
// writes the changed registry: in-place editing adds nothing of its own.
TEST(ServerRegedit4Document, RewritesAWrittenFileAsItWouldBeWrittenAfresh) {
  // In byte order "A B" and "A0" fall between A and A\B, as a space (0x20) and a zero (0x30) come
  // before a backslash (0x5C). Such keys bring out any disagreement on section order between
  // Render and WriteRegedit4.
  const char* keys[] = {"A",    "A\\B",       "A\\B\\C",         "A B",       "A0", "B",
                        "B\\X", "CLSID\\{1}", "CLSID\\{1}\\Sub", "CLSID\\{2}"};
  // The empty name is the default value, written as @. The others mix upper and lower case, so the
  // order of values is tested regardless of case.
  const char* names[] = {"", "a", "B", "c2", "Zed"};
  // The seed is fixed so that a failing round comes up again when the same build is run again.
  std::mt19937 random(20240607);
  auto pick = [&](auto& list) { return list[random() % std::size(list)]; };
  // Makes one random change. With removed set, deletions are also recorded there, as Render
  // expects; null is for building the starting registry, where no record is needed.
  auto change = [&](Registry& r, Regedit4Removals* removed) {
    switch (random() % 5) {
      case 0:
        // Only three texts, and three numbers below, so that changes often repeat a value or
        // replace one by the other type.
        r.SetString(pick(keys), pick(names), "t" + std::to_string(random() % 3));
        break;
      case 1:
        r.SetDword(pick(keys), pick(names), random() % 3);
        break;
      case 2:
        r.CreateKey(pick(keys));
        break;
      case 3: {
        // The picks are held in variables because the record and the deletion must name the same
        // value; picking twice would give two different ones.
        const char *key = pick(keys), *name = pick(names);
        if (removed) removed->Value(key, name);
        r.DeleteValue(key, name);
        break;
      }
      default: {
        const char* key = pick(keys);
        if (removed) removed->Tree(key);
        r.DeleteKeyTree(key);
      }
    }
  };
  for (int round = 0; round < 400; ++round) {
    MemoryRegistry loaded;
    // From 0 to 11 changes, so some rounds start from an empty registry.
    for (int i = int(random() % 12); i > 0; --i) change(loaded, nullptr);
    const std::string text = WriteRegedit4(loaded);
    Regedit4Document document;
    std::string error;
    ASSERT_TRUE(document.Parse(text, Regedit4Document::Mode::kKeepUnknown, &error)) << error;
    MemoryRegistry final;
    ASSERT_TRUE(document.ApplyTo(&final, &error)) << error;
    // The second round of changes must start from exactly what was written, or a reading error
    // would look like a rendering error below.
    ASSERT_EQ(final.Snapshot(), loaded.Snapshot()) << text;
    Regedit4Removals removed;
    // From 0 to 5 changes; a round with none checks that the written file is rendered unchanged.
    for (int i = int(random() % 6); i > 0; --i) change(final, &removed);
    EXPECT_EQ(document.Render(loaded, final, removed), WriteRegedit4(final))
        << "round " << round << " from\n"
        << text;
  }
}

}  // namespace
}  // namespace kavlo
