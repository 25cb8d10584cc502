#include "terminal_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "component/progress_control_base.h"
#include "component/string_table.h"
#include "output_file.h"

namespace kavlo::cli {

namespace {

uint64_t SteadyMs() {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string Bytes(uint64_t n) {
  char buf[32];
  if (n < 1000)
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(n));
  else if (n < 1000 * 1000)
    std::snprintf(buf, sizeof buf, "%.1f kB", double(n) / 1e3);
  else
    std::snprintf(buf, sizeof buf, "%.1f MB", double(n) / 1e6);
  return buf;
}

std::string Duration(uint64_t seconds) {
  char buf[32];
  if (seconds >= 3600)
    std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60),
                  static_cast<unsigned long long>(seconds % 60));
  else
    std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  return buf;
}

}  // namespace

TerminalProgressBar::TerminalProgressBar(ProgressOutput output) : out_(std::move(output)) {
  if (!out_.nowMs) out_.nowMs = SteadyMs;
  out_.columns = std::max(out_.columns, 20u);
  startMs_ = out_.nowMs();
}

void TerminalProgressBar::Show() {
  shown_ = true;
  Redraw();
}

void TerminalProgressBar::Hide() {
  if (drawn_ && out_.write) out_.write("\r\x1b[K");
  shown_ = false;
  drawn_ = false;
}

void TerminalProgressBar::SetRange(int lower, int upper) {
  lower_ = lower;
  upper_ = upper;
  Redraw();
}

void TerminalProgressBar::SetPos(int position) {
  // A new start of the bar restarts the rate's clock.
  if (position <= lower_) startMs_ = out_.nowMs();
  position_ = position;
  Redraw();
}

void TerminalProgressBar::SetStep(int step) {
  step_ = step;
}

void TerminalProgressBar::StepIt() {
  position_ += step_;
  if (position_ > upper_) position_ = upper_;
  Redraw();
}

void TerminalProgressBar::SetText(const std::string& text) {
  text_.clear();
  for (char c : text)  // the text comes from the camera: no control characters on the terminal
    text_ += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  Redraw();
}

void TerminalProgressBar::SetTransfer(bool transfer, uint64_t totalBytes) {
  transfer_ = transfer;
  totalBytes_ = transfer ? totalBytes : 0;
  Redraw();
}

uint64_t TerminalProgressBar::BytesDone() const {
  uint64_t done = uint64_t(std::max(position_ - lower_, 0)) * kBytesPerStep;
  return totalBytes_ ? std::min(done, totalBytes_) : done;
}

std::string TerminalProgressBar::Line() const {
  // Figures after the bar: bytes and rate in transfers (a known size), steps otherwise.
  std::string figures;
  if (transfer_) {
    uint64_t done = BytesDone();
    uint64_t elapsed = out_.nowMs() - startMs_;
    figures = Bytes(done);
    if (totalBytes_) figures += " / " + Bytes(totalBytes_);
    if (elapsed >= 500 && done > 0) {
      uint64_t rate = done * 1000 / elapsed;
      figures += "  " + Bytes(rate) + "/s";
      if (rate > 0 && totalBytes_)
        figures += "  " + Duration((totalBytes_ - done) / rate) + " left";
    }
  } else {
    figures = std::to_string(std::max(position_ - lower_, 0)) + "/" +
              std::to_string(std::max(upper_ - lower_, 0));
  }
  const size_t columns = out_.columns - 1;  // never write the last column: no line wrap
  const size_t barWidth = 20;
  size_t room =
      columns > figures.size() + barWidth + 4 ? columns - figures.size() - barWidth - 4 : 0;
  std::string text = text_;
  if (text.size() > room) text = room > 3 ? "..." + text.substr(text.size() - (room - 3)) : "";

  int span = upper_ - lower_;
  size_t filled =
      span > 0 ? size_t(std::clamp(position_ - lower_, 0, span)) * barWidth / size_t(span) : 0;
  std::string line = text;
  if (!line.empty()) line += ' ';
  line += '[' + std::string(filled, '#') + std::string(barWidth - filled, '-') + "] " + figures;
  if (line.size() > columns) line.resize(columns);
  return line;
}

