#include "terminal_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "component/progress_control_base.h"
#include "component/string_table.h"
#include "human_text.h"
#include "interruption.h"

namespace kavlo::cli {

namespace {

uint64_t SteadyMs() {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string Bytes(uint64_t n) {
  return ShortSize(static_cast<int64_t>(n));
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

uint64_t TerminalProgressBar::TotalBytes() const {
  if (totalBytes_) return totalBytes_;
  return uint64_t(std::max(upper_ - lower_, 0)) * kBytesPerStep;
}

uint64_t TerminalProgressBar::BytesDone() const {
  const uint64_t total = TotalBytes();
  if (transfer_ && AtEnd() && total) return total;
  uint64_t done = uint64_t(std::max(position_ - lower_, 0)) * kBytesPerStep;
  return total ? std::min(done, total) : done;
}

std::string TerminalProgressBar::Line() const {
  // Figures after the bar: bytes and rate in transfers (a known size), steps otherwise.
  std::string figures;
  if (transfer_) {
    const uint64_t total = TotalBytes();
    const uint64_t done = BytesDone();
    const uint64_t elapsed = out_.nowMs() - startMs_;
    figures = Bytes(done);
    if (total) figures += std::string(totalBytes_ ? " / " : " / ~") + Bytes(total);
    if (elapsed >= 500 && done > 0) {
      uint64_t rate = done * 1000 / elapsed;
      figures += "  " + Bytes(rate) + "/s";
      if (rate > 0 && total && done < total)
        figures += "  " + Duration((total - done) / rate) + " left";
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

  const int span = upper_ - lower_;
  size_t filled =
      span > 0 ? size_t(std::clamp(position_ - lower_, 0, span)) * barWidth / size_t(span) : 0;
  // A transfer of less than one step has an empty range: at its end it is complete all the same.
  if (transfer_ && AtEnd()) filled = barWidth;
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

// --- The status lines ---

StatusArea::StatusArea(std::function<void(const std::string&)> write, unsigned columns)
    : write_(std::move(write)), columns_(std::max(columns, 20u)) {}

std::string StatusArea::EraseDrawn() const {
  if (drawn_ == 0) return "";
  std::string out = "\r";
  if (drawn_ > 1) out += "\x1b[" + std::to_string(drawn_ - 1) + "A";
  // One line is erased to its end, as the bar always did; several to the end of the screen.
  out += drawn_ > 1 ? "\x1b[J" : "\x1b[K";
  return out;
}

void StatusArea::SetLine(size_t slot, const std::string& text, bool draw) {
  if (slot >= 2) return;
  const std::string fitted = text.substr(0, columns_ - 1);  // never the last column: no wrap
  if (lines_[slot] != fitted) changed_ = true;
  lines_[slot] = fitted;
  if (draw && (changed_ || (drawn_ == 0 && !fitted.empty()))) Redraw();
}

void StatusArea::Restore() {
  if (drawn_ == 0) Redraw();
}

void StatusArea::Redraw() {
  if (!write_) return;
  changed_ = false;
  std::vector<const std::string*> shown;
  for (const std::string& line : lines_)
    if (!line.empty()) shown.push_back(&line);
  if (shown.empty()) {
    Clear();
    return;
  }
  std::string frame;
  if (shown.size() == 1 && drawn_ <= 1) {
    frame = "\r" + *shown[0] + "\x1b[K";  // one line over one: written in place
  } else {
    frame = "\r";
    if (drawn_ > 1) frame += "\x1b[" + std::to_string(drawn_ - 1) + "A";
    frame += "\x1b[J";
    for (size_t i = 0; i < shown.size(); ++i) frame += (i ? "\n" : "") + *shown[i];
  }
  drawn_ = shown.size();
  write_(frame);
}

void StatusArea::Clear() {
  if (!write_ || drawn_ == 0) return;
  write_(EraseDrawn());
  drawn_ = 0;
}

void StatusArea::Print(const std::string& line) {
  if (!write_) return;
  std::string frame = EraseDrawn() + line + "\n";
  drawn_ = 0;
  write_(frame);
  Redraw();
}

std::string RunLine(const RunFigures& f) {
  std::string line = "files " + std::to_string(f.filesDone) + "/" + std::to_string(f.filesTotal) +
                     ", " + Bytes(f.bytesDone) + " so far";
  const size_t filesLeft = f.filesTotal > f.filesDone ? f.filesTotal - f.filesDone : 0;
  if (f.elapsedMs >= 1000 && filesLeft > 0) {
    uint64_t seconds = 0;
    if (f.bytesToFetch && f.bytesDone > 0)
      seconds = *f.bytesToFetch * f.elapsedMs / f.bytesDone / 1000;
    else if (f.filesDone > 0)
      seconds = f.elapsedMs * filesLeft / f.filesDone / 1000;
    else
      return line;
    line += ", " + Duration(seconds) + " left";
  }
  return line;
}

// --- The progress control the camera control creates ---

namespace {

std::atomic<uint64_t> g_transferSize{0};
DownloadWatch g_downloadWatch;
std::function<std::string(uint64_t)> g_runLine;
uint64_t g_transferBytes = 0;  // what the transfer in progress has done, for the run's line
bool g_draw = false;

bool StartsWith(const std::string& text, unsigned stringId) {
  const char* prefix = LoadModuleString(stringId);
  return prefix && *prefix && text.starts_with(prefix);
}

unsigned TerminalColumns() {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// The status lines on stderr, drawn only where the progress display draws.
StatusArea& Area() {
  static StatusArea area(g_draw ? std::function<void(const std::string&)>([](const std::string& s) {
                           std::fwrite(s.data(), 1, s.size(), stderr);
                           std::fflush(stderr);
                         })
                                : std::function<void(const std::string&)>(),
                         g_draw ? TerminalColumns() : 80);
  return area;
}

// The run's line for the transfer's bytes so far; drawn at once unless the bar follows.
void DrawRunLine(bool draw = true) {
  if (g_draw) Area().SetLine(0, g_runLine ? g_runLine(g_transferBytes) : std::string(), draw);
}

// Keeps the base's state, draws through the bar, and passes a stop on to the cancel flag at
// every call the camera control makes (it reads the flag after each of them).
class TerminalProgressControl final : public ProgressControlBase {
 public:
  TerminalProgressControl() : bar_(ProgressOutput{{}, {}, g_draw ? TerminalColumns() : 80}) {}

  void Show() override {
    PassOnStop();
    bar_.Show();
    Draw();
  }
  // The window is destroyed after this: its cancel flag is not touched again. The run's line
  // keeps its last figures until the run counts the file as done.
  void Hide() override {
    bar_.Hide();
    if (g_draw) Area().SetLine(1, "");
    ProgressControlBase::SetCancelFlag(nullptr);
    ArmCancelFlag(false);
  }
  void SetRange(SHORT lower, SHORT upper) override {
    ProgressControlBase::SetRange(lower, upper);
    bar_.SetRange(lower, upper);
    Draw();
  }
  void SetPos(SHORT position) override {
    ProgressControlBase::SetPos(position);
    bar_.SetPos(position);
    Draw();
    PassOnStop();
  }
  SHORT SetStep(SHORT step) override {
    bar_.SetStep(step);
    return ProgressControlBase::SetStep(step);
  }
  SHORT StepIt() override {
    SHORT previous = ProgressControlBase::StepIt();
    bar_.StepIt();
    Draw();
    PassOnStop();
    return previous;
  }
  void SetText(const std::string& text) override {
    const bool download = StartsWith(text, kStrDownloading);
    const bool upload = StartsWith(text, kStrUploading);
    uint64_t size = upload ? g_transferSize.load() : 0;
    if (download && g_downloadWatch.size) size = g_downloadWatch.size().value_or(0);
    bar_.SetTransfer(download || upload, size);
    bar_.SetText(text);
    Draw();
    // The window opens once the size is known: a download that cannot be kept stops here.
    if (download && g_downloadWatch.accept && !g_downloadWatch.accept(size)) RequestCancel();
    PassOnStop();
  }
  void SetCancelFlag(VARIANT_BOOL* flag) override {
    ProgressControlBase::SetCancelFlag(flag);
    ArmCancelFlag(flag != nullptr);
    PassOnStop();
  }

 private:
  ~TerminalProgressControl() override {
    ArmCancelFlag(false);
    g_transferBytes = 0;
    if (g_draw) Area().SetLine(1, "");
  }
  void PassOnStop() {
    if (StopRequested()) RequestCancel();
  }
  void Draw() {
    g_transferBytes = bar_.Shown() ? bar_.BytesDone() : 0;
    if (!g_draw) return;
    DrawRunLine(false);  // both lines in one redraw
    Area().SetLine(1, bar_.Shown() ? bar_.Line() : std::string());
  }

  TerminalProgressBar bar_;
};

}  // namespace

HRESULT RegisterTerminalProgress(bool draw) {
  g_draw = draw;
  return RegisterProgressControl(
      []() -> ProgressControlBase* { return new TerminalProgressControl(); });
}

void SetNextTransferSize(uint64_t bytes) {
  g_transferSize.store(bytes);
}

void SetDownloadWatch(DownloadWatch watch) {
  g_downloadWatch = std::move(watch);
}

void SetRunLine(std::function<std::string(uint64_t)> line) {
  g_runLine = std::move(line);
  DrawRunLine();
}

void RefreshRunLine() {
  DrawRunLine();
}

void PrintLine(std::FILE* out, const std::string& line) {
  if (g_draw && Area().Drawn()) {
    if (out == stderr) {
      std::fflush(stdout);
      Area().Print(line);
      return;
    }
    if (::isatty(::fileno(out))) {  // the same terminal, most likely: make room first
      Area().Clear();
      std::fprintf(out, "%s\n", line.c_str());
      std::fflush(out);
      Area().Restore();
      return;
    }
  }
  std::fprintf(out, "%s\n", line.c_str());
  std::fflush(out);
}

}  // namespace kavlo::cli
