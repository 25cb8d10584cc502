// Transfers on a real pseudo-terminal at the line's pace: how close to the line's limit they run
// and what they cost the host.
//
// The camera is `kavlo emulate` (the built program) in a child process, with line pacing: every
// byte takes 10 bit times at the current rate in both directions. This process is the host and
// has one thread: CKavloCtrl over the real PosixSerialPort, bound to the emulator's pty as a
// fixed COM port. Each run starts its own camera, connects, waits for the line to fall quiet,
// then times one job (a download, an upload, or a listing followed by a download of every
// file, as `kavlo get-all` does it), and afterwards reads the emulator's wire log.
//
// For each run it prints:
//  - wall / floor: the floor is the line time of every byte the job needs on the wire in both
//    directions (messages, control words, ACKs, end words, from the protocol's framing of the
//    exchanges the job needs) plus the pauses the protocol requires (40 ms before each chunk
//    request of a download). The listing's bytes are taken from the log as they crossed.
//  - host processor time / wall: user + system time of the host thread (getrusage
//    RUSAGE_THREAD) over the job; the emulator's time is not in it.
//  - wakeups per second: the host thread's voluntary context switches over the job
//    (/proc/thread-self/status), i.e. every time it went to sleep and was woken, in the kernel
//    or back in user space.
//  - turnaround, median and 99th percentile: from the moment the camera's last byte before a
//    host answer was due on the line (camera control word -> host ACK, camera ACK -> host data),
//    reconstructed from the log's send times and the pacing, to the moment the emulator read
//    the host's first answering byte. It includes the emulator's own lateness in writing and
//    reading the master (an upper bound on the host's part).
//  - the host's own part of those turnarounds, median: from the return of the port read that
//    completed the camera's word to the start of the host's answering write, timed in this
//    process (a PosixSerialPort subclass with a stopwatch); the rest is the pty's delivery both
//    ways and the emulator's lateness.
//  - the camera's median turnaround, the same measure as the host's the other way (host control
//    word -> camera ACK, host ACK -> camera block data), to show how much of the time above the
//    floor is the emulated camera's.
// The 256 KiB download at 115200 bit/s runs a second time with the port forced to blind 25 ms
// polling (PortWaits::kBlindPolling), shown beside it.
//
// Usage: bench_real_line [--kavlo PATH] [--repeat N] [--only TEXT] [--keep]
//   --kavlo   the built CLI (default: tools/kavlo/kavlo beside this program)
//   --repeat  runs of each row; the figures are medians (default 1)
//   --only    only the rows whose "NAME at RATE" contains TEXT ("256 KiB at 115200")
//   --keep    keep the camera's state files and the wire logs (the folder is named at the end)
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/engine_faults.h"
#include "emulator/transfer_model.h"
#include "kavlo/host.h"
#include "kavlo/kavlo_ctrl.h"
#include "kavlo/platform.h"
#include "kavlo/records.h"
#include "kavlo/results.h"
#include "link/port_names.h"
#include "link/posix_serial_port.h"
#include "process_time.h"

namespace {

using kavlo::PortWaits;
using kavlo::bench::ThreadCpuUs;

constexpr int kPort = 6;  // the control takes COM1 to COM6; the binding is this process's own
constexpr uint32_t kChunkPauseMs = 40;      // before each chunk request of a download
constexpr uint32_t kUploadChunk = 17920;    // data bytes per write message
constexpr uint32_t kRequestBytes = 80;      // a read request
constexpr uint32_t kChunkHeader = 24;       // a chunk answer before its data
constexpr uint32_t kStatusAnswer = 12;      // an answer that carries only its status
constexpr uint64_t kQuietNs = 800'000'000;  // silence on the line between phases
constexpr uint64_t kGapNs = 400'000'000;    // a gap this long in the log separates phases
constexpr int kGetAllFiles = 30;

uint64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

void SleepNs(uint64_t ns) {
  timespec span{static_cast<time_t>(ns / 1'000'000'000u), static_cast<long>(ns % 1'000'000'000u)};
  while (nanosleep(&span, &span) != 0 && errno == EINTR) {
  }
}

uint64_t ThreadVoluntarySwitches() {
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  while (std::getline(status, line)) {
    static constexpr char kKey[] = "voluntary_ctxt_switches:";
    if (line.rfind(kKey, 0) == 0) return std::strtoull(line.c_str() + sizeof kKey - 1, nullptr, 10);
  }
  return 0;
}

// What one job cost the host.
struct Cost {
  uint64_t wallNs = 0;
  uint64_t cpuUs = 0;
  uint64_t switches = 0;
  Cost& operator+=(const Cost& o) {
    wallNs += o.wallNs;
    cpuUs += o.cpuUs;
    switches += o.switches;
    return *this;
  }
};

class CostMeter {
 public:
  CostMeter() : wall_(NowNs()), cpu_(ThreadCpuUs()), switches_(ThreadVoluntarySwitches()) {}
  Cost Stop() const {
    const uint64_t switches = ThreadVoluntarySwitches();
    return {NowNs() - wall_, ThreadCpuUs() - cpu_, switches - switches_};
  }

