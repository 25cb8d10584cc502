// The terminal progress control and the camera control together, in virtual time: the window a
// download opens learns the download's exact size from the control, and a destination without
// room for it stops the download right after its first answer.
#include <gtest/gtest.h>

#include "commands/message_format.h"
#include "kavlo/host.h"
#include "terminal_progress.h"
#include "transfer_fixture.h"

namespace kavlo::cli {
namespace {

class CliDownloadWatchTest : public TransferFixture {
 protected:
  void SetUp() override {
    Files().AddFolder(1, "DCIM/");
    Files().AddFile(1, "DCIM/", "A.JPG", PatternBytes(20000));
    ctrl.Initialize(&proxy);  // a host proxy: downloads open their progress window
    ASSERT_EQ(RegisterTerminalProgress(false), S_OK);
  }
  void TearDown() override {
    SetDownloadWatch({});
    EXPECT_EQ(RevokeClassObject(CLSID_ProgressControl), S_OK);
    TransferFixture::TearDown();
  }
  LONG Get() {
    HostFileRef ref = HostRef("1:DCIM/A.JPG");
    HGLOBAL data = nullptr;
    const LONG r = ctrl.GetData(kDataFile, &ref, 0, &data, nullptr);
    if (data) GlobalFree(data);
    return r;
  }
  // A watch that reports the control's size and answers `accept`, noting what it was asked.
  void Watch(bool accept) {
    DownloadWatch watch;
    watch.size = [this]() -> std::optional<uint64_t> {
      DownloadDiagnostics d;
      if (ctrl.GetDownloadDiagnostics(&d) != 0 || !d.firstAnswerRead) return std::nullopt;
      return d.totalSize;
    };
    watch.accept = [this, accept](uint64_t size) {
      asked.push_back(size);
      return accept;
    };
    SetDownloadWatch(std::move(watch));
  }
  std::vector<uint64_t> asked;
};

TEST_F(CliDownloadWatchTest, TheWindowKnowsTheSizeAndARefusalStopsAfterTheFirstAnswer) {
  Watch(true);
  EXPECT_EQ(Get(), 0);
  EXPECT_EQ(asked, std::vector<uint64_t>{20000});
  const size_t whole = Requests(kCmdGetData).size();
  EXPECT_EQ(whole, 3u);  // 20000 bytes in 8192-byte chunks

  Watch(false);
  EXPECT_EQ(Get(), RESULT_CANCELLED);
  EXPECT_EQ(asked, (std::vector<uint64_t>{20000, 20000}));
  EXPECT_EQ(Requests(kCmdGetData).size(), whole + 1);  // no read after the first answer
  EXPECT_TRUE(allocations.Balanced());
}

}  // namespace
}  // namespace kavlo::cli