void TerminalProgressBar::Redraw() {
  if (!shown_ || !out_.write) return;
  std::string frame = "\r";
  frame += Line();
  frame += "\x1b[K";
  out_.write(frame);
  drawn_ = true;
}

// --- Ctrl-C ---

namespace {

std::atomic<bool> g_armed{false};
std::atomic<int> g_interrupts{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void OnInterrupt(int) {
  if (RequestInterrupt()) return;  // the transfer will stop
  RemovePendingTemporaryFile();
  static const char kNewline = '\n';
  ssize_t ignored = ::write(STDERR_FILENO, &kNewline, 1);
  (void)ignored;
  ::_exit(130);
}

}  // namespace

bool RequestInterrupt() {
  return g_armed.load() && g_interrupts.fetch_add(1) == 0;
}

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // the port and clock calls carry on; the flag is read later
  ::sigaction(SIGINT, &action, nullptr);
}

void ArmInterrupt(bool armed) {
  g_armed.store(armed);
}
bool InterruptRequested() {
  return g_interrupts.load() > 0;
}
void ClearInterrupt() {
  g_interrupts.store(0);
}

// --- The progress control the camera control creates ---

namespace {

std::atomic<uint64_t> g_transferSize{0};

bool StartsWith(const std::string& text, unsigned stringId) {
  const char* prefix = LoadModuleString(stringId);
  return prefix && *prefix && text.starts_with(prefix);
}

unsigned TerminalColumns() {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// Keeps the base's state, draws through the bar, and passes a Ctrl-C on to the cancel flag at
// every call the camera control makes (it reads the flag after each of them).
class TerminalProgressControl final : public ProgressControlBase {
 public:
  explicit TerminalProgressControl(ProgressOutput output) : bar_(std::move(output)) {}

  void Show() override {
    PassOnInterrupt();
    bar_.Show();
  }
  // The window is destroyed after this: its cancel flag is not touched again.
  void Hide() override {
    bar_.Hide();
    ProgressControlBase::SetCancelFlag(nullptr);
    ArmInterrupt(false);
  }
  void SetRange(SHORT lower, SHORT upper) override {
    ProgressControlBase::SetRange(lower, upper);
    bar_.SetRange(lower, upper);
  }
  void SetPos(SHORT position) override {
    ProgressControlBase::SetPos(position);
    bar_.SetPos(position);
    PassOnInterrupt();
  }
  SHORT SetStep(SHORT step) override {
    bar_.SetStep(step);
    return ProgressControlBase::SetStep(step);
  }
  SHORT StepIt() override {
    SHORT previous = ProgressControlBase::StepIt();
    bar_.StepIt();
    PassOnInterrupt();
    return previous;
  }
  void SetText(const std::string& text) override {
    bool transfer = StartsWith(text, kStrDownloading) || StartsWith(text, kStrUploading);
    bar_.SetTransfer(transfer, g_transferSize.load());
    bar_.SetText(text);
    PassOnInterrupt();
  }
  void SetCancelFlag(VARIANT_BOOL* flag) override {
    ProgressControlBase::SetCancelFlag(flag);
    ArmInterrupt(flag != nullptr);
    PassOnInterrupt();
  }

 private:
  ~TerminalProgressControl() override { ArmInterrupt(false); }
  void PassOnInterrupt() {
    if (InterruptRequested()) RequestCancel();
  }

  TerminalProgressBar bar_;
};

}  // namespace

HRESULT RegisterTerminalProgress(bool draw) {
  return RegisterProgressControl([draw]() -> ProgressControlBase* {
    ProgressOutput output;
    if (draw) {
      output.write = [](const std::string& s) {
        std::fwrite(s.data(), 1, s.size(), stderr);
        std::fflush(stderr);
      };
      output.columns = TerminalColumns();
    }
    return new TerminalProgressControl(std::move(output));
  });
}

void SetNextTransferSize(uint64_t bytes) {
  g_transferSize.store(bytes);
}

}  // namespace kavlo::cli
