// The terminal progress bar, and the progress control that the camera control creates from it.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "component/progress_window.h"
#include "interruption.h"
#include "kavlo/host.h"
#include "terminal_progress.h"

namespace kavlo::cli {
namespace {

class CliProgressBarTest : public ::testing::Test {
 protected:
  TerminalProgressBar MakeBar(unsigned columns = 100) {
    ProgressOutput out;
    out.write = [this](const std::string& s) { writes_.push_back(s); };
    out.nowMs = [this] { return now_; };
    out.columns = columns;
    return TerminalProgressBar(out);
  }
  std::vector<std::string> writes_;
  uint64_t now_ = 1000;
};

TEST_F(CliProgressBarTest, TransferShowsBytesRateAndTimeLeft) {
  TerminalProgressBar bar = MakeBar();
  bar.SetRange(0, 10);
  bar.SetStep(1);
  bar.SetPos(0);
  bar.SetTransfer(true, 41500);
  bar.SetText("Downloading A.JPG");
  EXPECT_TRUE(writes_.empty()) << "nothing is drawn before Show";
  bar.Show();
  EXPECT_EQ(writes_.back(), "\rDownloading A.JPG [--------------------] 0 B / 41.5 kB\x1b[K");
  now_ += 2000;
  for (int i = 0; i < 5; ++i) bar.StepIt();
  EXPECT_EQ(bar.Line(),
            "Downloading A.JPG [##########----------] 20.0 kB / 41.5 kB  10.0 kB/s  0:02 left");
  bar.SetPos(11);  // past the size's last whole step: the bytes stop at the size
  EXPECT_EQ(bar.BytesDone(), 41500u);
  size_t before = writes_.size();
  bar.Hide();
  ASSERT_EQ(writes_.size(), before + 1);
  EXPECT_EQ(writes_.back(), "\r\x1b[K");
}

TEST_F(CliProgressBarTest, OtherOperationsShowSteps) {
  TerminalProgressBar bar = MakeBar();
  bar.SetRange(0, 6);
  bar.SetStep(1);
  bar.SetPos(0);
  bar.SetText("Looking for the camera");
  bar.Show();
  bar.StepIt();
  bar.StepIt();
  EXPECT_EQ(bar.Line(), "Looking for the camera [######--------------] 2/6");
  // A transfer whose size is not given takes it from the range, as approximate.
  bar.SetTransfer(true, 0);
  EXPECT_EQ(bar.Line(), "Looking for the camera [######--------------] 8.0 kB / ~24.0 kB");
}

TEST_F(CliProgressBarTest, CameraTextIsCleanedAndFitted) {
  TerminalProgressBar bar = MakeBar(40);
  bar.SetRange(0, 1);
  bar.SetText("X\x1b[2J\x07Y");
  EXPECT_EQ(bar.Line(), "X?[2J?Y [--------------------] 0/1");
  bar.SetText("Downloading " + std::string(50, 'N') + ".JPG");
  std::string line = bar.Line();
  EXPECT_EQ(line.size(), 39u);  // never the last column: no wrap
  EXPECT_EQ(line, "...NNNNN.JPG [--------------------] 0/1");
}

TEST(CliProgressControlTest, ControlIsCreatedByClassAndCtrlCCancels) {
  ASSERT_EQ(RegisterTerminalProgress(false), S_OK);
  struct sigaction previous[3]{};
  const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
  for (int i = 0; i < 3; ++i) sigaction(signals[i], nullptr, &previous[i]);
  InstallStopHandlers();
  ClearStop();
  {
    std::unique_ptr<ProgressWindow> window = ProgressWindow::Create();
    ASSERT_TRUE(window);
    window->Begin(10, "Downloading A.JPG");  // hands over the cancel flag: a stop is noted
    window->StepIt();
    EXPECT_FALSE(window->Cancelled());
    std::raise(SIGINT);  // the handler only notes it; the next call passes it on
    EXPECT_TRUE(StopRequested());
    EXPECT_EQ(StopExitStatus(), 130);
    EXPECT_FALSE(window->Cancelled());
    window->StepIt();
    EXPECT_TRUE(window->Cancelled());
    // A SIGTERM after it changes nothing: the first stop is the one carried out.
    std::raise(SIGTERM);
    EXPECT_EQ(StopExitStatus(), 130);
    EXPECT_STREQ(StopName(), "SIGINT");
  }
  ClearStop();
  for (int i = 0; i < 3; ++i) sigaction(signals[i], &previous[i], nullptr);
  EXPECT_EQ(RevokeClassObject(CLSID_ProgressControl), S_OK);
}

}  // namespace
}  // namespace kavlo::cli
