// The program's progress display: one line on the terminal, redrawn in place, showing the
// operation's text (the file name in transfers), the bytes done, the rate and the time left.
// Ctrl-C asks the running transfer to stop; a second Ctrl-C ends the program at once.
#pragma once

#include <cstdint>
#include <functional>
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
  // Marks the operation as a data transfer, whose figures are bytes (position x 4000, capped
  // at `totalBytes`), rate and time left; `totalBytes` 0 when the size is not known. Other
  // operations (the port search) show their position in steps.
  void SetTransfer(bool transfer, uint64_t totalBytes);

  // The line as it would be drawn now (without the carriage return and line erase).
  std::string Line() const;
  uint64_t BytesDone() const;

 private:
  void Redraw();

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

// Installs the SIGINT handler. A Ctrl-C while a cancel flag is armed (ArmInterrupt) is noted,
// and the progress control passes it on to the flag; a Ctrl-C with nothing armed, or a second
// one, removes a pending temporary output file and ends the process with status 130. The
// handler only touches lock-free atomics and calls unlink and _exit.
void InstallInterruptHandler();
// While armed, the first Ctrl-C only asks for cancellation.
void ArmInterrupt(bool armed);
// What the first Ctrl-C does, for other causes of stopping (the command's time-out): true when
// a cancel flag was armed and this is the first request (the transfer will stop), false when
// nothing can be cancelled and the caller must end the program itself. Lock-free atomics only.
bool RequestInterrupt();
// True once Ctrl-C was pressed while armed; ClearInterrupt forgets it.
bool InterruptRequested();
void ClearInterrupt();

// Registers the terminal progress control under CLSID_ProgressControl, so that the camera
// control creates it for its progress window. It draws on stderr when `draw` is set (the program
// passes !quiet && isatty(2)) and passes Ctrl-C on as cancellation either way. Returns the class
// table's result.
HRESULT RegisterTerminalProgress(bool draw);
// Size in bytes of the transfers shown from now on, for their bytes and time left (0: unknown).
void SetNextTransferSize(uint64_t bytes);

}  // namespace kavlo::cli
