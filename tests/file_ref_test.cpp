// File references: host text form <-> camera form, and the first folder of a folder text.
#include "commands/file_ref.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "kavlo/results.h"

namespace kavlo {
namespace {

HostFileRef HostRef(const char* path, int16_t drive = 0, uint16_t kind = 1) {
  HostFileRef h;
  std::memset(&h, 0xAA, sizeof(h));  // stale bytes after the path must not matter
  h.kind = kind;
  h.drive = drive;
  std::strncpy(h.path, path, sizeof(h.path) - 1);
  h.path[sizeof(h.path) - 1] = '\0';
  return h;
}

std::array<uint8_t, 4> DriveBytes(const CameraFileRef& c) {
  return {c.drive[0], c.drive[1], c.drive[2], c.drive[3]};
}

// Every byte the texts do not fill must be 0.
void ExpectZeroPadded(const char* field, size_t size) {
  size_t len = strnlen(field, size);
  ASSERT_LT(len, size);
  for (size_t i = len; i < size; ++i) EXPECT_EQ(field[i], '\0') << "byte " << i;
}

struct ConvertCase {
  const char* path;
  int16_t drive;
  LONG result;
  int32_t cameraDrive = 0;
  const char* folder = "";
  const char* name = "";
};

TEST(FileRefToCamera, ConvertsOrRefusesByTheRules) {
  const std::string folder31 = std::string(30, 'F') + "/";
  const std::string folder32 = std::string(31, 'F') + "/";
  const std::string path31 = "1:" + folder31 + "N.E";
  const std::string path32 = "1:" + folder32 + "N.E";
  const ConvertCase cases[] = {
      {"1:NAME.EXT", 0, 0, 1, "", "NAME.EXT"},
      {"FOLDER/NAME.EXT", 3, 0, 3, "FOLDER/", "NAME.EXT"},
      {"1:NAME.EXT", 7, 0, 1, "", "NAME.EXT"},  // the text's drive wins over the field
      {"NAME.EXT", -2, 0, -2, "", "NAME.EXT"},  // no ':' and no '/': field drive, whole text
      {"1:FOLDER/SUB/", 0, 0, 1, "FOLDER/SUB/", ""},
      {"1:FOLDER/SUB/A.JPG", 0, 0, 1, "FOLDER/SUB/", "A.JPG"},
      {"1:ABCDEFGH.TXT", 0, 0, 1, "", "ABCDEFGH.TXT"},
      {"1:ABCDEFGH", 0, 0, 1, "", "ABCDEFGH"},
      {"1:ABCDEFGHI", 0, RESULT_INVALID_ARG},
      {"1:ABCDEFGHI.TX", 0, RESULT_INVALID_ARG},   // 12 characters, base of 9
      {"1:ABCDEFGH.TEXT", 0, RESULT_INVALID_ARG},  // 13 characters
      {"1:A.B.C", 0, RESULT_INVALID_ARG},
      {"1:.EXT", 0, RESULT_INVALID_ARG},
      {"1:NAME.", 0, 0, 1, "", "NAME."},
      {"1:NAME.TEXT", 0, RESULT_INVALID_ARG},
      {"1:na me,x.t!", 0, 0, 1, "", "na me,x.t!"},  // no other character is judged
      {"1:FOLDER/A.B.C", 0, RESULT_INVALID_ARG},
      {path31.c_str(), 0, 0, 1, folder31.c_str(), "N.E"},
      {path32.c_str(), 0, RESULT_INVALID_ARG},
      {"X:NAME", 5, 0, 0, "", "NAME"},
      {"-1:NAME", 0, 0, -1, "", "NAME"},
      {" \t+12:NAME", 0, 0, 12, "", "NAME"},
      {"7x:NAME", 0, 0, 7, "", "NAME"},
      {"99999999999999999999:N", 0, 0, 2147483647, "", "N"},  // saturates, no overflow
      {"-99999999999999999999:N", 0, 0, -2147483647 - 1, "", "N"},
      {"2147483648:N", 0, 0, 2147483647, "", "N"},
      {"-2147483648:N", 0, 0, -2147483647 - 1, "", "N"},
      {"1:A:B/C.D", 0, 0, 1, "A:B/", "C.D"},  // only the first ':' ends the drive
      {"A/B:C.D", 0, RESULT_INVALID_ARG},     // last '/' before the first ':'
      {"/:N", 0, RESULT_INVALID_ARG},
      {"1:", 0, 0, 1, "", ""},
      {"", 4, 0, 4, "", ""},
      {"/", 4, 0, 4, "/", ""},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.path);
    HostFileRef host = HostRef(c.path, c.drive);
    CameraFileRef camera;
    std::memset(&camera, 0x55, sizeof(camera));
    ASSERT_EQ(ToCameraFileRef(host, &camera), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(CameraDrive(camera), c.cameraDrive);
    EXPECT_STREQ(camera.folderPath, c.folder);
    EXPECT_STREQ(camera.fileName, c.name);
    ExpectZeroPadded(camera.folderPath, sizeof(camera.folderPath));
    ExpectZeroPadded(camera.fileName, sizeof(camera.fileName));
  }
}

TEST(FileRefToCamera, DriveIsBigEndianOnTheWire) {
  CameraFileRef camera;
  ASSERT_EQ(ToCameraFileRef(HostRef("1:NAME.EXT"), &camera), 0);
  EXPECT_EQ(DriveBytes(camera), (std::array<uint8_t, 4>{0x00, 0x00, 0x00, 0x01}));
  ASSERT_EQ(ToCameraFileRef(HostRef("FOLDER/NAME.EXT", 3), &camera), 0);
  EXPECT_EQ(DriveBytes(camera), (std::array<uint8_t, 4>{0x00, 0x00, 0x00, 0x03}));
  ASSERT_EQ(ToCameraFileRef(HostRef("-1:NAME"), &camera), 0);
  EXPECT_EQ(DriveBytes(camera), (std::array<uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
  ASSERT_EQ(ToCameraFileRef(HostRef("NAME", -2), &camera), 0);  // field drive sign-extended
  EXPECT_EQ(DriveBytes(camera), (std::array<uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFE}));
}

TEST(FileRefToCamera, RefusesKindOtherThanOneBeforeLookingAtThePath) {
  for (uint16_t kind : {0, 2, 0xFFFF}) {
    SCOPED_TRACE(kind);
    CameraFileRef camera;
    std::memset(&camera, 0x55, sizeof(camera));
    EXPECT_EQ(ToCameraFileRef(HostRef("1:NAME.EXT", 0, kind), &camera), RESULT_INVALID_ARG);
    // Refused before anything else: the output is not even cleared.
    EXPECT_EQ(camera.drive[0], 0x55);
  }
}

TEST(FileRefToCamera, RefusesPathWithoutNulInItsField) {
  HostFileRef host = HostRef("");
  std::memset(host.path, 'A', sizeof(host.path));  // 64 characters, no NUL
  CameraFileRef camera;
  EXPECT_EQ(ToCameraFileRef(host, &camera), RESULT_INVALID_ARG);
  host.path[63] = '\0';  // 63 characters of a name that is too long, but readable
  EXPECT_EQ(ToCameraFileRef(host, &camera), RESULT_INVALID_ARG);
  std::memcpy(host.path, "1:", 2);
  std::memset(host.path + 2, 'F', 60);
  host.path[62] = '/';  // a folder of 61 characters is too long
  EXPECT_EQ(ToCameraFileRef(host, &camera), RESULT_INVALID_ARG);
}

CameraFileRef CameraRef(std::array<uint8_t, 4> drive, const char* folder, const char* name) {
  CameraFileRef c{};
  std::memcpy(c.drive, drive.data(), 4);
  std::memcpy(c.folderPath, folder, strnlen(folder, sizeof(c.folderPath)));
  std::memcpy(c.fileName, name, strnlen(name, sizeof(c.fileName)));
  return c;
}

struct ToHostCase {
  std::array<uint8_t, 4> drive;
  const char* folder;
  const char* name;
  int16_t hostDrive;
  const char* path;
};

TEST(FileRefToHost, FormatsDriveFolderAndName) {
  const ToHostCase cases[] = {
      {{0, 0, 0, 1}, "", "NAME.EXT", 1, "1:NAME.EXT"},
      {{0, 0, 0, 1}, "FOLDER/SUB/", "", 1, "1:FOLDER/SUB/"},
      {{0, 1, 0, 2}, "F/", "N", 2, "2:F/N"},  // only the low 16 bits reach the host
      {{0xFF, 0xFF, 0xFF, 0xFF}, "", "NAME", -1, "-1:NAME"},
      {{0x12, 0x34, 0x80, 0x00}, "", "N", -32768, "-32768:N"},
  };
  for (const ToHostCase& c : cases) {
    SCOPED_TRACE(c.path);
    HostFileRef host;
    std::memset(&host, 0xAA, sizeof(host));
    EXPECT_EQ(ToHostFileRef(CameraRef(c.drive, c.folder, c.name), &host), 0);
    EXPECT_EQ(host.kind, 1);
    EXPECT_EQ(host.drive, c.hostDrive);
    EXPECT_STREQ(host.path, c.path);
    ExpectZeroPadded(host.path, sizeof(host.path));
  }
}

TEST(FileRefToHost, ReadsCameraTextsNoFurtherThanTheirFields) {
  CameraFileRef camera{};
  camera.drive[3] = 3;
  std::memset(camera.folderPath, 'F', sizeof(camera.folderPath));  // 32 characters, no NUL
  std::memset(camera.fileName, 'N', sizeof(camera.fileName));      // 16 characters, no NUL
  HostFileRef host;
  EXPECT_EQ(ToHostFileRef(camera, &host), 0);
  EXPECT_EQ(std::string(host.path), "3:" + std::string(32, 'F') + std::string(16, 'N'));
}

TEST(FileRefRoundTrip, HostTextComesBackInTheControlsForm) {
  const struct {
    const char* in;
    int16_t drive;
    const char* out;
    int16_t outDrive;
  } cases[] = {
      {"FOLDER/NAME.EXT", 3, "3:FOLDER/NAME.EXT", 3},
      {"-1:NAME", 0, "-1:NAME", -1},
      {"1:FOLDER/SUB/", 9, "1:FOLDER/SUB/", 1},
      {"X:NAME", 0, "0:NAME", 0},
      {" 02:A.B", 0, "2:A.B", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    CameraFileRef camera;
    ASSERT_EQ(ToCameraFileRef(HostRef(c.in, c.drive), &camera), 0);
    HostFileRef host;
    ASSERT_EQ(ToHostFileRef(camera, &host), 0);
    EXPECT_STREQ(host.path, c.out);
    EXPECT_EQ(host.drive, c.outDrive);
  }
}

TEST(FileRefTopLevelFolder, KeepsTheFirstFolderAndItsSlash) {
  const std::string name30(30, 'A');
  const std::string name31(31, 'B');
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"FOLDER/SUB/", "FOLDER/"},
      {"FOLDER", "FOLDER/"},
      {"", "/"},
      {"/", "/"},
      {"/FOLDER/", "/"},
      {name30, name30 + "/"},
      {name30 + "/SUB/", name30 + "/"},
      // A first folder of 31 characters cannot fit with its '/': cut to 30 characters.
      {name31, name31.substr(0, 30) + "/"},
      {name31 + "/X/", name31.substr(0, 30) + "/"},
      {std::string(200, 'C'), std::string(30, 'C') + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    char out[32];
    std::memset(out, 0x55, sizeof(out));
    TopLevelFolder(c.in, out);
    EXPECT_EQ(std::string(out), c.out);
    ExpectZeroPadded(out, sizeof(out));
  }
}

TEST(FileRefTopLevelFolder, ReadsAFieldWithoutNulOnlyWithinIt) {
  char field[32];
  std::memset(field, 'D', sizeof(field));
  char out[32];
  TopLevelFolder(FieldText(field, sizeof(field)), out);
  EXPECT_EQ(std::string(out), std::string(30, 'D') + "/");
}

TEST(FileRefHelpers, BuildReferencesFromParts) {
  CameraFileRef camera;
  std::memset(&camera, 0x55, sizeof(camera));
  EXPECT_EQ(MakeCameraFileRef(2, "SYSTEM/", "A.BIN", &camera), 0);
  EXPECT_EQ(DriveBytes(camera), (std::array<uint8_t, 4>{0, 0, 0, 2}));
  EXPECT_STREQ(camera.folderPath, "SYSTEM/");
  EXPECT_STREQ(camera.fileName, "A.BIN");
  EXPECT_FALSE(IsFolderRef(camera));
  ExpectZeroPadded(camera.folderPath, sizeof(camera.folderPath));
  ExpectZeroPadded(camera.fileName, sizeof(camera.fileName));

  EXPECT_EQ(MakeCameraFileRef(1, "F/", "", &camera), 0);
  EXPECT_TRUE(IsFolderRef(camera));

  // Too long for the fields: refused, but the fields stay terminated.
  EXPECT_EQ(MakeCameraFileRef(1, std::string(32, 'F'), "N", &camera), RESULT_INVALID_ARG);
  EXPECT_EQ(strnlen(camera.folderPath, sizeof(camera.folderPath)), 31u);
  EXPECT_EQ(MakeCameraFileRef(1, "", std::string(16, 'N'), &camera), RESULT_INVALID_ARG);
  EXPECT_EQ(strnlen(camera.fileName, sizeof(camera.fileName)), 15u);

  // A listed folder: a 16-character name plus its '/' does not need to fit a camera field.
  HostFileRef host;
  WriteHostFileRef(1, "FOLDER/", std::string(16, 'S') + "/", &host);
  EXPECT_EQ(host.kind, 1);
  EXPECT_EQ(host.drive, 1);
  EXPECT_EQ(std::string(host.path), "1:FOLDER/" + std::string(16, 'S') + "/");

  // Parts longer than the path are cut to 63 characters, terminated.
  WriteHostFileRef(-70000, std::string(100, 'F'), std::string(100, 'N'), &host);
  EXPECT_EQ(host.drive, int16_t(uint16_t(uint32_t(-70000))));
  EXPECT_EQ(strnlen(host.path, sizeof(host.path)), 63u);
}

TEST(FileRefHelpers, FieldTextStopsAtNulOrFieldEnd) {
  const char withNul[8] = {'A', 'B', '\0', 'C', 'D', 'E', 'F', 'G'};
  EXPECT_EQ(FieldText(withNul, sizeof(withNul)), "AB");
  const char full[4] = {'W', 'X', 'Y', 'Z'};
  EXPECT_EQ(FieldText(full, sizeof(full)), "WXYZ");
}

}  // namespace
}  // namespace kavlo
