/*
 * Runs an emulated camera behind a pseudo-terminal, either in the foreground until a signal
 * arrives or on a background thread owned by an object. Both ways go through ConfigureCamera,
 * which loads the content, applies the faults and sets the pacing before the front end is opened
 * and run. The foreground run stops through a process-wide flag set by the signal handler, while
 * each BackgroundCamera has a flag of its own. An optional log receives one JSON object per wire
 * event.
 */
#include "emulate.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "background_camera.h"
#include "emulated_content.h"
#include "emulator/wire_log.h"
#include "output_file.h"
#include "parse_values.h"

namespace kavlo::cli {
namespace {

// Shared between the signal handler, which sets it, and the front end's Run, which is handed it as
// its stop condition. Nothing here resets it, so a second RunEmulator in the same process would
// start with the flag already set.
std::atomic<bool> g_stopEmulator{false};

// Does no more than store the flag, since very little may be done inside a signal handler; the
// shutdown itself happens in normal code once Run returns.
void OnStopSignal(int) {
  g_stopEmulator.store(true);
}

// One fault: its name, what it does, and how a value sets it (a missing value gives `plain`).
struct FaultSpec {
  // `plain` equal to -2 marks a fault that must be given a value. The marker works because it lies
  // below every `minimum` in the table, so no parsed number can be mistaken for it.
  const char* name;
  const char* help;
  int64_t minimum;
  int64_t maximum;
  int64_t plain;
  void (*apply)(emu::EngineFaults&, int64_t);
};

// The limits are what make the narrowing casts in the lambdas lossless: 0xFFFF fits uint16_t, and
// UINT32_MAX fits the int64_t that carries it. Keep each range within its target field when adding
// a row. The lambdas capture nothing, which lets them convert to the plain function pointer in
// FaultSpec.
const FaultSpec kFaults[] = {
    {"wrong-beacon", "the next N wakes send a wrong beacon (-1: every wake)", -1, INT32_MAX, 1,
     [](emu::EngineFaults& f, int64_t v) { f.wrongBeacons = int(v); }},
    {"ignore-speed", "the next N speed requests get no answer", -1, INT32_MAX, 1,
     [](emu::EngineFaults& f, int64_t v) { f.ignoredSpeedRequests = int(v); }},
    {"grant-rate", "grant this bit rate whatever is asked (N required)", 0, UINT32_MAX, -2,
     [](emu::EngineFaults& f, int64_t v) { f.grantedRate = uint32_t(v); }},
    {"busy", "the next N commands are answered with status 12", -1, INT32_MAX, 1,
     [](emu::EngineFaults& f, int64_t v) { f.busyCommands = int(v); }},
    {"refuse-control", "the next N host control words are refused", -1, INT32_MAX, 1,
     [](emu::EngineFaults& f, int64_t v) { f.refusedControlWords = int(v); }},
    {"refusal-word", "the word sent to refuse a control word (default 0x0002)", 0, 0xFFFF, -2,
     [](emu::EngineFaults& f, int64_t v) { f.refusalWord = uint16_t(v); }},
    {"silent-after", "fall silent after answering N more commands (default 0)", 0, INT32_MAX, 0,
     [](emu::EngineFaults& f, int64_t v) { f.silentAfterCommands = int(v); }},
    {"silent-for-good", "silence is not ended by a wake", 0, 0, 0,
     [](emu::EngineFaults& f, int64_t) { f.silenceEndsOnWake = false; }},
    {"stall", "the next N responses stop arriving part way (-1: all)", -1, INT32_MAX, 1,
     [](emu::EngineFaults& f, int64_t v) { f.stalledResponses = int(v); }},
    {"stall-block", "index of the block that stalls (default 0)", 0, INT32_MAX, -2,
     [](emu::EngineFaults& f, int64_t v) { f.stalledBlock = int(v); }},
    {"stall-bytes", "data bytes of the stalling block sent before it stops", 0, UINT32_MAX, -2,
     [](emu::EngineFaults& f, int64_t v) { f.stalledBlockBytes = uint32_t(v); }},
    {"length-field", "announce this length field in every response", 0, UINT32_MAX, -2,
     [](emu::EngineFaults& f, int64_t v) { f.lengthField = uint32_t(v); }},
    {"block-size", "send blocks of N data bytes whatever was announced", 1, 0x3FF, -2,
     [](emu::EngineFaults& f, int64_t v) { f.blockDataSize = uint16_t(v); }},
    {"end-word", "send this end word after each response", 0, 0xFFFF, -2,
     [](emu::EngineFaults& f, int64_t v) { f.endWord = uint16_t(v); }},
};

// These strings become the "event" values in the log, so renaming one changes the output format.
// The switch has no default, which lets a compiler warn when an enumerator is not handled.
const char* EventName(emu::WireEvent event) {
  switch (event) {
    case emu::WireEvent::kOpen:
      return "open";
    case emu::WireEvent::kOpenFailed:
      return "open-failed";
    case emu::WireEvent::kClose:
      return "close";
    case emu::WireEvent::kPurge:
      return "purge";
    case emu::WireEvent::kDtrLow:
      return "dtr-low";
    case emu::WireEvent::kDtrHigh:
      return "wake";
    case emu::WireEvent::kHostRate:
      return "host-rate";
    case emu::WireEvent::kCameraRate:
      return "camera-rate";
    case emu::WireEvent::kHostBytes:
      return "host";
    case emu::WireEvent::kCameraBytes:
      return "camera";
  }
  return "unknown";
}

// Whether the two paths name the same file (both exist and share device and inode).
bool SameFile(const std::string& a, const std::string& b) {
  // stat follows symbolic links, so a link and its target count as the same file, as do two hard
  // links. If either path is missing the answer is false.
  struct stat first, second;
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Opens the wire log for appending lines: a new file (created exclusively), an existing regular
// file emptied (with `overwrite`), or a device or FIFO written in place; never through a
// symbolic link. Null with `error` naming the path.
std::FILE* OpenLog(const std::string& path, bool overwrite, std::string& error) {
  OutputMode mode;
  if (!JudgeOutputPath(path, overwrite, SpecialFiles::kWriteInPlace, mode, error)) return nullptr;
  // O_NOCTTY keeps a terminal device given as the log from becoming the controlling terminal.
  int flags = O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  // The path may change between the judgement and the open. O_EXCL then makes the open fail rather
  // than take over a file that has just appeared, and without O_CREAT the other modes fail if
  // theirs has vanished.
  if (mode == OutputMode::kNewFile) flags |= O_CREAT | O_EXCL;
  if (mode == OutputMode::kReplace) flags |= O_TRUNC;
  const int fd = ::open(path.c_str(), flags, 0644);
  // On success the stream owns the descriptor and fclose releases both. The "w" mode of fdopen
  // does not truncate; only O_TRUNC above does.
  std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "w");
  if (!file) {
    // The message is built before close, which could overwrite errno.
    error = path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
  }
  return file;
}

}  // namespace

bool ApplyFault(std::string_view argument, emu::EngineFaults& faults, std::string& error) {
  const size_t equals = argument.find('=');
  // Without an equals sign `equals` is npos and substr returns the whole argument.
  const std::string_view name = argument.substr(0, equals);
  for (const FaultSpec& fault : kFaults) {
    if (name != fault.name) continue;
    // So "busy" applies 1, "busy=3" applies 3, and "grant-rate" alone is an error. `faults` stays
    // untouched on every failing path.
    int64_t value = fault.plain;
    if (equals != std::string_view::npos) {
      if (!ParseInteger(argument.substr(equals + 1), fault.minimum, fault.maximum, value, error)) {
        error = "--fault " + std::string(name) + ": " + error;
        return false;
      }
    } else if (value == -2) {
      error = "--fault " + std::string(name) + " needs a value (" + std::string(name) + "=N)";
      return false;
    }
    fault.apply(faults, value);
    return true;
  }
  error = "--fault: unknown fault \"" + std::string(name) + "\" (see kavlo emulate --help)";
  return false;
}

std::string FaultHelp() {
  std::string text = "Faults (--fault NAME[=N]):\n";
  for (const FaultSpec& fault : kFaults) {
    char line[160];
    // snprintf cuts a line that exceeds the buffer, and the newline would be lost with it, so help
    // texts must stay well below 160 characters.
    std::snprintf(line, sizeof line, "  %-16s %s\n", fault.name, fault.help);
    text += line;
  }
  return text;
}

bool ConfigureCamera(const EmulatorSetup& setup, emu::PtyFrontEnd& front, std::string& error) {
  emu::CameraModel& model = front.Engine().Model();
  if (setup.stateFile.empty()) {
    if (!LoadDefaultContent(model, error)) return false;
  } else if (!LoadStateFile(setup.stateFile, model, error)) {
    return false;
  }
  // Faults are applied in the order given, so a later one that sets the same field wins. Those
  // before a bad one remain applied.
  for (const std::string& fault : setup.faults)
    if (!ApplyFault(fault, front.Engine().Faults(), error)) return false;
  front.SetPacing(setup.pacing);
  return true;
}

// Returns 0 after a requested stop, 2 when the setup is contradictory or cannot be loaded, and 1
// when the log or the pseudo-terminal cannot be opened.
int RunEmulator(const EmulatorSetup& setup) {
  std::string error;
  // The log is checked before anything is loaded: it never wipes a file unasked, least of all
  // the state file being loaded.
  if (!setup.logFile.empty() && !setup.stateFile.empty() &&
      SameFile(setup.logFile, setup.stateFile)) {
    std::fprintf(stderr, "kavlo emulate: --log and --state name the same file (%s)\n",
                 setup.logFile.c_str());
    return 2;
  }
  if (!setup.logFile.empty() &&
      !CheckOutputPath(setup.logFile, setup.overwrite, SpecialFiles::kWriteInPlace, error)) {
    std::fprintf(stderr, "kavlo emulate: the log: %s\n", error.c_str());
    return 1;
  }
  // Declared before the front end, whose events it takes: it is closed after the front end.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> log(nullptr, std::fclose);
  emu::PtyFrontEnd front;
  if (!ConfigureCamera(setup, front, error)) {
    std::fprintf(stderr, "kavlo emulate: %s\n", error.c_str());
    return 2;
  }
  // Opening waits until the configuration has succeeded, so a bad state file or fault leaves an
  // existing log with its contents.
  if (!setup.logFile.empty()) {
    log.reset(OpenLog(setup.logFile, setup.overwrite, error));
    if (!log) {
      std::fprintf(stderr, "kavlo emulate: cannot write the log %s\n", error.c_str());
      return 1;
    }
    // The sink holds a bare pointer and `log` keeps ownership, hence the declaration order above.
    front.SetEventSink([file = log.get()](const emu::WireEntry& entry) {
      // Nanoseconds become fractional milliseconds: 2500000 is written as 2.5.
      nlohmann::json line = {{"ms", static_cast<double>(entry.ns) / 1e6},
                             {"event", EventName(entry.event)}};
      if (entry.event == emu::WireEvent::kCameraRate) line["rate"] = entry.value;
      if (!entry.bytes.empty()) line["bytes"] = emu::HexBytes(entry.bytes);
      std::fprintf(file, "%s\n", line.dump().c_str());
      // Flushing per line lets the log be followed live and keeps it complete up to the last event
      // if the process is killed.
      std::fflush(file);
    });
  }
  if (!front.Open(error)) {
    std::fprintf(stderr, "kavlo emulate: %s\n", error.c_str());
    return 1;
  }
  // Value initialisation leaves sa_flags at 0, without SA_RESTART, so a signal can interrupt a
  // blocking call instead of having it resumed.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);

  // The path is printed only once the handlers are in place, so a parent that reads it can already
  // stop the emulator by signal. The flush matters when stdout is a pipe, where the line would
  // otherwise sit in the buffer.
  std::printf("%s\n", front.SlavePath().c_str());
  std::fflush(stdout);
  front.Run(g_stopEmulator);
  return 0;
}

// Lives on the heap so that the references held by the thread stay valid for as long as the
// BackgroundCamera exists.
struct BackgroundCamera::Serving {
  emu::PtyFrontEnd front;
  std::atomic<bool> stop{false};
  std::thread thread;
};

BackgroundCamera::BackgroundCamera() : serving_(std::make_unique<Serving>()) {}

std::unique_ptr<BackgroundCamera> BackgroundCamera::Start(std::string& error) {
  std::unique_ptr<BackgroundCamera> camera(new BackgroundCamera);
  Serving& serving = *camera->serving_;
  EmulatorSetup setup;
  // On failure the thread has not been started, and the destructor copes with that through its
  // joinable check.
  if (!ConfigureCamera(setup, serving.front, error) || !serving.front.Open(error)) return nullptr;
  // The path is copied before the thread starts, so reading it later does not touch the front end
  // while Run is using it.
  camera->slavePath_ = serving.front.SlavePath();
  serving.thread = std::thread([&serving] { serving.front.Run(serving.stop); });
  return camera;
}

BackgroundCamera::~BackgroundCamera() {
  // The flag must be set before the join, which waits for Run to return. Destroying a thread that
  // is still joinable would end the process through std::terminate.
  serving_->stop.store(true);
  if (serving_->thread.joinable()) serving_->thread.join();
}

}  // namespace kavlo::cli
