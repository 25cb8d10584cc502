// The REGEDIT4 text format and the file-backed registry.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "kavlo/com_server.h"
#include "kavlo/registry.h"
#include "server/regedit4_document.h"

namespace kavlo {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ServerRegedit4File : public ::testing::Test {
 protected:
  void SetUp() override {
    path = (std::filesystem::temp_directory_path() /
            ("kavlo_regedit4_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".reg"))
               .string();
    std::filesystem::remove(path);
  }
  void TearDown() override {
    SetModuleRegistry(nullptr);
    std::filesystem::remove(path);
  }
  std::string path;
};

TEST(ServerRegedit4, WritesSectionsValuesAndEscapes) {
  MemoryRegistry r;
  ASSERT_TRUE(r.SetString("CLSID\\{X}", "", "a \"quoted\" C:\\path\\"));
  ASSERT_TRUE(r.SetDword("CLSID\\{X}", "Flags", 0x20591));
  ASSERT_TRUE(r.SetString("CLSID\\{X}\\InprocServer32", "ThreadingModel", "Apartment"));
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
  r.SetString("A\\B", "na\"me", "v");
  r.SetDword("A", "n", 0xFFFFFFFF);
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
  };
  for (const char* text : bad) {
    MemoryRegistry r;
    std::string error;
    EXPECT_FALSE(ReadRegedit4(text, &r, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST_F(ServerRegedit4File, KeepsARegistrationAcrossInstances) {
  {
    FileRegistry file(path);
    ASSERT_TRUE(file.Loaded());
    SetModuleRegistry(&file);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    SetModuleRegistry(nullptr);
  }
  std::string text = ReadFile(path);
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

  SetModuleRegistry(&again);
  EXPECT_EQ(DllUnregisterServer(), S_OK);
  FileRegistry after(path);
  EXPECT_FALSE(after.KeyExists("QVR.Device.Ostrel.SerialCtrl.1"));
  EXPECT_TRUE(
      after.KeyExists("CLSID\\{8F7B7699-FEA0-11D0-B136-0060976B8BBB}\\Implemented Categories\\"
                      "{36531627-CEBD-11D0-BB28-444553540000}"));
}

TEST_F(ServerRegedit4File, AFileItCannotReadIsNeverOverwritten) {
  {
    std::ofstream out(path, std::ios::binary);
    out << "not a registry file\n";
  }
  FileRegistry file(path);
  EXPECT_FALSE(file.Loaded());
  EXPECT_FALSE(file.LoadError().empty());
  EXPECT_FALSE(file.SetString("K", "", "v"));
  EXPECT_FALSE(file.KeyExists("K"));
  SetModuleRegistry(&file);
  EXPECT_EQ(DllRegisterServer(), SELFREG_E_TYPELIB);
  EXPECT_EQ(ReadFile(path), "not a registry file\n");
}

// Whatever the changes, a file that WriteRegedit4 wrote is rewritten exactly as WriteRegedit4
// writes the changed registry: in-place editing adds nothing of its own.
TEST(ServerRegedit4Document, RewritesAWrittenFileAsItWouldBeWrittenAfresh) {
  const char* keys[] = {"A",    "A\\B",       "A\\B\\C",         "A B",       "A0", "B",
                        "B\\X", "CLSID\\{1}", "CLSID\\{1}\\Sub", "CLSID\\{2}"};
  const char* names[] = {"", "a", "B", "c2", "Zed"};
  std::mt19937 random(20240607);
  auto pick = [&](auto& list) { return list[random() % std::size(list)]; };
  auto change = [&](Registry& r, Regedit4Removals* removed) {
    switch (random() % 5) {
      case 0:
        r.SetString(pick(keys), pick(names), "t" + std::to_string(random() % 3));
        break;
      case 1:
        r.SetDword(pick(keys), pick(names), random() % 3);
        break;
      case 2:
        r.CreateKey(pick(keys));
        break;
      case 3: {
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
    for (int i = int(random() % 12); i > 0; --i) change(loaded, nullptr);
    const std::string text = WriteRegedit4(loaded);
    Regedit4Document document;
    std::string error;
    ASSERT_TRUE(document.Parse(text, Regedit4Document::Mode::kKeepUnknown, &error)) << error;
    MemoryRegistry final;
    ASSERT_TRUE(document.ApplyTo(&final, &error)) << error;
    ASSERT_EQ(final.Snapshot(), loaded.Snapshot()) << text;
    Regedit4Removals removed;
    for (int i = int(random() % 6); i > 0; --i) change(final, &removed);
    EXPECT_EQ(document.Render(loaded, final, removed), WriteRegedit4(final))
        << "round " << round << " from\n"
        << text;
  }
}

}  // namespace
}  // namespace kavlo
