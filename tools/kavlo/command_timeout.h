// --timeout SECONDS: the whole command gives up after that long.
//
// When the time runs out the program does what a Ctrl-C does. A transfer in progress is asked
// to stop: it ends after the chunk it is moving (a cancelled upload is erased from the camera),
// the local file is discarded, and the command fails with the time-out named in its message. If
// the transfer has not stopped `graceMs` later (the camera no longer answers), or nothing could
// be cancelled (a plain request, a connect), the program ends at once: the pending temporary
// file is removed, the message (and with --json its object) is printed, and the exit status
// is 1.
#pragma once

#include <CLI/CLI.hpp>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kavlo::cli {

// Adds the global option --timeout SECONDS, stored as given in `text` (parsed by
// ParseTimeout).
void AddTimeoutOption(CLI::App& app, std::string& text);

// Checks --timeout as given on `app`: kExitOk with `ms` (0 when the option was not given), or
// the usage error already reported (a value ParseTimeout refuses, or a time-out on a command
// that does not talk to the camera: emulate, register, unregister).
int CheckTimeoutOption(const CLI::App& app, const std::string& text, bool connects, uint64_t& ms);

// SECONDS as milliseconds: a number above 0 with at most three decimals ("2", "0.5"), at most
// 1,000,000 s. False with `error` otherwise (an empty text included).
bool ParseTimeout(std::string_view text, uint64_t& ms, std::string& error);

// How long a transfer that was asked to stop may take to do so before the program ends anyway:
// the line time of the largest answer (65,536 bytes) at `bitRate`, and a second.
uint64_t CancelGraceMs(uint32_t bitRate);

// The time-out of the command, running from construction until destruction; inactive with
// `ms` 0. One per process.
class CommandTimeout {
 public:
  // `text` is the option as given, for the messages; `bitRate` the rate asked for (0: the
  // control's default), which sets the grace of a transfer (CancelGraceMs); `json` adds the
  // object of a failure to standard output when the program ends itself.
  CommandTimeout(uint64_t ms, int64_t bitRate, std::string text, bool json);
  // Stops the timer (it can no longer end the program).
  ~CommandTimeout();
  CommandTimeout(const CommandTimeout&) = delete;
  CommandTimeout& operator=(const CommandTimeout&) = delete;

 private:
  void Run();

  uint64_t ms_;
  uint64_t graceMs_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// True once the command's time-out has run out.
bool CommandTimedOut();
// "the command's time-out of 2 s ran out (--timeout 2)"; empty without a time-out.
std::string TimeoutSentence();
// The option's value as a number of seconds, for the --json object ("timeout").
double TimeoutSeconds();

// Held while the command prints its result (Session::Done, Failed, LocalFailure): the
// time-out waits for the printing to end and then no longer ends the program, so the output
// is never cut or doubled.
class FinalOutput {
 public:
  FinalOutput();
  ~FinalOutput();
  FinalOutput(const FinalOutput&) = delete;
  FinalOutput& operator=(const FinalOutput&) = delete;
};

}  // namespace kavlo::cli
