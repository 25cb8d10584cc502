#include "command_timeout.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "interruption.h"
#include "json_records.h"
#include "kavlo/kavlo_ctrl.h"
#include "kavlo/results.h"
#include "output_file.h"
#include "session.h"

namespace kavlo::cli {

namespace {

constexpr uint64_t kMaxTimeoutMs = 1'000'000'000;  // 1,000,000 s
// The largest answer the link receives, and the bits each byte takes on the line.
constexpr uint64_t kLargestAnswerBytes = 65536;
constexpr uint64_t kBitsPerByte = 10;
// How long the time-out waits for a result being printed before it ends the program anyway.
constexpr auto kPrintingWait = std::chrono::seconds(2);

std::atomic<bool> g_timedOut{false};
std::string g_text;     // the option as given
uint64_t g_ms = 0;      // and in milliseconds
std::string g_message;  // what the program prints when it ends itself
std::string g_json;     // and its --json object, with the line end
std::string g_reason;   // why the program stopped, once a transfer carried the stop out

// Held by the result's printing and by the time-out when it ends the program.
std::mutex g_outputMutex;
bool g_finished = false;  // the command's result has been printed (g_outputMutex)

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Ends the program for the time-out, unless the command is printing its result or has printed
// it: then the command ends by itself.
void EndProgram(const std::string& message) {
  std::unique_lock<std::mutex> output(g_outputMutex, std::defer_lock);
  const auto until = std::chrono::steady_clock::now() + kPrintingWait;
  while (!output.try_lock()) {
    if (std::chrono::steady_clock::now() >= until) break;  // stuck writing: end all the same
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (output.owns_lock() && g_finished) return;
  RemovePendingTemporaryFile();
  WriteAll(STDERR_FILENO, message);
  WriteAll(STDOUT_FILENO, g_json);
  ::_exit(kExitFailed);
}

}  // namespace

void AddTimeoutOption(CLI::App& app, std::string& text) {
  app.add_option("--timeout", text,
                 "give up the whole command after SECONDS (a transfer stops as on Ctrl-C); "
                 "default: no limit")
      ->type_name("SECONDS");
}

int CheckTimeoutOption(const CLI::App& app, const std::string& text, bool connects, uint64_t& ms) {
  ms = 0;
  if (app.count("--timeout") == 0) return kExitOk;
  std::string error;
  if (!ParseTimeout(text, ms, error)) return UsageError("--timeout: " + error);
  // `ports` connects to each port itself (it sends the camera's wake-up).
  if (!connects && !app.got_subcommand("ports"))
    return UsageError("--timeout bounds the commands that talk to the camera");
  return kExitOk;
}

bool ParseTimeout(std::string_view text, uint64_t& ms, std::string& error) {
  const std::string shown = "'" + std::string(text) + "'";
  uint64_t whole = 0, fraction = 0;
  int wholeDigits = 0, fractionDigits = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++wholeDigits) {
    whole = whole * 10 + uint64_t(text[i] - '0');
    if (whole > kMaxTimeoutMs / 1000) {
      error = shown + " is more than 1000000 seconds";
      return false;
    }
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++fractionDigits) {
      if (fractionDigits == 3) {
        error = shown + " has more than three decimals";
        return false;
      }
      fraction = fraction * 10 + uint64_t(text[i] - '0');
    }
  }
  if (i != text.size() || (wholeDigits == 0 && fractionDigits == 0)) {
    error = shown + " is not a number of seconds (as in 30 or 2.5)";
    return false;
  }
  for (int d = fractionDigits; d < 3; ++d) fraction *= 10;
  ms = whole * 1000 + fraction;
  if (ms == 0) {
    error = shown + " is no time: give more than 0 seconds";
    return false;
  }
  if (ms > kMaxTimeoutMs) {
    error = shown + " is more than 1000000 seconds";
    return false;
  }
  return true;
}

uint64_t CancelGraceMs(uint32_t bitRate) {
  const uint64_t rate = bitRate != 0 ? bitRate : 1;
  return (kLargestAnswerBytes * kBitsPerByte * 1000 + rate - 1) / rate + 1000;
}

CommandTimeout::CommandTimeout(uint64_t ms, int64_t bitRate, std::string text, bool json)
    : ms_(ms),
      graceMs_(CancelGraceMs(bitRate > 0 && bitRate <= INT32_MAX ? uint32_t(bitRate)
                                                                 : uint32_t(kDefaultLinkSpeed))) {
  if (ms_ == 0) return;
  g_text = std::move(text);
  g_ms = ms_;
  g_message =
      std::string(::isatty(STDERR_FILENO) ? "\n" : "") + "kavlo: gave up: " + TimeoutSentence();
  g_reason = "gave up: " + TimeoutSentence();
  if (json) {
    nlohmann::json out = ResultJson(RESULT_CANCELLED);
    out["message"] = "gave up: " + TimeoutSentence();
    out["timeout"] = TimeoutSeconds();
    g_json = DumpJson(out) + "\n";
  }
  thread_ = std::thread([this] { Run(); });
}

CommandTimeout::~CommandTimeout() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CommandTimeout::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto start = std::chrono::steady_clock::now();
  const auto stopped = [this] { return stop_; };
  if (wake_.wait_until(lock, start + std::chrono::milliseconds(ms_), stopped)) return;
  g_timedOut.store(true);
  // As a first Ctrl-C: a transfer stops after its current chunk, and the command then reports
  // the time-out itself. If it cannot be asked, or does not stop in time, end here.
  if (!NoteStop(kExitFailed, "TIMEOUT", g_reason.c_str())) {
    lock.unlock();
    EndProgram(g_message + "\n");
    return;
  }
  if (wake_.wait_until(lock, start + std::chrono::milliseconds(ms_ + graceMs_), stopped)) return;
  lock.unlock();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", double(graceMs_) / 1000);
  EndProgram(g_message + ", and the transfer did not stop within " + seconds +
             " s after it (the camera does not answer)\n");
}

bool CommandTimedOut() {
  return g_timedOut.load();
}

std::string TimeoutSentence() {
  if (g_text.empty()) return {};
  return "the command's time-out of " + g_text + " s ran out (--timeout " + g_text + ")";
}

double TimeoutSeconds() {
  return double(g_ms) / 1000;
}

FinalOutput::FinalOutput() {
  g_outputMutex.lock();
  g_finished = true;
}

FinalOutput::~FinalOutput() {
  g_outputMutex.unlock();
}

}  // namespace kavlo::cli
