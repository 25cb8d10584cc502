// How the program stops before its work is done: Ctrl-C (SIGINT), SIGTERM, SIGHUP (the terminal
// closed), or a request of the program's own (a time limit) through RequestStop, the one entry
// point they all share.
//
// A stop that comes while a transfer can be cancelled (its progress window holds a cancel flag)
// or while work that must not be left half done is under way (a DeferStops lives) is noted: the
// transfer is cancelled through the progress window's cancel flag at the control's next step (a
// cancelled upload is erased from the camera), the command stops at its next check, reports
// what it did and what it left, and the program ends with the stop's exit status. A stop at any
// other moment ends the process at once: the pending temporary output file is removed, the
// reason is written on stderr, and the process exits with the stop's status. Either way no
// partial file is left under a final name.
#pragma once

namespace kavlo::cli {

// Exit statuses of the signals: 128 + the signal's number, as the shell reports them.
constexpr int kExitHangUp = 129;       // SIGHUP
constexpr int kExitInterrupted = 130;  // SIGINT
constexpr int kExitTerminated = 143;   // SIGTERM

// Installs the handlers of SIGINT, SIGTERM and SIGHUP, each a RequestStop with its exit status.
// A second Ctrl-C ends the program at once whatever is under way (the person insists); a second
// SIGTERM or SIGHUP while a noted stop is being carried out changes nothing, so that a closing
// terminal or a service manager that signals twice cannot cut short the erase of a cancelled
// upload.
void InstallStopHandlers();

// Asks the program to stop and end with `exitStatus`. `name` is a short name for programs
// ("SIGTERM"; the --json key "stoppedBy"), `reason` a sentence for a person ("stopped by
// SIGTERM"); both must outlive the program (string literals). With `force` the process ends at
// once even during a transfer. Only touches lock-free atomics and, when it ends the process,
// calls unlink, write and _exit: safe in a signal handler and from another thread. The first
// request noted is the one the program ends with.
void RequestStop(int exitStatus, const char* name, const char* reason, bool force = false) noexcept;

// For a stop of the program's own that ends the program itself when nothing can carry the stop
// out (the command's time-out prints its own message and --json object): notes the stop as
// RequestStop does when a transfer's cancel flag or a DeferStops is armed, and returns true (also
// when a stop is being carried out already); otherwise notes nothing and returns false. Never
// ends the process. Lock-free atomics only.
bool NoteStop(int exitStatus, const char* name, const char* reason) noexcept;

// Whether a stop was noted, and its exit status (0 without one), name and reason (empty without).
bool StopRequested();
int StopExitStatus();
const char* StopName();
const char* StopReason();
// Tells the person that the program stopped ("kavlo: stopped by SIGTERM" on stderr) and returns
// the stop's exit status; for the end of a command that carried a noted stop out.
int ReportStop();
// Forgets a noted stop (for tests).
void ClearStop();

// While an object lives, a stop is noted instead of ending the process: the work it guards
// checks StopRequested() at its next step and winds down. Nested objects are fine.
class DeferStops {
 public:
  DeferStops();
  ~DeferStops();
  DeferStops(const DeferStops&) = delete;
  DeferStops& operator=(const DeferStops&) = delete;
};

// Set by the progress control while a transfer's window holds a cancel flag: a stop is then
// noted and passed on to the flag.
void ArmCancelFlag(bool armed);

}  // namespace kavlo::cli
