// GetData against the emulated camera, in virtual time: chunked reads of whole files and audio,
// single reads of thumbnails and screennails, the host conversion, progress and cancel, and
// every answer that must be refused rather than copied.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "commands/message_format.h"
#include "transfer_fixture.h"

namespace kavlo {
namespace {

using Calls = std::vector<std::string>;

class DownloadTest : public TransferFixture {
 protected:
  HostFileRef ref = HostRef("1:DCIM/A.JPG");
  HGLOBAL data = reinterpret_cast<HGLOBAL>(uintptr_t{0x1234});  // must be cleared
  LONG size = -7;                                               // must be written

  void SetUp() override { Files().AddFolder(1, "DCIM/"); }
  emu::EmulatedFile& AddFile(std::vector<uint8_t> content) {
    return Files().AddFile(1, "DCIM/", "A.JPG", std::move(content));
  }
  LONG Get(LONG type) { return ctrl.GetData(type, &ref, 0, &data, &size); }
  // Frees what GetData handed out; the fixture's teardown then finds nothing left behind.
  void TearDown() override {
    if (data) GlobalFree(data);
    data = nullptr;
    CameraMemberFixture::TearDown();
  }
  // The refused download left nothing: no block, the window (if any) hidden and gone.
  void ExpectNothingHandedOut() {
    EXPECT_EQ(data, nullptr);
    EXPECT_TRUE(allocations.Balanced());
    EXPECT_EQ(progressLog.alive, 0);
    if (!progressLog.calls.empty()) {
      EXPECT_EQ(progressLog.calls.back().what, "Hide");
    }
  }
};

// --- Chunked reads ---

TEST_F(DownloadTest, WholeFileAndAudioArriveByteForByteOverSeveralChunks) {
  struct Row {
    LONG type;
    uint32_t selector;
  };
  for (const Row& row : {Row{kDataFile, 0}, Row{kDataAudio, 2}}) {
    SCOPED_TRACE(row.selector);
    emu::EmulatedFile& file = AddFile(PatternBytes(20000, 1));
    file.audio = PatternBytes(20000, 2);
    const std::vector<uint8_t> expected = row.type == kDataAudio ? file.audio : file.content;
    Transfer().chunkSize = 8192;
    ConnectFirst();

    AllocationScope scope;
    ASSERT_EQ(Get(row.type), 0);
    EXPECT_TRUE(scope.Owns(1, 0));
    EXPECT_EQ(size, 20000);
    EXPECT_EQ(GlobalLockCount(data), 0u);
    EXPECT_EQ(GlobalSize(data), 20000u);
    EXPECT_EQ(TransferHash(BlockBytes(data)), TransferHash(expected));
    EXPECT_EQ(RequestOffsets(kCmdGetData), (std::vector<uint32_t>{0, 8192, 16384}));

    // The read request: exactly 80 bytes, nothing but the file, selector and offset.
    std::vector<uint8_t> want = {0, 0, 0, 76, 1, 0, 0, 0, 0, 0x42, 0, 0};
    const std::vector<uint8_t> cref = RefBytes(1, "DCIM/", "A.JPG");
    want.insert(want.end(), cref.begin(), cref.end());
    for (uint32_t v : {row.selector, 8192u, 0u, 0u}) {
      const std::vector<uint8_t> be = Be32Bytes(v);
      want.insert(want.end(), be.begin(), be.end());
    }
    EXPECT_EQ(Requests(kCmdGetData)[1], want);

    GlobalFree(data);
    data = nullptr;
    Files().files.clear();
  }
}

TEST_F(DownloadTest, RequestsFollowTheCameraAndEndWhenTheSumReachesTheTotal) {
  struct Row {
    size_t fileSize;
    uint32_t chunk;
    std::vector<uint32_t> offsets;
  };
  const Row rows[] = {
      {100, 8192, {0}},                 // a short file takes one request
      {21000, 7000, {0, 7000, 14000}},  // an exact multiple ends on the sum, not one later
      {21001, 7000, {0, 7000, 14000, 21000}},
      {1, 1, {0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fileSize);
    AddFile(PatternBytes(row.fileSize, 3));
    Transfer().chunkSize = row.chunk;
    ConnectFirst();
    ASSERT_EQ(Get(kDataFile), 0);
    EXPECT_EQ(RequestOffsets(kCmdGetData), row.offsets);
    EXPECT_EQ(TransferHash(BlockBytes(data)), TransferHash(Files().files[0].content));
    GlobalFree(data);
    data = nullptr;
    Files().files.clear();
  }
}

TEST_F(DownloadTest, PausesFortyMillisecondsBeforeEachChunkRequest) {
  AddFile(PatternBytes(3000));
  Transfer().chunkSize = 1000;
  ConnectFirst();
  world.Log().Clear();
  const uint64_t startNs = world.Clock().NowNs();
  ASSERT_EQ(Get(kDataFile), 0);

  // Each exchange starts with a purge; before it, the start of the call (nothing else takes
  // time, so exactly 40 ms) or the camera's end word of the previous answer, which takes under
  // half a millisecond to cross the line and be read at 115,200 bit/s.
  std::vector<double> gapsMs;
  uint64_t lastNs = startNs;
  for (const emu::WireEntry& e : world.Log().Entries()) {
    if (e.event == emu::WireEvent::kPurge) gapsMs.push_back(double(e.ns - lastNs) / 1e6);
    if (e.event == emu::WireEvent::kCameraBytes) lastNs = e.ns;
  }
  ASSERT_EQ(gapsMs.size(), 3u);
  EXPECT_EQ(gapsMs[0], 40.0);
  for (double gap : gapsMs) {
    EXPECT_GE(gap, 40.0);
    EXPECT_LT(gap, 40.5);
  }
}

TEST_F(DownloadTest, ProgressShowsOneStepPer4000BytesAndCloses) {
  AddFile(PatternBytes(20000));
  Transfer().chunkSize = 8192;
  WithProxyAndProgress();
  ConnectFirst();
  progressLog.calls.clear();  // the connect's own window
  ASSERT_EQ(Get(kDataFile), 0);
  EXPECT_EQ(ProgressCalls(), (Calls{"SetRange 0 5", "SetStep 1", "SetPos 0", "SetCancelFlag",
                                    "SetText Downloading A.JPG", "Show", "StepIt 1", "StepIt 2",
                                    "StepIt 3", "StepIt 4", "StepIt 5", "Hide"}));
  EXPECT_EQ(progressLog.alive, 0);
  // The steps follow the chunks: two after the first answer, two after the second.
  EXPECT_EQ(progressLog.calls[7].atMs, progressLog.calls[6].atMs);
  EXPECT_GT(progressLog.calls[8].atMs, progressLog.calls[7].atMs);
}

TEST_F(DownloadTest, ProgressOfAFileBelowOneStepHasAnEmptyRange) {
  AddFile(PatternBytes(3999));
  WithProxyAndProgress();
  ConnectFirst();
  progressLog.calls.clear();
  ASSERT_EQ(Get(kDataFile), 0);
  EXPECT_EQ(ProgressCalls(), (Calls{"SetRange 0 0", "SetStep 1", "SetPos 0", "SetCancelFlag",
                                    "SetText Downloading A.JPG", "Show", "Hide"}));
}

TEST_F(DownloadTest, CancelFreesThePartialDataAndStopsAsking) {
  AddFile(PatternBytes(20000));
  Transfer().chunkSize = 8192;
  WithProxyAndProgress();
  ConnectFirst();
  progressLog.cancelAtStep = 3;  // during the steps after the second answer
  ASSERT_EQ(Get(kDataFile), RESULT_CANCELLED);
  EXPECT_EQ(RequestOffsets(kCmdGetData), (std::vector<uint32_t>{0, 8192}));
  EXPECT_EQ(size, 20000);
  ExpectNothingHandedOut();
  EXPECT_EQ(world.OpenPorts(), std::vector<int>{1});
}

TEST_F(DownloadTest, HostImageGoesThroughTheProxyAndTheJpegBlockIsFreed) {
  AddFile(PatternBytes(10000));
  ctrl.Initialize(&proxy);
  ConnectFirst();
  AllocationScope scope;
  ASSERT_EQ(Get(kDataHostImage), 0);
  EXPECT_TRUE(scope.Owns(1, 0));  // the converted block only
  ASSERT_EQ(proxy.calls.size(), 1u);
  EXPECT_EQ(proxy.calls[0].source, LONG(FourCC("JPEG")));
  EXPECT_EQ(proxy.calls[0].target, kDataHostImage);
  EXPECT_EQ(proxy.calls[0].flags, -1);
  EXPECT_EQ(proxy.calls[0].sourceLocks, 0u);  // handed over unlocked
  EXPECT_EQ(TransferHash(proxy.calls[0].sourceBytes), TransferHash(Files().files[0].content));
  std::vector<uint8_t> converted = proxy.marker;
  converted.insert(converted.end(), Files().files[0].content.begin(),
                   Files().files[0].content.end());
  EXPECT_EQ(BlockBytes(data), converted);
  EXPECT_EQ(size, 10000);  // the JPEG byte count
}

// --- Single reads ---

// A 4 by 2 thumbnail in the camera's order Cb, Y0, Cr, Y1: neutral colour, the left pixel of
// each pair dark and the right one bright, the rows told apart by their luma.
std::vector<uint8_t> SmallThumbnail() {
  return {128, 10, 128, 200, 128, 20, 128, 210,   // top row
          128, 30, 128, 220, 128, 40, 128, 230};  // bottom row
}

TEST_F(DownloadTest, ThumbnailIsReorderedAndConvertedToABitmap) {
  emu::EmulatedFile& file = AddFile(PatternBytes(10));
  file.thumbnail = {4, 2, SmallThumbnail()};
  ConnectFirst();
  world.Log().Clear();
  const uint64_t startNs = world.Clock().NowNs();
  ASSERT_EQ(Get(kDataThumbnail), 0);
  // 40-byte header, stride 12, two rows; the top source row is the last bitmap row.
  ASSERT_EQ(size, 64);
  const std::vector<uint8_t> bmp = BlockBytes(data);
  ASSERT_EQ(bmp.size(), 64u);
  EXPECT_EQ(bmp[4], 4);  // width
  EXPECT_EQ(bmp[8], 2);  // height
  const std::vector<uint8_t> bottomRow(bmp.begin() + 40, bmp.begin() + 52);
  const std::vector<uint8_t> topRow(bmp.begin() + 52, bmp.end());
  EXPECT_EQ(bottomRow,
            (std::vector<uint8_t>{30, 30, 30, 220, 220, 220, 40, 40, 40, 230, 230, 230}));
  EXPECT_EQ(topRow, (std::vector<uint8_t>{10, 10, 10, 200, 200, 200, 20, 20, 20, 210, 210, 210}));
  EXPECT_EQ(Requests(kCmdGetData).size(), 1u);
  EXPECT_EQ(Field(Requests(kCmdGetData)[0], 64), 1u);
  // No pause before a single read: the exchange starts at once.
  ASSERT_FALSE(world.Log().Entries().empty());
  EXPECT_LT(world.Log().Entries()[0].ns - startNs, 1000000u);
}

TEST_F(DownloadTest, ThumbnailWithoutASizeIsConvertedAs80By60) {
  // 60 rows of 40 grey pairs (Cb, Y0, Cr, Y1 with neutral colour): row r has the luma r on the
  // left pixel of each pair and 200 + r on the right one, so a grey pixel is its luma three
  // times and the rows show their order.
  std::vector<uint8_t> source;
  for (uint8_t r = 0; r < 60; ++r)
    for (int pair = 0; pair < 40; ++pair)
      source.insert(source.end(), {128, r, 128, uint8_t(200 + r)});
  // The bitmap: its 40-byte header for 80 x 60 at 24 bits, then the rows bottom up.
  std::vector<uint8_t> expected = {40, 0, 0, 0, 80, 0, 0, 0, 60, 0, 0, 0, 1, 0, 24, 0};
  expected.resize(40, 0);
  for (int row = 59; row >= 0; --row)
    for (int pair = 0; pair < 40; ++pair)
      for (uint8_t luma : {uint8_t(row), uint8_t(200 + row)})
        expected.insert(expected.end(), 3, luma);

  for (auto dims : {std::pair<uint32_t, uint32_t>{0, 7}, {9, 0}, {0, 0}}) {
    emu::EmulatedFile& file = AddFile({});
    file.thumbnail = {dims.first, dims.second, source};
    ConnectFirst();
    ASSERT_EQ(Get(kDataThumbnail), 0);
    EXPECT_EQ(size, 14440);
    EXPECT_EQ(BlockBytes(data), expected);
    GlobalFree(data);
    data = nullptr;
    Files().files.clear();
  }
}

TEST_F(DownloadTest, RawThumbnailAndScreennailComeUnchanged) {
  emu::EmulatedFile& file = AddFile({});
  file.thumbnail = {4, 2, SmallThumbnail()};
  file.screennail = PatternBytes(30000, 9);
  Transfer().chunkSize = 100;  // single reads are not chunked
  ConnectFirst();
  struct Row {
    LONG type;
    uint32_t selector;
    std::vector<uint8_t> expected;
  };
  for (const Row& row :
       {Row{kDataRawThumbnail, 1, SmallThumbnail()}, Row{kDataRawScreennail, 3, file.screennail}}) {
    SCOPED_TRACE(row.selector);
    AllocationScope scope;
    ASSERT_EQ(Get(row.type), 0);
    EXPECT_TRUE(scope.Owns(1, 0));
    EXPECT_EQ(size, LONG(row.expected.size()));
    EXPECT_EQ(GlobalLockCount(data), 0u);
    EXPECT_EQ(TransferHash(BlockBytes(data)), TransferHash(row.expected));
    EXPECT_EQ(Field(Requests(kCmdGetData).back(), 64), row.selector);
    GlobalFree(data);
    data = nullptr;
  }
}

TEST_F(DownloadTest, ScreennailGoesThroughTheProxy) {
  emu::EmulatedFile& file = AddFile({});
  file.screennail = PatternBytes(5000, 4);
  ctrl.Initialize(&proxy);
  ConnectFirst();
  AllocationScope scope;
  ASSERT_EQ(Get(kDataScreennail), 0);
  EXPECT_TRUE(scope.Owns(1, 0));
  ASSERT_EQ(proxy.calls.size(), 1u);
  EXPECT_EQ(proxy.calls[0].source, LONG(FourCC("JPEG")));
  EXPECT_EQ(proxy.calls[0].target, kDataHostImage);
  EXPECT_EQ(proxy.calls[0].sourceBytes, file.screennail);
  EXPECT_EQ(size, 5000);
  EXPECT_EQ(BlockBytes(data).size(), 5004u);
}

TEST_F(DownloadTest, ConversionWithoutAProxyOrFailingIsRefusedAfterTheDownload) {
  emu::EmulatedFile& file = AddFile(PatternBytes(10000));
  file.screennail = PatternBytes(500);
  ConnectFirst();
  for (LONG type : {kDataHostImage, kDataScreennail}) {
    const size_t sent = Requests(kCmdGetData).size();
    EXPECT_EQ(Get(type), RESULT_INVALID_ARG);
    EXPECT_GT(Requests(kCmdGetData).size(), sent);  // the data was read first
    ExpectNothingHandedOut();
  }
  ctrl.Initialize(&proxy);
  proxy.result = -12345;
  for (LONG type : {kDataHostImage, kDataScreennail}) {
    EXPECT_EQ(Get(type), -12345);
    ExpectNothingHandedOut();
  }
  EXPECT_EQ(proxy.calls.size(), 2u);
}

// --- Arguments, camera status, link failure ---

TEST_F(DownloadTest, ArgumentsAreCheckedBeforeAndAfterConnecting) {
  AddFile(PatternBytes(10));
  EXPECT_EQ(ctrl.GetData(kDataFile, nullptr, 0, &data, &size), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.GetData(kDataFile, &ref, 0, nullptr, &size), RESULT_INVALID_ARG);
  EXPECT_TRUE(NothingSent());
  EXPECT_EQ(size, -7);

  // A folder, a reference that is not usable, and an unknown type: refused once the link is up,
  // with the outputs cleared and no read sent.
  for (const char* path : {"1:DCIM/", "1:TOOLONGNAME.JPG"}) {
    HostFileRef bad = HostRef(path);
    size = -7;
    EXPECT_EQ(ctrl.GetData(kDataFile, &bad, 0, &data, &size), RESULT_INVALID_ARG) << path;
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0);
  }
  EXPECT_EQ(world.OpenPorts(), std::vector<int>{1});
  EXPECT_EQ(Get(LONG(FourCC("xxxx"))), RESULT_INVALID_ARG);
  EXPECT_TRUE(Requests(kCmdGetData).empty());
  // Without pSize, and with any lDataParam, the download works the same.
  EXPECT_EQ(ctrl.GetData(kDataFile, &ref, -99, &data, nullptr), 0);
  EXPECT_EQ(BlockBytes(data), Files().files[0].content);
}

TEST_F(DownloadTest, CameraStatusFreesTheBlockAndKeepsTheLink) {
  AddFile(PatternBytes(20000));
  Transfer().chunkSize = 8192;
  WithProxyAndProgress();
  ConnectFirst();
  // On the first answer, and on the second once the block and window exist.
  camera.Commands().Add(
      kCmdGetData, [count = 0](const emu::CommandRequest&, emu::CameraModel& model) mutable {
        if (++count >= 2) return emu::CommandReply::Status(7);
        emu::CommandReply reply;
        reply.Be32(0).Be32(8192).Be32(20000);
        reply.Append(std::vector<uint8_t>(model.files.files[0].content.begin(),
                                          model.files.files[0].content.begin() + 8192));
        return reply;
      });
  EXPECT_EQ(Get(kDataFile), RESULT_CAMERA_STATUS_BASE - 7);
  ExpectNothingHandedOut();
  EXPECT_EQ(world.OpenPorts(), std::vector<int>{1});
  RestoreCommands();
  Files().forcedStatus[kCmdGetData] = 9;
  for (LONG type : {kDataFile, kDataThumbnail, kDataRawScreennail}) EXPECT_EQ(Get(type), -101009);
  ExpectNothingHandedOut();
}

TEST_F(DownloadTest, LinkFailureMidDownloadDropsTheLinkAndFreesTheBlock) {
  AddFile(PatternBytes(20000));
  Transfer().chunkSize = 8192;
  WithProxyAndProgress();
  ConnectFirst();
  SilenceAfter(1);
  EXPECT_EQ(Get(kDataFile), RESULT_COMM_FAILED);
  EXPECT_TRUE(world.OpenPorts().empty());
  ExpectNothingHandedOut();
}

// --- Answers that break the data model ---

TEST_F(DownloadTest, ChunkAnswersThatWouldCorruptOrOverrunAreRefused) {
  struct Row {
    const char* what;
    uint32_t answer;
    emu::ChunkLie lie;
    LONG result;
  };
  const Row rows[] = {
      {"length past the block", 0, {{}, {}, 5000, {}}, RESULT_BAD_RESPONSE},
      {"length past the message", 0, {{}, 8192, {}, 100}, RESULT_BAD_RESPONSE},
      {"length past the block later", 1, {{}, 12000, {}, {}}, RESULT_BAD_RESPONSE},
      {"first chunk not at 0", 0, {8192, {}, {}, {}}, RESULT_BAD_RESPONSE},
      {"a chunk repeated", 1, {0, {}, {}, {}}, RESULT_BAD_RESPONSE},
      {"offset that skips ahead", 1, {9000, {}, {}, {}}, RESULT_BAD_RESPONSE},
      {"total that shrinks", 1, {{}, {}, 16384, {}}, RESULT_BAD_RESPONSE},
      {"total that grows", 2, {{}, {}, 30000, {}}, RESULT_BAD_RESPONSE},
      {"zero total", 0, {{}, 0, 0, {}}, RESULT_INVALID_ARG},
  };
  AddFile(PatternBytes(20000));
  Transfer().chunkSize = 8192;
  WithProxyAndProgress();
  ConnectFirst();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    progressLog.calls.clear();
    Transfer().chunkLies = {{row.answer, row.lie}};
    Transfer().chunkAnswersSent = 0;
    EXPECT_EQ(Get(kDataFile), row.result);
    ExpectNothingHandedOut();
  }
  // An answer too short to hold its fields.
  Answer(kCmdGetData, 0, {0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Get(kDataFile), RESULT_BAD_RESPONSE);
  ExpectNothingHandedOut();
}

TEST_F(DownloadTest, ARunOfEmptyChunksEndsAfterEightAnswers) {
  AddFile(PatternBytes(3000));
  ConnectFirst();
  Transfer().emptyChunks = -1;
  EXPECT_EQ(Get(kDataFile), RESULT_BAD_RESPONSE);
  EXPECT_EQ(RequestOffsets(kCmdGetData), std::vector<uint32_t>(8, 0));
  ExpectNothingHandedOut();

  // Seven empty answers in a row are waited out; the data then arrives whole.
  Transfer().emptyChunks = 7;
  ASSERT_EQ(Get(kDataFile), 0);
  EXPECT_EQ(BlockBytes(data), Files().files[0].content);
  GlobalFree(data);
  data = nullptr;

  // The run counts only answers in a row: seven empty answers before each of three data
  // chunks (21 in all) are waited out, as a chunk with data starts the count afresh.
  Transfer().chunkSize = 1000;
  const emu::CommandHandler chunkAnswer = *camera.Commands().Find(kCmdGetData);
  camera.Commands().Add(kCmdGetData,
                        [chunkAnswer](const emu::CommandRequest& request, emu::CameraModel& model) {
                          const bool carriesData = model.transfer.emptyChunks == 0;
                          emu::CommandReply reply = chunkAnswer(request, model);
                          if (carriesData) model.transfer.emptyChunks = 7;
                          return reply;
                        });
  Transfer().emptyChunks = 7;
  MarkSent();
  ASSERT_EQ(Get(kDataFile), 0);
  std::vector<uint32_t> offsets;
  for (uint32_t chunk : {0u, 1000u, 2000u}) offsets.insert(offsets.end(), 8, chunk);
  EXPECT_EQ(RequestOffsets(kCmdGetData), offsets);
  EXPECT_EQ(BlockBytes(data), Files().files[0].content);
}

TEST_F(DownloadTest, ImageAnswersClaimingMoreThanTheyCarryAreRefused) {
  struct Row {
    const char* what;
    LONG type;
    emu::ImageLie lie;
    LONG result;
  };
  const Row rows[] = {
      {"raw thumbnail size past the message",
       kDataRawThumbnail,
       {17, {}, {}, {}},
       RESULT_BAD_RESPONSE},
      {"thumbnail size past the message", kDataThumbnail, {17, {}, {}, {}}, RESULT_BAD_RESPONSE},
      {"screennail size past the message",
       kDataRawScreennail,
       {1001, {}, {}, {}},
       RESULT_BAD_RESPONSE},
      {"converted screennail too", kDataScreennail, {1001, {}, {}, {}}, RESULT_BAD_RESPONSE},
      {"thumbnail pixels past the message", kDataThumbnail, {{}, 4, 3, {}}, RESULT_BAD_RESPONSE},
      {"thumbnail wider than the message", kDataThumbnail, {{}, 6, 2, {}}, RESULT_BAD_RESPONSE},
      {"thumbnail width with the top bit",
       kDataThumbnail,
       {{}, 0x80000004u, 2, {}},
       RESULT_BAD_RESPONSE},
      {"thumbnail huge in both",
       kDataThumbnail,
       {{}, 0xFFFFFFFFu, 0xFFFFFFFFu, {}},
       RESULT_BAD_RESPONSE},
      {"size 0", kDataRawThumbnail, {0, {}, {}, {}}, RESULT_INVALID_ARG},
      {"screennail size 0", kDataRawScreennail, {0, {}, {}, {}}, RESULT_INVALID_ARG},
      {"thumbnail size negative", kDataThumbnail, {0x80000000u, {}, {}, {}}, RESULT_INVALID_ARG},
  };
  emu::EmulatedFile& file = AddFile({});
  file.thumbnail = {4, 2, SmallThumbnail()};
  file.screennail = PatternBytes(1000);
  ctrl.Initialize(&proxy);
  ConnectFirst();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Transfer().imageLie = row.lie;
    EXPECT_EQ(Get(row.type), row.result);
    ExpectNothingHandedOut();
  }
  EXPECT_TRUE(proxy.calls.empty());
  // Pixels that lie inside the message beyond `size` may be used: the bound is the message.
  Transfer().imageLie = emu::ImageLie{8, {}, {}, {}};
  ASSERT_EQ(Get(kDataThumbnail), 0);
  EXPECT_EQ(size, 64);
}

// --- Out of memory on every allocation of a download ---

// Each allocation of a download, failed in turn, has its own outcome: the data block or the
// bitmap is the download itself (RESULT_OUT_OF_MEMORY), the progress text only costs the window
// its text, and the converted block is the host proxy's (its own RESULT_OUT_OF_MEMORY). Nothing
// but the caller's block is ever left, and the link stays up.
TEST_F(DownloadTest, EveryAllocationFailureHasItsOwnOutcome) {
  emu::EmulatedFile& file = AddFile(PatternBytes(10000));
  file.thumbnail = {4, 2, SmallThumbnail()};
  file.screennail = PatternBytes(700);
  Transfer().chunkSize = 4096;
  WithProxyAndProgress();
  ConnectFirst();

  enum Outcome { kFails, kWithoutText };
  struct Step {
    const char* what;
    Outcome outcome;
  };
  struct Row {
    LONG type;
    std::vector<Step> steps;  // one per allocation the download makes, in order
    std::vector<uint8_t> handedOut;
  };
  std::vector<uint8_t> converted = proxy.marker;
  converted.insert(converted.end(), file.content.begin(), file.content.end());
  std::vector<uint8_t> convertedScreennail = proxy.marker;
  convertedScreennail.insert(convertedScreennail.end(), file.screennail.begin(),
                             file.screennail.end());
  const Row rows[] = {
      {kDataFile, {{"data block", kFails}, {"progress text", kWithoutText}}, file.content},
      {kDataHostImage,
       {{"data block", kFails}, {"progress text", kWithoutText}, {"converted block", kFails}},
       converted},
      {kDataThumbnail, {{"bitmap", kFails}}, {}},
      {kDataRawThumbnail, {{"image block", kFails}}, SmallThumbnail()},
      {kDataScreennail,
       {{"image block", kFails}, {"converted block", kFails}},
       convertedScreennail},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    const uint64_t before = AllocationsMade(AllocKind::kAny);
    ASSERT_EQ(Get(row.type), 0);
    EXPECT_EQ(AllocationsMade(AllocKind::kAny) - before, row.steps.size());
    GlobalFree(data);
    data = nullptr;

    for (size_t n = 1; n <= row.steps.size(); ++n) {
      const Step& step = row.steps[n - 1];
      SCOPED_TRACE(step.what);
      progressLog.calls.clear();
      AllocationScope scope;
      FailNthAllocation(n);
      const LONG result = Get(row.type);
      ClearAllocationFailures();
      EXPECT_EQ(world.OpenPorts(), std::vector<int>{1});
      if (step.outcome == kFails) {
        EXPECT_EQ(result, RESULT_OUT_OF_MEMORY);
        EXPECT_EQ(data, nullptr);
        EXPECT_TRUE(scope.Balanced());
        continue;
      }
      ASSERT_EQ(result, 0);
      EXPECT_TRUE(scope.Owns(1, 0));
      EXPECT_EQ(BlockBytes(data), row.handedOut);
      const std::vector<std::string> calls = ProgressCalls();
      EXPECT_NE(std::find(calls.begin(), calls.end(), "SetText "), calls.end());  // no text
      GlobalFree(data);
      data = nullptr;
    }
  }
}

}  // namespace
}  // namespace kavlo