 private:
  uint64_t wall_, cpu_, switches_;
};

// --- Content -----------------------------------------------------------------------------------

std::vector<uint8_t> PseudoRandomBytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return bytes;
}

// An 8 x 8 grey baseline JPEG without an application segment: its tables, frame, scan and end.
constexpr uint8_t kTinyJpegBody[] = {
    0xFF, 0xDB, 0x00, 0x43, 0x00, 0x10, 0x0B, 0x0C, 0x0E, 0x0C, 0x0A, 0x10, 0x0E, 0x0D, 0x0E,
    0x12, 0x11, 0x10, 0x13, 0x18, 0x28, 0x1A, 0x18, 0x16, 0x16, 0x18, 0x31, 0x23, 0x25, 0x1D,
    0x28, 0x3A, 0x33, 0x3D, 0x3C, 0x39, 0x33, 0x38, 0x37, 0x40, 0x48, 0x5C, 0x4E, 0x40, 0x44,
    0x57, 0x45, 0x37, 0x38, 0x50, 0x6D, 0x51, 0x57, 0x5F, 0x62, 0x67, 0x68, 0x67, 0x3E, 0x4D,
    0x71, 0x79, 0x70, 0x64, 0x78, 0x5C, 0x65, 0x67, 0x63, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00,
    0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x05, 0xFF, 0xC4, 0x00, 0x18, 0x10, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x05, 0x21, 0x32, 0xFF, 0xDA, 0x00,
    0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x26, 0x11, 0x3C, 0xD1, 0xFF, 0xD9};

void PutBe16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// A JPEG of exactly `size` bytes: an Exif segment whose only entry is the date the picture was
// taken ("YYYY:MM:DD HH:MM:SS"), a comment that fills it up, and the tiny picture.
std::vector<uint8_t> JpegWithExifDate(size_t size, const std::string& taken) {
  // The Exif segment's TIFF part, big-endian: IFD0 with the pointer to the Exif IFD, which
  // holds DateTimeOriginal (0x9003, ASCII, 20 bytes with its NUL).
  std::vector<uint8_t> tiff = {'M', 'M', 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08};
  const auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    PutBe16(tiff, tag);
    PutBe16(tiff, type);
    for (uint32_t v : {count, value})
      for (int shift = 24; shift >= 0; shift -= 8) tiff.push_back(static_cast<uint8_t>(v >> shift));
  };
  PutBe16(tiff, 1);
  entry(0x8769, 4, 1, 26);  // the Exif IFD follows IFD0 (8 + 2 + 12 + 4)
  tiff.insert(tiff.end(), {0, 0, 0, 0});
  PutBe16(tiff, 1);
  entry(0x9003, 2, 20, 44);  // its text follows the Exif IFD (26 + 2 + 12 + 4)
  tiff.insert(tiff.end(), {0, 0, 0, 0});
  tiff.insert(tiff.end(), taken.begin(), taken.end());
  tiff.push_back(0);

  std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE1};
  PutBe16(jpeg, static_cast<uint16_t>(2 + 6 + tiff.size()));
  jpeg.insert(jpeg.end(), {'E', 'x', 'i', 'f', 0, 0});
  jpeg.insert(jpeg.end(), tiff.begin(), tiff.end());
  const size_t rest = jpeg.size() + 4 + sizeof kTinyJpegBody;
  const size_t comment = size > rest ? std::min<size_t>(size - rest, 65533) : 0;
  jpeg.insert(jpeg.end(), {0xFF, 0xFE});
  PutBe16(jpeg, static_cast<uint16_t>(comment + 2));
  const std::vector<uint8_t> filler = PseudoRandomBytes(comment, static_cast<uint32_t>(size));
  for (uint8_t b : filler) jpeg.push_back(b == 0xFF ? 0x7F : b);
  jpeg.insert(jpeg.end(), std::begin(kTinyJpegBody), std::end(kTinyJpegBody));
  return jpeg;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

