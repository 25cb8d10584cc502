// SetData against the emulated camera, in virtual time: the write messages for each size, the
// file the camera assembles, progress and cancel (with the erase that follows), the host
// conversion, and the calls refused before anything is sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/message_format.h"
#include "transfer_fixture.h"

namespace kavlo {
namespace {

using Calls = std::vector<std::string>;

// Uploads blocks through SetData to the emulated camera and checks the write messages, the file
// the camera puts together and what is left allocated. The fixture owns the caller's block: Source
// makes it, Put passes it to SetData and TearDown frees it, so SetData must neither free it nor
// leave it locked. WriteLengths walks the requests recorded since ConnectFirst and expects them to
// form one upload starting at offset 0, so a test with several uploads reconnects before measuring
// the next. Cancel and failure tests also check the erase request, the open port and the progress
// window.
class UploadTest : public TransferFixture {
 protected:
  HostFileRef ref = HostRef("1:DCIM/B.JPG");
  HGLOBAL source = nullptr;

  void SetUp() override { Files().AddFolder(1, "DCIM/"); }
  void TearDown() override {
    if (source) {
      EXPECT_EQ(GlobalLockCount(source), 0u);  // unlocked again on every path
      GlobalFree(source);
    }
    source = nullptr;
    // An override replaces the base TearDown, so it has to be called explicitly. It runs last,
    // when the block is already freed.
    CameraMemberFixture::TearDown();
  }
  // Makes the caller's block (freed at teardown).
  void Source(const std::vector<uint8_t>& bytes, size_t blockSize = SIZE_MAX) {
    // Replacing the block frees the old one, so a test can call this again without a leak.
    if (source) GlobalFree(source);
    source = NewBlock(bytes, blockSize);
    // A failed ASSERT leaves only this helper, and the test itself goes on with a null source.
    ASSERT_NE(source, nullptr);
  }
  LONG Put(LONG type, LONG size) { return ctrl.SetData(type, &ref, 0, source, size); }
  // Null when the camera has no such file. The lookup is repeated on each call, so it follows an
  // erase or a new upload.
  const emu::EmulatedFile* Uploaded() { return Files().FindFile(1, "DCIM/", "B.JPG"); }
  // The `length` field of every write message, each checked against its own header and size.
  std::vector<uint32_t> WriteLengths(uint32_t total) {
    std::vector<uint32_t> out;
    uint32_t expectedOffset = 0;
    for (const auto& m : Requests(kCmdSetData)) {
      const uint32_t n = Field(m, 72);
      // The 80 fixed bytes are 12 of header, 52 of file reference (12 to 63) and four big-endian
      // fields from 64 on. The length field at 0 leaves out its own 4 bytes, hence 76 + n.
      EXPECT_EQ(m.size(), 80u + n);
      EXPECT_EQ(Field(m, 0), 76u + n);  // messageLength
      EXPECT_EQ(Field(m, 64), 0u);      // selector
      EXPECT_EQ(Field(m, 68), expectedOffset);
      EXPECT_EQ(Field(m, 76), total);
      // Offsets must follow on without gap or overlap: after 17920 bytes the next message has to
      // say 17920.
      expectedOffset += n;
      out.push_back(n);
    }
    return out;
  }
};

TEST_F(UploadTest, SizesSplitIntoMessagesAndTheCameraAssemblesTheFile) {
  struct Row {
    uint32_t size;
    std::vector<uint32_t> lengths;
  };
  // A message carries at most 17920 bytes and one that carries fewer ends the upload. An exact
  // multiple therefore needs an empty last message, and an empty file is a single empty message.
  const Row rows[] = {
      {0, {0}},
      {1, {1}},
      {17920, {17920, 0}},
      {17921, {17920, 1}},
      {35840, {17920, 17920, 0}},
      {40000, {17920, 17920, 4160}},
  };
  ConnectFirst();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    const size_t before = Requests(kCmdSetData).size();
    // Seeding with the size gives each row different contents.
    const std::vector<uint8_t> bytes = PatternBytes(row.size, row.size);
    Source(bytes);
    ASSERT_EQ(Put(kDataFile, LONG(row.size)), 0);
    EXPECT_TRUE(allocations.Owns(1, 0));  // the caller's block only
    std::vector<uint32_t> lengths = WriteLengths(row.size);
    lengths.erase(lengths.begin(), lengths.begin() + ptrdiff_t(before));
    EXPECT_EQ(lengths, row.lengths);
    ASSERT_NE(Uploaded(), nullptr);
    EXPECT_EQ(TransferHash(Uploaded()->content), TransferHash(bytes));
    GlobalFree(source);
    source = nullptr;
    // Without this, a file left by the previous row could satisfy the Uploaded() check.
    Files().files.clear();
    // Starts the record of requests afresh, because WriteLengths expects the first offset it meets
    // to be 0.
    ConnectFirst();
  }
}

TEST_F(UploadTest, WriteMessageCarriesTheFileAndThePosition) {
  ConnectFirst();
  Source({1, 2, 3});
  ASSERT_EQ(Put(kDataFile, 3), 0);
  // 79 is the 76 fixed bytes after the length field plus 3 of data.
  std::vector<uint8_t> want = {0, 0, 0, 79, 1, 0, 0, 0, 0, 0x47, 0, 0};
  const std::vector<uint8_t> ref = RefBytes(1, "DCIM/", "B.JPG");
  want.insert(want.end(), ref.begin(), ref.end());
  // Selector 0, offset 0, length 3 and total 3, in the order they travel.
  for (uint32_t v : {0u, 0u, 3u, 3u}) {
    const std::vector<uint8_t> be = Be32Bytes(v);
    want.insert(want.end(), be.begin(), be.end());
  }
  want.insert(want.end(), {1, 2, 3});
  ASSERT_EQ(Requests(kCmdSetData).size(), 1u);
  EXPECT_EQ(Requests(kCmdSetData)[0], want);
}

TEST_F(UploadTest, MessagesFollowEachOtherWithoutAPause) {
  ConnectFirst();
  Source(PatternBytes(40000));
  world.Log().Clear();
  ASSERT_EQ(Put(kDataFile, 40000), 0);
  std::vector<double> gapsMs;
  uint64_t lastCameraNs = 0;
  for (const emu::WireEntry& e : world.Log().Entries()) {
    // A purge marks the start of the next message, and the gap runs from the last camera bytes
    // before it. The log was cleared, so the first purge has nothing before it: three messages
    // give two gaps.
    if (e.event == emu::WireEvent::kPurge && lastCameraNs)
      gapsMs.push_back(double(e.ns - lastCameraNs) / 1e6);
    if (e.event == emu::WireEvent::kCameraBytes) lastCameraNs = e.ns;
  }
  ASSERT_EQ(gapsMs.size(), 2u);
  for (double gap : gapsMs) EXPECT_LT(gap, 2.0);
}

TEST_F(UploadTest, ProgressRangeAndStepsFollowTheBytesSent) {
  WithProxyAndProgress();
  ConnectFirst();
  // Drops whatever was logged before the upload, so the list below starts with its own SetRange.
  progressLog.calls.clear();
  Source(PatternBytes(40000));
  ASSERT_EQ(Put(kDataFile, 40000), 0);
  // Steps are shown before each message for what was sent before it: 0, then 4, then 8.
  EXPECT_EQ(ProgressCalls(),
            (Calls{"SetRange 0 10", "SetStep 1", "SetPos 0", "SetCancelFlag",
                   "SetText Uploading B.JPG", "Show", "StepIt 1", "StepIt 2", "StepIt 3",
                   "StepIt 4", "StepIt 5", "StepIt 6", "StepIt 7", "StepIt 8", "Hide"}));
  EXPECT_EQ(progressLog.alive, 0);
  EXPECT_TRUE(proxy.calls.empty());  // a plain file is not converted
}

TEST_F(UploadTest, CancelBetweenMessagesErasesTheFile) {
  WithProxyAndProgress();
  ConnectFirst();
  Source(PatternBytes(40000));
  progressLog.cancelAtStep = 2;  // among the steps shown before the second message
  EXPECT_EQ(Put(kDataFile, 40000), RESULT_CANCELLED);
  // WriteLengths also confirms that this one message announced the full 40000 bytes, so the camera
  // was left with a partial file.
  ASSERT_EQ(WriteLengths(40000), (std::vector<uint32_t>{17920}));  // the first one completed
  EXPECT_EQ(SentCodes().back(), kCmdEraseFile);
  ASSERT_EQ(Requests(kCmdEraseFile).size(), 1u);
  const std::vector<uint8_t> write = Requests(kCmdSetData)[0];
  const std::vector<uint8_t> erase = Requests(kCmdEraseFile)[0];
  ASSERT_GE(erase.size(), 64u);
  // Bytes 12 to 63 are the file reference, compared whole so that the erase cannot name another
  // file.
  EXPECT_EQ(std::vector<uint8_t>(erase.begin() + 12, erase.begin() + 64),
            std::vector<uint8_t>(write.begin() + 12, write.begin() + 64));  // the same file
  EXPECT_EQ(Uploaded(), nullptr);
  EXPECT_EQ(progressLog.alive, 0);
  // Cancelling is not a link error, so the port stays open.
  EXPECT_EQ(world.OpenPorts(), std::vector<int>{1});
}

// Cancelled before the first write message, the upload has written nothing: a file of that name
// that was there before (one the upload was to replace) is not erased.
TEST_F(UploadTest, CancelBeforeAnythingIsSentErasesNothing) {
  WithProxyAndProgress();
  ConnectFirst();
  Files().AddFile(1, "DCIM/", "B.JPG").content = {1, 2, 3};
  Source(PatternBytes(40000));
  // Cancels as the window appears, which is before the first write message.
  progressLog.cancelAtShow = true;
  MarkSent();
  EXPECT_EQ(Put(kDataFile, 40000), RESULT_CANCELLED);
  EXPECT_TRUE(SentCodes().empty());
  ASSERT_NE(Uploaded(), nullptr);
  EXPECT_EQ(Uploaded()->content, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(progressLog.alive, 0);
}

TEST_F(UploadTest, CancelResultStandsWhateverTheEraseAnswers) {
  WithProxyAndProgress();
  ConnectFirst();
  Source(PatternBytes(20000));
  // Step 1 is shown only after 17920 of the 20000 bytes have gone out, so there is something to
  // erase.
  progressLog.cancelAtStep = 1;
  // The refused erase must not replace the result: the caller gets the cancel, not -101007.
  Files().forcedStatus[kCmdEraseFile] = 7;
  EXPECT_EQ(Put(kDataFile, 20000), RESULT_CANCELLED);
  EXPECT_EQ(Requests(kCmdEraseFile).size(), 1u);
}

TEST_F(UploadTest, HostImageIsConvertedToJpegAndTheConvertedBlockFreed) {
  ctrl.Initialize(&proxy);
  ConnectFirst();
  const std::vector<uint8_t> image = PatternBytes(20000, 5);
  Source(image);
  ASSERT_EQ(ctrl.SetData(kDataHostImage, &ref, 0, source, 3 /* not used */), 0);
  // One block is left, the caller's: the upload frees the JPEG block the proxy made and leaves the
  // source alone.
  EXPECT_TRUE(allocations.Owns(1, 0));
  ASSERT_EQ(proxy.calls.size(), 1u);
  EXPECT_EQ(proxy.calls[0].source, kDataHostImage);
  EXPECT_EQ(proxy.calls[0].target, LONG(FourCC("JPEG")));
  EXPECT_EQ(proxy.calls[0].flags, -1);
  EXPECT_EQ(proxy.calls[0].sourceBytes, image);
  // The proxy's result is its 4-byte marker followed by the source, so finding the marker on the
  // camera proves that the converted data was sent.
  std::vector<uint8_t> jpeg = proxy.marker;
  jpeg.insert(jpeg.end(), image.begin(), image.end());
  ASSERT_NE(Uploaded(), nullptr);
  EXPECT_EQ(TransferHash(Uploaded()->content), TransferHash(jpeg));
  // The size comes from the converted block, not from the argument 3: 20000 + 4 = 20004 = 17920 +
  // 2084.
  EXPECT_EQ(WriteLengths(20004), (std::vector<uint32_t>{17920, 2084}));
}

TEST_F(UploadTest, HostImageWithoutAProxyOrFailingSendsNothing) {
  ConnectFirst();
  Source(PatternBytes(100));
  EXPECT_EQ(Put(kDataHostImage, 100), RESULT_INVALID_ARG);
  ctrl.Initialize(&proxy);
  proxy.result = -4242;
  // The proxy's own error code reaches the caller unchanged.
  EXPECT_EQ(Put(kDataHostImage, 100), -4242);
  EXPECT_TRUE(Requests(kCmdSetData).empty());
  EXPECT_TRUE(allocations.Owns(1, 0));
}

TEST_F(UploadTest, ArgumentsThatCannotBeSentAreRefused) {
  Source(PatternBytes(100));
  // Refused before connecting: null pointers, and a size the caller's block cannot supply.
  EXPECT_EQ(ctrl.SetData(kDataFile, nullptr, 0, source, 10), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.SetData(kDataFile, &ref, 0, nullptr, 10), RESULT_INVALID_ARG);
  // The block holds 100 bytes, so 101 is the first size it cannot supply.
  EXPECT_EQ(Put(kDataFile, 101), RESULT_INVALID_ARG);
  EXPECT_EQ(Put(kDataFile, -1), RESULT_INVALID_ARG);
  EXPECT_EQ(Put(kDataFile, LONG(0x80000000u)), RESULT_INVALID_ARG);
  // An arbitrary value that GlobalAlloc did not return. It has to be refused before a connection
  // is made, like the null handle.
  HGLOBAL notABlock = reinterpret_cast<HGLOBAL>(uintptr_t{0x5678});
  EXPECT_EQ(ctrl.SetData(kDataFile, &ref, 0, notABlock, 1), RESULT_INVALID_ARG);
  EXPECT_TRUE(NothingSent());

  // Refused once the link is up, before any write: a folder, an unusable name, an unknown type.
  for (const char* path : {"1:DCIM/", "1:A.B.C"}) {
    HostFileRef bad = HostRef(path);
    EXPECT_EQ(ctrl.SetData(kDataFile, &bad, 0, source, 10), RESULT_INVALID_ARG) << path;
  }
  EXPECT_EQ(Put(LONG(FourCC("audo")), 10), RESULT_INVALID_ARG);
  // The open port shows that these refusals came after connecting, unlike those above.
  EXPECT_EQ(world.OpenPorts(), std::vector<int>{1});
  EXPECT_TRUE(Requests(kCmdSetData).empty());
  // The whole block, and any lDataParam, are fine.
  EXPECT_EQ(ctrl.SetData(kDataFile, &ref, 1234, source, 100), 0);
  ASSERT_NE(Uploaded(), nullptr);
  EXPECT_EQ(Uploaded()->content, BlockBytes(source));
}

TEST_F(UploadTest, CameraStatusStopsTheUploadAndKeepsTheLink) {
  WithProxyAndProgress();
  ConnectFirst();
  Source(PatternBytes(40000));
  // The index counts from 0, so this makes the second write message fail. Resetting writesReceived
  // lines the index up with this upload.
  Transfer().writeStatus[1] = 9;
  Transfer().writesReceived = 0;
  EXPECT_EQ(Put(kDataFile, 40000), RESULT_CAMERA_STATUS_BASE - 9);
  EXPECT_EQ(Requests(kCmdSetData).size(), 2u);
  // Only a cancel erases. After a camera status the partial file is left as it is.
  EXPECT_TRUE(Requests(kCmdEraseFile).empty());  // what was written stays
  EXPECT_EQ(world.OpenPorts(), std::vector<int>{1});
  EXPECT_EQ(progressLog.alive, 0);
  EXPECT_EQ(progressLog.calls.back().what, "Hide");
}

TEST_F(UploadTest, LinkFailureDropsTheLink) {
  WithProxyAndProgress();
  ConnectFirst();
  Source(PatternBytes(40000));
  SilenceAfter(1);
  EXPECT_EQ(Put(kDataFile, 40000), RESULT_COMM_FAILED);
  // A camera that falls silent costs the link, where a camera status did not. The progress window
  // must be gone in both cases.
  EXPECT_TRUE(world.OpenPorts().empty());
  EXPECT_EQ(progressLog.alive, 0);
}

TEST_F(UploadTest, EveryAllocationFailureLeavesOnlyTheCallersBlock) {
  WithProxyAndProgress();
  ConnectFirst();
  Source(PatternBytes(20000));
  for (LONG type : {kDataFile, kDataHostImage}) {
    SCOPED_TRACE(type);
    // A successful run first counts the allocations needed, then the loop fails them one at a
    // time, from the first to the last.
    const uint64_t before = AllocationsMade(AllocKind::kAny);
    ASSERT_EQ(Put(type, 20000), 0);
    const uint64_t needed = AllocationsMade(AllocKind::kAny) - before;
    ASSERT_GT(needed, 0u);
    for (uint64_t n = 1; n <= needed; ++n) {
      SCOPED_TRACE(n);
      // Opened while the caller's block already exists, so balanced means that Put left nothing
      // behind.
      AllocationScope scope;
      FailNthAllocation(n);
      const LONG result = Put(type, 20000);
      // Disarms a failure that was not reached, so it cannot strike a later allocation.
      ClearAllocationFailures();
      // Success is accepted too, since the upload may manage without some of the allocations.
      EXPECT_TRUE(result == 0 || result == RESULT_OUT_OF_MEMORY) << result;
      EXPECT_TRUE(scope.Balanced());
    }
  }
  // The message buffer itself.
  AllocationScope scope;
  FailNthAllocation(1, AllocKind::kTask);
  // Counted beforehand because earlier uploads in this test have already recorded write messages.
  const size_t sent = Requests(kCmdSetData).size();
  EXPECT_EQ(Put(kDataFile, 20000), RESULT_OUT_OF_MEMORY);
  EXPECT_EQ(Requests(kCmdSetData).size(), sent);
  EXPECT_TRUE(scope.Balanced());
}

}  // namespace
}  // namespace kavlo
