#include "interruption.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "output_file.h"

namespace kavlo::cli {

namespace {

std::atomic<int> g_status{0};
std::atomic<const char*> g_name{nullptr};
std::atomic<const char*> g_reason{nullptr};
std::atomic<bool> g_armed{false};
std::atomic<int> g_deferrals{0};
std::atomic<bool> g_stderrIsTerminal{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<const char*>::is_always_lock_free);

void WriteText(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;  // a closed terminal or pipe: nobody to tell
    text += n;
    left -= size_t(n);
  }
}

[[noreturn]] void EndNow(int exitStatus, const char* reason) {
  RemovePendingTemporaryFile();
  // A progress line may stand on the terminal: the message starts on a line of its own.
  if (g_stderrIsTerminal.load()) WriteText("\n");
  WriteText("kavlo: ");
  WriteText(reason);
  WriteText("\n");
  ::_exit(exitStatus);
}

void OnSignal(int signal) {
  switch (signal) {
    case SIGINT:
      // A second Ctrl-C ends the program at once.
      RequestStop(kExitInterrupted, "SIGINT", "interrupted (Ctrl-C)", g_status.load() != 0);
      break;
    case SIGTERM:
      RequestStop(kExitTerminated, "SIGTERM", "stopped by SIGTERM");
      break;
    case SIGHUP:
      RequestStop(kExitHangUp, "SIGHUP", "stopped: the terminal closed (SIGHUP)");
      break;
  }
}

}  // namespace

void InstallStopHandlers() {
  g_stderrIsTerminal.store(::isatty(STDERR_FILENO) == 1);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // One handler at a time; and a message written to a pipe nobody reads any more must not end
  // the process with another status.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART;  // the port and clock calls carry on; the stop is read later
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
}

void RequestStop(int exitStatus, const char* name, const char* reason, bool force) noexcept {
  int none = 0;
  if (g_status.compare_exchange_strong(none, exitStatus)) {
    g_name.store(name);
    g_reason.store(reason);
  } else if (!force && (g_armed.load() || g_deferrals.load() > 0)) {
    return;  // a stop is already being carried out
  }
  if (force || (!g_armed.load() && g_deferrals.load() == 0)) EndNow(exitStatus, reason);
}

bool NoteStop(int exitStatus, const char* name, const char* reason) noexcept {
  if (!g_armed.load() && g_deferrals.load() == 0) return false;
  int none = 0;
  if (g_status.compare_exchange_strong(none, exitStatus)) {
    g_name.store(name);
    g_reason.store(reason);
  }
  return true;
}

bool StopRequested() {
  return g_status.load() != 0;
}

int StopExitStatus() {
  return g_status.load();
}

const char* StopName() {
  const char* name = g_name.load();
  return name ? name : "";
}

const char* StopReason() {
  const char* reason = g_reason.load();
  return reason ? reason : "";
}

int ReportStop() {
  std::fprintf(stderr, "kavlo: %s\n", StopReason());
  return StopExitStatus();
}

void ClearStop() {
  g_name.store(nullptr);
  g_reason.store(nullptr);
  g_status.store(0);
}

DeferStops::DeferStops() {
  g_deferrals.fetch_add(1);
}

DeferStops::~DeferStops() {
  g_deferrals.fetch_sub(1);
}

void ArmCancelFlag(bool armed) {
  g_armed.store(armed);
}

}  // namespace kavlo::cli