struct CameraFile {
  std::string name;  // in DCIM/ of drive 1
  std::vector<uint8_t> content;
};

// A state file for `kavlo emulate`: drive 1 with DCIM/ holding `files`, their content in files
// of their own beside it.
bool WriteState(const std::string& dir, const std::string& stateName,
                const std::vector<CameraFile>& files) {
  std::string json =
      "{\"drives\": [1], \"folders\": [{\"drive\": 1, \"path\": \"DCIM/\"}], "
      "\"systemFiles\": [], \"files\": [";
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string contentName = stateName + "." + files[i].name;
    if (!WriteFile(dir + "/" + contentName, files[i].content)) return false;
    json += (i ? ", " : "") + std::string("{\"drive\": 1, \"folder\": \"DCIM/\", \"name\": \"") +
            files[i].name + "\", \"content\": {\"file\": \"" + contentName + "\"}}";
  }
  json += "]}\n";
  return WriteFile(dir + "/" + stateName, std::vector<uint8_t>(json.begin(), json.end()));
}

// --- The emulator ------------------------------------------------------------------------------

// The running emulator, so that Ctrl-C or a SIGTERM of this program stops it too.
volatile sig_atomic_t g_emulatorPid = 0;

void StopEmulatorAndExit(int signal) {
  if (g_emulatorPid > 0) kill(static_cast<pid_t>(g_emulatorPid), SIGTERM);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

class Emulator {
 public:
  // Starts `kavlo emulate --state STATE --log LOG` and reads the pty path it prints.
  Emulator(const std::string& kavlo, const std::string& state, const std::string& log) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      execl(kavlo.c_str(), kavlo.c_str(), "emulate", "--state", state.c_str(), "--log", log.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    stdout_ = out[0];
    if (pid_ < 0) return;
    g_emulatorPid = pid_;
    const uint64_t until = NowNs() + 10'000'000'000u;
    char c = 0;
    while (NowNs() < until) {
      pollfd pfd{stdout_, POLLIN, 0};
      if (poll(&pfd, 1, 100) <= 0) continue;
      if (read(stdout_, &c, 1) != 1) break;
      if (c == '\n') return;
      path_ += c;
    }
    path_.clear();
  }
  ~Emulator() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      g_emulatorPid = 0;
    }
    if (stdout_ >= 0) close(stdout_);
  }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // The pty's slave path; empty when the emulator did not start.
  const std::string& Path() const { return path_; }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  std::string path_;
};

// One line of the emulator's wire log.
struct LogEntry {
  uint64_t ns = 0;
  std::string event;
  std::vector<uint8_t> bytes;
  uint32_t rate = 0;
};

