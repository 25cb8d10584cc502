// The program's progress display: one line on the terminal, redrawn in place, showing the
// operation's text (the file name in transfers), the bytes done, the rate and the time left;
// during get-all a line for the whole run above it. A stop (Ctrl-C, SIGTERM, SIGHUP: see
// interruption.h) cancels the running transfer through the window's cancel flag.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "kavlo/platform.h"

namespace kavlo::cli {

// Bytes per progress step: the control advances the bar once per this many bytes.
constexpr uint64_t kBytesPerStep = 4000;

// Where the bar draws and how it tells time.
struct ProgressOutput {
  std::function<void(const std::string&)> write;  // receives each redraw; null: draw nothing
  std::function<uint64_t()> nowMs;                // milliseconds; null: the steady clock
  unsigned columns = 80;                          // width of the line, at least 20
};

// The drawing and the state of the bar, kept apart from the dispatch glue so they can be
// tested alone. Positions and ranges are the control's 16-bit values.
class TerminalProgressBar {
 public:
  explicit TerminalProgressBar(ProgressOutput output);

  void Show();
  void Hide();  // clears the line when something was drawn
  void SetRange(int lower, int upper);
  void SetPos(int position);
  void SetStep(int step);
  void StepIt();
  void SetText(const std::string& text);
  // Marks the operation as a data transfer, whose figures are bytes, rate and time left.
  // `totalBytes` is its size, 0 when not known: the size is then taken from the range the
  // control set (one step per 4000 bytes) and shown as approximate. Other operations (the port
  // search) show their position in steps.
  void SetTransfer(bool transfer, uint64_t totalBytes);

  // The line as it would be drawn now (without the carriage return and line erase). A transfer
  // at the end of its range shows a full bar and its whole size.
  std::string Line() const;
  uint64_t BytesDone() const;
  bool Shown() const { return shown_; }

 private:
  void Redraw();
  // The size shown: the one given, else the one the range stands for.
  uint64_t TotalBytes() const;
  bool AtEnd() const { return position_ >= upper_; }

  ProgressOutput out_;
  std::string text_;
  int lower_ = 0;
  int upper_ = 0;
  int position_ = 0;
  int step_ = 1;
  bool transfer_ = false;
  uint64_t totalBytes_ = 0;
  uint64_t startMs_ = 0;
  bool shown_ = false;
  bool drawn_ = false;
};

// The lines kept at the bottom of the terminal while the program works: the whole run's line
// (slot 0) above the transfer's bar (slot 1). A line printed meanwhile goes above them, and they
// are drawn again below it. Drawing goes to `write`; nothing is drawn without it.
class StatusArea {
 public:
  explicit StatusArea(std::function<void(const std::string&)> write = {}, unsigned columns = 80);

  // Sets a slot's text (an empty text takes the line away) and draws the lines again when they
  // changed, unless `draw` is false: then the next call that draws shows this change too.
  void SetLine(size_t slot, const std::string& text, bool draw = true);
  // Writes `line` and a new line above the status lines.
  void Print(const std::string& line);
  // Takes every status line off the terminal (their texts are kept); Restore draws them again.
  void Clear();
  void Restore();
  bool Drawn() const { return drawn_ > 0; }

 private:
  void Redraw();
  // Moves to the start of the first line drawn and erases from there to the end of the screen.
  std::string EraseDrawn() const;

  std::function<void(const std::string&)> write_;
  unsigned columns_;
  std::string lines_[2];
  size_t drawn_ = 0;      // lines on the terminal now
  bool changed_ = false;  // a line changed since they were drawn
};

// The whole run's figures (get-all), as its status line shows them.
struct RunFigures {
  size_t filesDone = 0;                  // downloaded, skipped or failed so far
  size_t filesTotal = 0;                 // files the run goes through
  uint64_t bytesDone = 0;                // bytes of the files downloaded so far
  std::optional<uint64_t> bytesToFetch;  // bytes of the files still to download, when known
  uint64_t elapsedMs = 0;                // since the run's first download started
};
// "files 3/10, 1.2 MB so far, 0:45 left": the time left from the bytes still to fetch at the
// rate so far, once there is a rate; else from the time per file.
std::string RunLine(const RunFigures& figures);

// Registers the terminal progress control under CLSID_ProgressControl, so that the camera
// control creates it for its progress window. It draws on stderr when `draw` is set (the program
// passes !quiet && !json && isatty(2)) and passes a stop on as cancellation either way. Returns
// the class table's result.
HRESULT RegisterTerminalProgress(bool draw);
// Size in bytes of the uploads shown from now on, for their bytes and time left (0: unknown).
void SetNextTransferSize(uint64_t bytes);

// What the progress control asks when a download's window opens: the download's exact size,
// and whether to go on with it (false cancels it at once, as Ctrl-C would: the control then
// returns RESULT_CANCELLED).
struct DownloadWatch {
  std::function<std::optional<uint64_t>()> size;
  std::function<bool(uint64_t size)> accept;
};
// Sets the watch for the downloads from now on (an empty one: none).
void SetDownloadWatch(DownloadWatch watch);

// The whole run's line (get-all) while a run is under way: `line` gets the bytes the transfer in
// progress has done and returns the text; null removes the line. Drawn only where the progress
// display draws.
void SetRunLine(std::function<std::string(uint64_t transferBytes)> line);
// Draws the run's line again after its figures changed.
void RefreshRunLine();
// Writes a line for a person on `out` (and flushes it); on the terminal where the progress
// lines are drawn they are kept below it.
void PrintLine(std::FILE* out, const std::string& line);

}  // namespace kavlo::cli
