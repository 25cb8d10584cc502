// GetDownloadDiagnostics: what the last GetData learned from its first chunk answer, so that a
// host can tell a camera file of 0 bytes (RESULT_INVALID_ARG, as GetData has always answered it)
// from an argument GetData refused before asking the camera anything.
#include <gtest/gtest.h>

#include "commands/message_format.h"
#include "transfer_fixture.h"

namespace kavlo {
namespace {

class DownloadDiagnosticsTest : public TransferFixture {
 protected:
  void SetUp() override { Files().AddFolder(1, "DCIM/"); }
  // GetData of `path`, with the diagnostics it left.
  LONG Get(const char* path, LONG type, DownloadDiagnostics& diagnostics) {
    HostFileRef ref = HostRef(path);
    HGLOBAL data = nullptr;
    LONG size = -1;
    const LONG r = ctrl.GetData(type, &ref, 0, &data, &size);
    if (data) GlobalFree(data);
    diagnostics = {true, 0xDEADBEEF};  // must be overwritten
    EXPECT_EQ(ctrl.GetDownloadDiagnostics(&diagnostics), 0);
    return r;
  }
};

TEST_F(DownloadDiagnosticsTest, TellAnEmptyFileFromARefusedArgument) {
  Files().AddFile(1, "DCIM/", "EMPTY.JPG", {});
  Files().AddFile(1, "DCIM/", "FULL.JPG", PatternBytes(5000));
  struct Row {
    const char* path;
    LONG type;
    LONG result;
    bool firstAnswerRead;
    uint32_t totalSize;
    size_t readRequests;  // read requests this row sends
  } rows[] = {
      {"1:DCIM/EMPTY.JPG", kDataFile, RESULT_INVALID_ARG, true, 0, 1},
      {"1:DCIM/FULL.JPG", kDataFile, 0, true, 5000, 1},
      {"1:DCIM/EMPTY.JPG", kDataAudio, -101000 - 7, false, 0, 1},  // no audio: a camera status
      {"1:DCIM/TOOLONGNAME.JPG", kDataFile, RESULT_INVALID_ARG, false, 0, 0},
      {"1:DCIM/", kDataFile, RESULT_INVALID_ARG, false, 0, 0},
      {"1:DCIM/EMPTY.JPG", LONG(FourCC("xxxx")), RESULT_INVALID_ARG, false, 0, 0},
      {"1:DCIM/FULL.JPG", kDataRawThumbnail, -101000 - 7, false, 0, 1},  // not a chunked read
  };
  size_t requests = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    DownloadDiagnostics diagnostics;
    EXPECT_EQ(Get(row.path, row.type, diagnostics), row.result);
    EXPECT_EQ(diagnostics.firstAnswerRead, row.firstAnswerRead);
    EXPECT_EQ(diagnostics.totalSize, row.totalSize);
    requests += row.readRequests;
    EXPECT_EQ(Requests(kCmdGetData).size(), requests);
  }
  EXPECT_EQ(ctrl.GetDownloadDiagnostics(nullptr), RESULT_INVALID_ARG);
}

}  // namespace
}  // namespace kavlo