std::vector<LogEntry> ReadLog(const std::string& path) {
  std::vector<LogEntry> entries;
  std::ifstream in(path);
  std::string line;
  const auto field = [&line](const char* key) -> std::optional<std::string> {
    const std::string quoted = std::string("\"") + key + "\":";
    const size_t at = line.find(quoted);
    if (at == std::string::npos) return std::nullopt;
    size_t begin = at + quoted.size();
    if (line[begin] == '"') {
      const size_t end = line.find('"', begin + 1);
      return line.substr(begin + 1, end - begin - 1);
    }
    const size_t end = line.find_first_of(",}", begin);
    return line.substr(begin, end - begin);
  };
  while (std::getline(in, line)) {
    LogEntry e;
    const auto ms = field("ms");
    const auto event = field("event");
    if (!ms || !event) continue;
    e.ns = static_cast<uint64_t>(std::llround(std::strtod(ms->c_str(), nullptr) * 1e6));
    e.event = *event;
    if (const auto rate = field("rate")) e.rate = static_cast<uint32_t>(std::stoul(*rate));
    if (const auto hex = field("bytes")) {
      for (size_t i = 0; i + 1 < hex->size(); i += 3)
        e.bytes.push_back(static_cast<uint8_t>(std::stoul(hex->substr(i, 2), nullptr, 16)));
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// What the log says about one phase of a run.
struct PhaseWire {
  uint64_t hostBytes = 0;
  uint64_t cameraBytes = 0;
  uint32_t rate = 0;                       // the camera's rate during the phase
  std::vector<double> turnaroundUs;        // the host's answers
  std::vector<double> cameraTurnaroundUs;  // the camera's answers, for comparison
};

// Whether a 2-byte send is a word the other side answers at once: a control word (ACKed) or
// an ACK (followed by the block it allowed).
bool OwesAnswer(const LogEntry* send) {
  if (send == nullptr || send->bytes.size() != 2) return false;
  const uint16_t word = static_cast<uint16_t>(send->bytes[0] << 8 | send->bytes[1]);
  return (word & 0xE000) == 0x2000 || word == 0x0001;
}

// Splits the log's byte traffic into phases separated by quiet gaps and follows the pacing of
// both directions (as the emulator paces them: each byte 10 bit times after the one before, at
// the camera's current rate) to find when the last byte before each answer was due.
std::vector<PhaseWire> SplitPhases(const std::vector<LogEntry>& log) {
  std::vector<PhaseWire> phases;
  uint32_t rate = 9600;
  uint64_t cameraDueNs = 0;              // when the camera's latest byte is due at the host
  uint64_t hostDueNs = 0;                // when the host's latest byte is due at the camera
  uint64_t lastTrafficNs = 0;            // the latest byte traffic of either side
  const LogEntry* lastCamera = nullptr;  // the camera's send since the host last spoke
  const LogEntry* lastHost = nullptr;    // the host's send since the camera last spoke
  const auto since = [](uint64_t now, uint64_t due) {
    return now > due ? static_cast<double>(now - due) / 1e3 : 0.0;
  };
  for (const LogEntry& e : log) {
    if (e.event == "camera-rate") {
      rate = e.rate;
      continue;
    }
    if (e.event != "host" && e.event != "camera") continue;
    if (phases.empty() || e.ns - lastTrafficNs > kGapNs) phases.emplace_back();
    lastTrafficNs = e.ns;
    PhaseWire& phase = phases.back();
    phase.rate = rate;
    const uint64_t lineNs = 10'000'000'000ull / rate * e.bytes.size();
    if (e.event == "camera") {
      if (OwesAnswer(lastHost)) phase.cameraTurnaroundUs.push_back(since(e.ns, hostDueNs));
      cameraDueNs = std::max(cameraDueNs, e.ns) + lineNs;
      phase.cameraBytes += e.bytes.size();
      lastCamera = &e;
      lastHost = nullptr;
    } else {
      if (OwesAnswer(lastCamera)) phase.turnaroundUs.push_back(since(e.ns, cameraDueNs));
      hostDueNs = std::max(hostDueNs, e.ns) + lineNs;
      phase.hostBytes += e.bytes.size();
      lastHost = &e;
      lastCamera = nullptr;
    }
  }
  return phases;
}

// --- The protocol's floor ----------------------------------------------------------------------

struct Wire {
  uint64_t host = 0;
  uint64_t camera = 0;
  uint64_t Total() const { return host + camera; }
  Wire& operator+=(const Wire& o) {
    host += o.host;
    camera += o.camera;
    return *this;
  }
};

// The bytes of one exchange: a command of `command` bytes in blocks of at most `sendPayload`
// data bytes, each announced by a control word that the camera ACKs, then the end word; the
// answer of `answer` bytes (its length field included) in blocks of at most `receivePayload`,
// each announced by a control word that the host ACKs, then the camera's end word.
Wire ExchangeWire(uint64_t command, uint64_t answer) {
  const kavlo::emu::EngineSettings blocks{};
  const uint64_t sendPayload = blocks.sendBlockSize - 2u;
  const uint64_t receivePayload = blocks.receiveBlockSize - 2u;
  const uint64_t commandBlocks = std::max<uint64_t>(1, (command + sendPayload - 1) / sendPayload);
  const uint64_t answerBlocks =
      std::max<uint64_t>(1, (answer + receivePayload - 1) / receivePayload);
  Wire w;
  w.host = 2 * commandBlocks + command + 2 + 2 * answerBlocks;
  w.camera = 2 * commandBlocks + 2 * answerBlocks + answer + 2;
  return w;
}

// The exchanges a download of `size` bytes needs: one read request per chunk, each after its
// pause, answered with the chunk.
struct Floor {
  Wire wire;
  uint64_t exchanges = 0;
  uint64_t pauseMs = 0;
  double Seconds(uint32_t rate) const {
    return static_cast<double>(wire.Total()) * 10.0 / rate + static_cast<double>(pauseMs) / 1e3;
  }
  Floor& operator+=(const Floor& o) {
    wire += o.wire;
    exchanges += o.exchanges;
    pauseMs += o.pauseMs;
    return *this;
  }
};

Floor DownloadFloor(uint64_t size) {
  const uint64_t chunk = kavlo::emu::TransferModel{}.chunkSize;
  Floor f;
  for (uint64_t offset = 0; offset < size; offset += chunk) {
    f.wire += ExchangeWire(kRequestBytes, kChunkHeader + std::min(chunk, size - offset));
    ++f.exchanges;
    f.pauseMs += kChunkPauseMs;
  }
  return f;
}

// Write messages of at most 17,920 data bytes; a size that is a multiple of it ends with an
// empty message.
Floor UploadFloor(uint64_t size) {
  Floor f;
  for (uint64_t sent = 0;; sent += kUploadChunk) {
    const uint64_t n = std::min<uint64_t>(kUploadChunk, size - sent);
    f.wire += ExchangeWire(kRequestBytes + n, kStatusAnswer);
    ++f.exchanges;
    if (sent + kUploadChunk > size) break;
  }
  return f;
}

// --- Runs --------------------------------------------------------------------------------------

enum class Job { kDownload, kUpload, kGetAll };

struct Row {
  std::string name;
  Job job;
  uint32_t rate;
  uint32_t size;  // download and upload: the file's size
  PortWaits waits;
  bool targetCpuAndWall;  // the 0.5% processor and 1.005 wall targets apply
};

struct Outcome {
  bool ok = false;
  std::string error;
  Cost cost;
  double floorSeconds = 0;
  Wire needed;  // the bytes the floor counts (listing included)
  Wire logged;  // the bytes the log shows for the timed phases
  std::vector<double> turnaroundUs;
  std::vector<double> cameraTurnaroundUs;
  std::vector<double> reactionUs;  // the host's own part of its turnarounds
};

struct Fixture {
  std::string kavlo;
  std::string dir;
  std::vector<CameraFile> downloads;
  std::vector<CameraFile> pictures;
};

// The real port with a stopwatch on the host's own reaction: from the return of the read that
// completes a camera word the host answers at once (a control word, an ACK) to the start of the
// host's next write. Only what this process does in between is in it, not the pty's delivery
// either way nor the emulator's lateness.
class ReactionTimedPort final : public kavlo::PosixSerialPort {
 public:
  ReactionTimedPort(PortWaits waits, std::vector<double>* samples, const bool* recording)
      : PosixSerialPort(waits), samples_(samples), recording_(recording) {}

  bool Read(void* buffer, uint32_t count, uint32_t* got) override {
    const bool ok = PosixSerialPort::Read(buffer, count, got);
    if (ok && got != nullptr && *got > 0) {
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      for (uint32_t i = 0; i < *got; ++i) word_ = static_cast<uint16_t>(word_ << 8 | bytes[i]);
      wordRead_ = count <= 2;  // a word's read (or the rest of it), not a block's
      readEndNs_ = NowNs();
    }
    return ok;
  }
  bool Write(const void* data, uint32_t count, uint32_t* written) override {
    if (*recording_ && wordRead_ && ((word_ & 0xE000) == 0x2000 || word_ == 0x0001))
      samples_->push_back(static_cast<double>(NowNs() - readEndNs_) / 1e3);
    wordRead_ = false;
    return PosixSerialPort::Write(data, count, written);
  }

 private:
  std::vector<double>* samples_;
  const bool* recording_;
  uint16_t word_ = 0;
  bool wordRead_ = false;
  uint64_t readEndNs_ = 0;
};

std::unique_ptr<kavlo::CKavloCtrl> MakeControl(PortWaits waits, std::vector<double>* reactions,
                                               const bool* recording) {
  return std::make_unique<kavlo::CKavloCtrl>(
      [=] { return std::make_unique<ReactionTimedPort>(waits, reactions, recording); });
}

bool SetInteger(kavlo::CKavloCtrl& ctrl, const char (&code)[5], int32_t value) {
  kavlo::FeatureValueRecord record{};
  record.featureCode = kavlo::FourCC(code);
  record.valueType = kavlo::TAG_INTEGER;
  record.value.integer = value;
  return ctrl.SetFeature(&record) == 0;
}

kavlo::HostFileRef CameraRef(const std::string& name) {
  kavlo::HostFileRef ref{};
  ref.kind = 1;
  ref.drive = 1;
  std::snprintf(ref.path, sizeof ref.path, "1:DCIM/%s", name.c_str());
  return ref;
}

// Downloads `name` and checks it against `expected`.
bool Download(kavlo::CKavloCtrl& ctrl, const std::string& name,
              const std::vector<uint8_t>& expected, std::string& error) {
  const kavlo::HostFileRef ref = CameraRef(name);
  HGLOBAL data = nullptr;
  LONG size = 0;
  if (LONG r = ctrl.GetData(kavlo::kDataFile, &ref, 0, &data, &size); r != 0) {
    error = "GetData " + name + " failed: " + kavlo::ResultName(r);
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(GlobalLock(data));
  const bool same = static_cast<size_t>(size) == expected.size() && bytes != nullptr &&
                    std::equal(expected.begin(), expected.end(), bytes);
  GlobalUnlock(data);
  GlobalFree(data);
  if (!same) error = name + ": the downloaded bytes differ from the camera's file";
  return same;
}

Outcome RunOnce(const Fixture& fx, const Row& row, int index) {
  Outcome out;
  const bool getAll = row.job == Job::kGetAll;
  const std::string state = fx.dir + (getAll ? "/pictures.json" : "/downloads.json");
  const std::string log = fx.dir + "/run" + std::to_string(index) + ".log";
  std::optional<Emulator> emulator;
  emulator.emplace(fx.kavlo, state, log);
  if (emulator->Path().empty()) {
    out.error = "kavlo emulate did not start (" + fx.kavlo + ")";
    return out;
  }
  if (!kavlo::BindPortPath(kPort, emulator->Path())) {
    out.error = "cannot bind COM" + std::to_string(kPort);
    return out;
  }
  bool recording = false;
  std::unique_ptr<kavlo::CKavloCtrl> ctrl = MakeControl(row.waits, &out.reactionUs, &recording);
  if (!SetInteger(*ctrl, "cmpt", kPort) || !SetInteger(*ctrl, "baud", int32_t(row.rate)) ||
      ctrl->Connect(TRUE) != 0) {
    out.error = "the control did not connect over " + emulator->Path();
    return out;
  }
  SleepNs(kQuietNs);
  recording = true;

  Floor floor;
  size_t timedPhases = 1;
  const CameraFile* file = nullptr;
  for (const CameraFile& f : fx.downloads)
    if (f.content.size() == row.size) file = &f;
  std::vector<uint8_t> upload;
  switch (row.job) {
    case Job::kDownload: {
      CostMeter meter;
      out.ok = Download(*ctrl, file->name, file->content, out.error);
      out.cost = meter.Stop();
      floor = DownloadFloor(row.size);
      break;
    }
    case Job::kUpload: {
      upload = PseudoRandomBytes(row.size, 77);
      HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, upload.size());
      std::memcpy(GlobalLock(block), upload.data(), upload.size());
      GlobalUnlock(block);
      const kavlo::HostFileRef ref = CameraRef("UPLOAD.BIN");
      CostMeter meter;
      const LONG r = ctrl->SetData(kavlo::kDataFile, &ref, 0, block, LONG(upload.size()));
      out.cost = meter.Stop();
      GlobalFree(block);
      out.ok = r == 0;
      if (!out.ok) out.error = std::string("SetData failed: ") + kavlo::ResultName(r);
      floor = UploadFloor(row.size);
      break;
    }
    case Job::kGetAll: {
      // The listing, as `kavlo get-all` makes it: every item of the camera, folders skipped.
      CostMeter listMeter;
      LONG count = 0;
      kavlo::HostFileRef* list = nullptr;
      const LONG r = ctrl->GetFileList(nullptr, &count, &list);
      out.cost = listMeter.Stop();
      std::vector<std::string> names;
      for (LONG i = 0; r == 0 && list != nullptr && i < count; ++i) {
        const std::string path(list[i].path, strnlen(list[i].path, sizeof list[i].path));
        const size_t slash = path.rfind('/');
        if (!path.empty() && path.back() != '/' && slash != std::string::npos &&
            std::find(names.begin(), names.end(), path.substr(slash + 1)) == names.end())
          names.push_back(path.substr(slash + 1));
      }
      CoTaskMemFree(list);
      if (r != 0 || names.size() != fx.pictures.size()) {
        out.error = "the listing gave " + std::to_string(names.size()) + " files (result " +
                    kavlo::ResultName(r) + ")";
        break;
      }
      SleepNs(kQuietNs);
      CostMeter meter;
      out.ok = true;
      for (const std::string& name : names) {
        const auto picture = std::find_if(fx.pictures.begin(), fx.pictures.end(),
                                          [&](const CameraFile& p) { return p.name == name; });
        if (picture == fx.pictures.end() || !Download(*ctrl, name, picture->content, out.error)) {
          out.ok = false;
          break;
        }
        floor += DownloadFloor(picture->content.size());
      }
      out.cost += meter.Stop();
      timedPhases = 2;
      break;
    }
  }
  recording = false;
  SleepNs(kQuietNs);
  // Not timed: the uploaded file must read back as it was sent.
  if (out.ok && row.job == Job::kUpload) {
    CameraFile back{"UPLOAD.BIN", upload};
    out.ok = Download(*ctrl, back.name, back.content, out.error);
  }
  ctrl->Connect(FALSE);
  ctrl.reset();
  emulator.reset();
  kavlo::ClearPortPath(kPort);
  if (!out.ok) return out;

  // Phase 0 is the connection; then the timed phases.
  const std::vector<PhaseWire> phases = SplitPhases(ReadLog(log));
  if (phases.size() < 1 + timedPhases) {
    out.ok = false;
    out.error = "the wire log does not show the timed phases";
    return out;
  }
  Wire listing;
  for (size_t p = 1; p <= timedPhases; ++p) {
    out.logged += Wire{phases[p].hostBytes, phases[p].cameraBytes};
    out.turnaroundUs.insert(out.turnaroundUs.end(), phases[p].turnaroundUs.begin(),
                            phases[p].turnaroundUs.end());
    out.cameraTurnaroundUs.insert(out.cameraTurnaroundUs.end(),
                                  phases[p].cameraTurnaroundUs.begin(),
                                  phases[p].cameraTurnaroundUs.end());
    if (phases[p].rate != row.rate) {
      out.ok = false;
      out.error = "the camera ran at " + std::to_string(phases[p].rate) + " bit/s";
      return out;
    }
  }
  if (getAll) listing = Wire{phases[1].hostBytes, phases[1].cameraBytes};
  floor.wire += listing;
  out.needed = floor.wire;
  out.floorSeconds = floor.Seconds(row.rate);
  return out;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size())));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

std::string Here() {
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

}  // namespace

int main(int argc, char** argv) {
  Fixture fx;
  fx.kavlo = Here() + "/tools/kavlo/kavlo";
  int repeat = 1;
  std::string only;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--kavlo" && i + 1 < argc) {
      fx.kavlo = argv[++i];
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--keep") {
      keep = true;
    } else {
      std::fprintf(stderr, "usage: %s [--kavlo PATH] [--repeat N] [--only TEXT] [--keep]\n",
                   argv[0]);
      return 2;
    }
  }
  if (access(fx.kavlo.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "the built CLI is needed: %s (give --kavlo PATH)\n", fx.kavlo.c_str());
    return 1;
  }
  ::signal(SIGINT, StopEmulatorAndExit);
  ::signal(SIGTERM, StopEmulatorAndExit);
  char dirTemplate[] = "/tmp/kavlo-real-line-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) {
    std::fprintf(stderr, "cannot make a temporary folder\n");
    return 1;
  }
  fx.dir = dirTemplate;

  for (uint32_t size : {16u * 1024, 256u * 1024, 2048u * 1024})
    fx.downloads.push_back(
        {"D" + std::to_string(size / 1024) + "K.BIN", PseudoRandomBytes(size, size)});
  for (int i = 0; i < kGetAllFiles; ++i) {
    char name[16], taken[24];
    std::snprintf(name, sizeof name, "P%07d.JPG", i + 1);
    std::snprintf(taken, sizeof taken, "2004:05:%02d %02d:%02d:00", 1 + i % 28, 8 + i % 12, i);
    fx.pictures.push_back({name, JpegWithExifDate(4096 + 400u * static_cast<uint32_t>(i), taken)});
  }
  if (!WriteState(fx.dir, "downloads.json", fx.downloads) ||
      !WriteState(fx.dir, "pictures.json", fx.pictures)) {
    std::fprintf(stderr, "cannot write the camera's state in %s\n", fx.dir.c_str());
    return 1;
  }
  uint64_t picturesBytes = 0;
  for (const CameraFile& p : fx.pictures) picturesBytes += p.content.size();

  const std::vector<Row> rows = {
      {"download 16 KiB", Job::kDownload, 115200, 16 * 1024, PortWaits::kSized, false},
      {"download 16 KiB", Job::kDownload, 57600, 16 * 1024, PortWaits::kSized, false},
      {"download 256 KiB", Job::kDownload, 115200, 256 * 1024, PortWaits::kSized, true},
      {"download 256 KiB, blind 25 ms polling", Job::kDownload, 115200, 256 * 1024,
       PortWaits::kBlindPolling, false},
      {"download 256 KiB", Job::kDownload, 57600, 256 * 1024, PortWaits::kSized, false},
      {"download 2 MiB", Job::kDownload, 115200, 2048 * 1024, PortWaits::kSized, true},
      {"download 2 MiB", Job::kDownload, 57600, 2048 * 1024, PortWaits::kSized, false},
      {"upload 256 KiB", Job::kUpload, 115200, 256 * 1024, PortWaits::kSized, false},
      {"get-all 30 JPEG files", Job::kGetAll, 115200, 0, PortWaits::kSized, false},
  };

  std::printf("Transfers over PosixSerialPort on a pty, against kavlo emulate with line pacing\n");
  std::printf(
      "(%d run%s of each row, medians; the get-all camera holds %d JPEG files, %llu bytes)\n\n",
      repeat, repeat == 1 ? "" : "s", kGetAllFiles, static_cast<unsigned long long>(picturesBytes));
  std::printf(
      "| run | bit/s | wall s | floor s | wall / floor | host CPU / wall | wakeups/s | "
      "turnaround median | p99 | host's own part | camera's median |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);

  bool failed = false;
  bool missed = false;
  std::vector<std::string> notes;
  int runIndex = 0;
  for (const Row& row : rows) {
    // The filter sees "NAME at RATE", e.g. "download 256 KiB at 115200".
    if (!only.empty() &&
        (row.name + " at " + std::to_string(row.rate)).find(only) == std::string::npos)
      continue;
    std::vector<double> ratio, cpu, wakeups, wall, turnaround, cameraTurnaround, reaction;
    double floorSeconds = 0;
    Outcome last;
    for (int r = 0; r < repeat; ++r) {
      Outcome o = RunOnce(fx, row, runIndex++);
      if (!o.ok) {
        std::fprintf(stderr, "%s at %u bit/s: %s\n", row.name.c_str(), row.rate, o.error.c_str());
        failed = true;
        break;
      }
      const double seconds = static_cast<double>(o.cost.wallNs) / 1e9;
      wall.push_back(seconds);
      ratio.push_back(seconds / o.floorSeconds);
      cpu.push_back(static_cast<double>(o.cost.cpuUs) / 1e6 / seconds);
      wakeups.push_back(static_cast<double>(o.cost.switches) / seconds);
      turnaround.insert(turnaround.end(), o.turnaroundUs.begin(), o.turnaroundUs.end());
      cameraTurnaround.insert(cameraTurnaround.end(), o.cameraTurnaroundUs.begin(),
                              o.cameraTurnaroundUs.end());
      reaction.insert(reaction.end(), o.reactionUs.begin(), o.reactionUs.end());
      floorSeconds = o.floorSeconds;
      last = std::move(o);
    }
    if (wall.size() != static_cast<size_t>(repeat)) continue;
    const double medianRatio = Median(ratio), medianCpu = Median(cpu);
    const double tMedian = Median(turnaround), tP99 = Percentile(turnaround, 0.99);
    std::printf(
        "| %s | %u | %.3f | %.3f | %.4f | %.3f%% | %.0f | %.0f us | %.0f us | %.0f us | %.0f us "
        "|\n",
        row.name.c_str(), row.rate, Median(wall), floorSeconds, medianRatio, 100 * medianCpu,
        Median(wakeups), tMedian, tP99, Median(reaction), Median(cameraTurnaround));
    std::fflush(stdout);
    if (last.logged.host != last.needed.host || last.logged.camera != last.needed.camera) {
      notes.push_back(row.name + " at " + std::to_string(row.rate) + ": the log shows " +
                      std::to_string(last.logged.host) + " host and " +
                      std::to_string(last.logged.camera) + " camera bytes, the floor counts " +
                      std::to_string(last.needed.host) + " and " +
                      std::to_string(last.needed.camera));
    }
    if (row.waits == PortWaits::kSized) {
      if (row.targetCpuAndWall && (medianCpu > 0.005 || medianRatio > 1.005)) missed = true;
      if (row.job == Job::kGetAll && medianRatio > 1.01) missed = true;
      if (tMedian >= 1000 || tP99 >= 2000) missed = true;
    }
  }
  std::printf(
      "\nTargets (sized waits): host CPU at most 0.5%% of wall and wall at most 1.005 x "
      "floor for the 256 KiB and 2 MiB downloads at 115200 bit/s; get-all at most 1.01 x "
      "floor; turnaround median below 1 ms, p99 below 2 ms: %s\n",
      failed   ? "not all rows ran"
      : missed ? "NOT all met"
               : "all met");
  for (const std::string& note : notes) std::printf("note: %s\n", note.c_str());
  if (keep) {
    std::printf("state files and wire logs (runN.log, in the order run): %s\n", fx.dir.c_str());
  } else {
    std::error_code ignored;
    std::filesystem::remove_all(fx.dir, ignored);
  }
  return failed ? 1 : missed ? 2 : 0;
}
