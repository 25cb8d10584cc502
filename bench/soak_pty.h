// The soak's real-line phase: `kavlo emulate` in a process of its own on a pseudo-terminal, this
// process as the host through the control and the POSIX serial port, and the kavlo program's own
// downloads and uploads, some interrupted by Ctrl-C (SIGINT) at a random moment.
//
// It gives what the virtual run cannot: the descriptors and resident memory of both sides, each
// in its own process, at the start (after one round of every operation) and at the end, and the
// partial files either side is left with after an interrupted transfer of the program: on the
// host, any file in the output folder after a download that did not succeed (a temporary file, or
// a partial file under the final name); on the camera, the file of an upload that did not
// succeed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kavlo/kavlo_ctrl.h"
#include "kavlo/ports.h"
#include "kavlo/results.h"
#include "process_figures.h"
#include "sha256.h"

namespace kavlo::bench {

// One line of the soak's figures: what, the count, and a note such as "must be 0".
inline void FigureLine(const char* what, uint64_t value, const char* note = "") {
  std::printf("%-44s %12llu%s%s\n", what, static_cast<unsigned long long>(value), *note ? "  " : "",
              note);
}

namespace soak_pty {

using Bytes = std::vector<uint8_t>;

// A child process with standard input from /dev/null, standard output on a pipe (kept open for
// the emulator's first line) or /dev/null, standard error to /dev/null.
struct Process {
  pid_t pid = -1;
  int out = -1;

  static Process Start(const std::vector<std::string>& args, bool pipeOut) {
    Process p;
    int fds[2] = {-1, -1};
    if (pipeOut && pipe(fds) != 0) return p;
    p.pid = fork();
    if (p.pid == 0) {
      const int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(pipeOut ? fds[1] : devnull, 1);
      dup2(devnull, 2);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (pipeOut) {
      close(fds[1]);
      p.out = fds[0];
    }
    return p;
  }

  // The exit status (128 + signal when killed), waiting at most `limitMs`; -1 when it had to be
  // killed at the limit.
  int Wait(int limitMs) {
    int status = 0;
    for (int waited = 0; waited < limitMs; waited += 5) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
    return -1;
  }

  // The first line the child writes, without its line end; empty when none comes in time.
  std::string FirstLine(int limitMs) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    fcntl(out, F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < end) {
      char c;
      const ssize_t n = read(out, &c, 1);
      if (n == 1) {
        if (c == '\n') return line;
        line += c;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return {};
  }
};

HostFileRef Ref(const std::string& path) {
  HostFileRef ref{};
  ref.kind = 1;
  std::snprintf(ref.path, sizeof ref.path, "%s", path.c_str());
  return ref;
}

Bytes RandomBytes(std::mt19937_64& rng, size_t size) {
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = uint8_t(rng());
  return bytes;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Figures {
  uint64_t exchanges = 0, roundTrips = 0, reconnects = 0, bytesVerified = 0;
  uint64_t cliRuns = 0, cliInterrupted = 0, cliSucceeded = 0;
  uint64_t failures = 0;  // operations of this process that failed: there are no faults here
  uint64_t wrongData = 0, wrongExits = 0, partialOnHost = 0, partialOnCamera = 0;
  uint64_t wholeAfterFailure = 0;  // a run that reported failure, but its whole file is there
};

class Phase {
 public:
  Phase(uint64_t seed, std::string kavlo, int operations)
      : rng_(seed), kavlo_(std::move(kavlo)), operations_(operations) {}

  // 0 when every figure that must be 0 is, 2 when one is not, 1 when the phase could not run.
  int Run() {
    char folder[] = "/tmp/kavlo-soak-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    folder_ = folder;
    emulator_ = Process::Start({kavlo_, "emulate", "--no-pacing"}, true);
    slave_ = emulator_.FirstLine(10000);
    if (slave_.empty() || !BindPortPath(1, slave_)) {
      std::printf("soak on a pseudo-terminal: kavlo emulate gave no device\n");
      Stop();
      return 1;
    }
    ctrl_ = std::make_unique<CKavloCtrl>();
    FeatureValueRecord port{FourCC("cmpt"), TAG_INTEGER, {1}};
    ctrl_->SetFeature(&port);

    // One round of everything first, so that the start figures hold what a running host holds.
    Exchange();
    RoundTrip(20000);
    CliGet(false);
    CliPut(false);
    Exchange();
    const ProcessFigures hostStart = ReadProcessFigures();
    const ProcessFigures cameraStart = ReadProcessFigures(std::to_string(emulator_.pid));

    // The resident memory of both sides at every tenth of the run, to tell growth from a
    // high-water mark.
    std::string hostSamples, cameraSamples;
    for (int i = 0; i < operations_; ++i) {
      const uint64_t pick = rng_() % 1000;
      if (pick < 840) {
        Exchange();
      } else if (pick < 940) {
        RoundTrip(1 + uint32_t(rng_() % 40000));
      } else if (pick < 980) {
        ctrl_->Connect(FALSE);
        ++f_.reconnects;
      } else if (pick < 990) {
        CliGet(rng_() % 3 != 0);
      } else {
        CliPut(rng_() % 3 != 0);
      }
      if ((i + 1) % std::max(1, operations_ / 10) == 0) {
        hostSamples += " " + std::to_string(ReadProcessFigures().rssKb);
        cameraSamples +=
            " " + std::to_string(ReadProcessFigures(std::to_string(emulator_.pid)).rssKb);
      }
    }
    Exchange();  // connected, as at the start
    const ProcessFigures hostEnd = ReadProcessFigures();
    const ProcessFigures cameraEnd = ReadProcessFigures(std::to_string(emulator_.pid));
    ctrl_.reset();
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);

    std::printf(
        "\nsoak on a pseudo-terminal: kavlo emulate --no-pacing, no faults; the kavlo "
        "program's transfers interrupted by Ctrl-C at random\n");
    FigureLine("exchanges (status, lists)", f_.exchanges);
    FigureLine("uploads, each downloaded again and erased", f_.roundTrips);
    FigureLine("disconnects", f_.reconnects);
    FigureLine("kavlo get and put runs", f_.cliRuns);
    FigureLine("  interrupted by Ctrl-C", f_.cliInterrupted);
    FigureLine("  that succeeded", f_.cliSucceeded);
    FigureLine("bytes verified (SHA-256)", f_.bytesVerified);
    FigureLine("operations of the host that failed", f_.failures, "must be 0");
    FigureLine("wrong data", f_.wrongData, "must be 0");
    FigureLine("exit statuses other than 0, 1 and 130", f_.wrongExits, "must be 0");
    FigureLine("partial files left on the host", f_.partialOnHost, "must be 0");
    FigureLine("partial files left on the camera", f_.partialOnCamera, "must be 0");
    FigureLine("whole files after a failure exit", f_.wholeAfterFailure);
    std::printf("%-44s %5d -> %-5d (camera %d -> %d)\n", "file descriptors, host", hostStart.fds,
                hostEnd.fds, cameraStart.fds, cameraEnd.fds);
    std::printf("%-44s %5llu -> %-5llu kB (camera %llu -> %llu kB)\n", "resident memory, host",
                static_cast<unsigned long long>(hostStart.rssKb),
                static_cast<unsigned long long>(hostEnd.rssKb),
                static_cast<unsigned long long>(cameraStart.rssKb),
                static_cast<unsigned long long>(cameraEnd.rssKb));
    std::printf("%-44s%s kB\n", "  host, at every tenth of the run", hostSamples.c_str());
    std::printf("%-44s%s kB\n", "  camera, at every tenth of the run", cameraSamples.c_str());
    const bool fdsFlat = hostEnd.fds == hostStart.fds && cameraEnd.fds == cameraStart.fds;
    if (!fdsFlat) std::printf("file descriptors gained: must be none\n");
    const bool met = fdsFlat && f_.failures == 0 && f_.wrongData == 0 && f_.wrongExits == 0 &&
                     f_.partialOnHost == 0 && f_.partialOnCamera == 0;
    return met ? 0 : 2;
  }

 private:
  void Stop() {
    if (emulator_.pid > 0) {
      kill(emulator_.pid, SIGTERM);
      emulator_.Wait(5000);
    }
    if (emulator_.out >= 0) close(emulator_.out);
    emulator_.out = -1;
    ClearPortPath(1);
  }

  void Failed(const char* what, LONG r) {
    ++f_.failures;
    std::printf("  %s failed: %s\n", what, ResultName(r));
  }

  void Exchange() {
    ++f_.exchanges;
    if (rng_() & 1) {
      StatusRecord status{};
      if (LONG r = ctrl_->GetStatus(&status); r != 0) Failed("status", r);
      return;
    }
    LONG count = 0;
    HostFileRef* list = nullptr;
    if (LONG r = ctrl_->GetFileList(nullptr, &count, &list); r != 0) Failed("file list", r);
    if (list) CoTaskMemFree(list);
  }

  // Puts `bytes` on the camera as `path` through the control. 0 or the result.
  LONG Upload(const std::string& path, const Bytes& bytes) {
    const HostFileRef ref = Ref(path);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.empty() ? 1 : bytes.size());
    if (auto* p = static_cast<uint8_t*>(GlobalLock(block))) {
      std::copy(bytes.begin(), bytes.end(), p);
      GlobalUnlock(block);
    }
    const LONG r = ctrl_->SetData(LONG(FourCC("file")), &ref, 0, block, LONG(bytes.size()));
    GlobalFree(block);
    return r;
  }

  // The file at `path` as the camera gives it, or nothing when it cannot be read.
  std::optional<Bytes> Download(const std::string& path) {
    const HostFileRef ref = Ref(path);
    HGLOBAL data = nullptr;
    LONG size = 0;
    if (ctrl_->GetData(LONG(FourCC("file")), &ref, 0, &data, &size) != 0) return std::nullopt;
    const auto* p = static_cast<const uint8_t*>(GlobalLock(data));
    Bytes bytes(p, p + size);
    GlobalUnlock(data);
    GlobalFree(data);
    return bytes;
  }

  // Whether the camera lists `name` in 1:DCIM/.
  bool Listed(const std::string& name) {
    const HostFileRef folder = Ref("1:DCIM/");
    LONG count = 0;
    HostFileRef* list = nullptr;
    if (LONG r = ctrl_->GetFileList(&folder, &count, &list); r != 0) Failed("folder list", r);
    bool found = false;
    for (LONG i = 0; i < count; ++i) found = found || std::string(list[i].path) == "1:DCIM/" + name;
    if (list) CoTaskMemFree(list);
    return found;
  }

  void RoundTrip(uint32_t size) {
    ++f_.roundTrips;
    const std::string path = "1:DCIM/SOAK.BIN";
    const Bytes bytes = RandomBytes(rng_, size);
    if (LONG r = Upload(path, bytes); r != 0) return Failed("upload", r);
    const std::optional<Bytes> back = Download(path);
    if (!back) return Failed("download", RESULT_COMM_FAILED);
    if (Sha256(*back) != Sha256(bytes)) {
      ++f_.wrongData;
    } else {
      f_.bytesVerified += 2 * uint64_t(size);
    }
    const HostFileRef ref = Ref(path);
    if (LONG r = ctrl_->EraseFile(&ref); r != 0) Failed("erase", r);
  }

  // Runs the kavlo program with `args`, sent SIGINT after a random moment when `interrupt`;
  // its exit status.
  int RunKavlo(std::vector<std::string> args, bool interrupt) {
    ctrl_->Connect(FALSE);  // the port is the program's while it runs
    args.insert(args.begin(), {kavlo_, "--port", slave_, "--quiet"});
    ++f_.cliRuns;
    Process p = Process::Start(args, false);
    if (interrupt) {
      ++f_.cliInterrupted;
      std::this_thread::sleep_for(std::chrono::milliseconds(rng_() % 900));
      kill(p.pid, SIGINT);
    }
    const int status = p.Wait(60000);
    if (status == 0) ++f_.cliSucceeded;
    if (status != 0 && status != 1 && status != 130) {
      ++f_.wrongExits;
      std::printf("  kavlo %s exited with %d\n", args[4].c_str(), status);
    }
    return status;
  }

  // kavlo get of a file the control put on the camera: afterwards the output folder holds the
  // whole file when the program succeeded, and nothing at all otherwise.
  void CliGet(bool interrupt) {
    const std::string path = "1:DCIM/CLIGET.BIN";
    const Bytes bytes = RandomBytes(rng_, 30000 + rng_() % 90000);
    if (LONG r = Upload(path, bytes); r != 0) return Failed("upload", r);
    const std::string out = folder_ + "/got";
    std::filesystem::create_directories(out);
    const int status = RunKavlo({"get", path, "-o", out + "/CLIGET.BIN"}, interrupt);
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
      ++entries;
      const bool whole = entry.path().filename() == "CLIGET.BIN" &&
                         Sha256(ReadFile(entry.path())) == Sha256(bytes);
      if (whole && status == 0) {
        f_.bytesVerified += bytes.size();
      } else if (whole) {
        ++f_.wholeAfterFailure;
      } else {
        ++f_.partialOnHost;  // a temporary file, or a partial one under the final name
        std::printf("  kavlo get (exit %d) left %s\n", status, entry.path().c_str());
      }
    }
    if (status == 0 && entries == 0) ++f_.wrongData;
    std::filesystem::remove_all(out);
    const HostFileRef ref = Ref(path);
    if (LONG r = ctrl_->EraseFile(&ref); r != 0) Failed("erase", r);
  }

  // kavlo put of a local file: afterwards the camera holds the whole file when the program
  // succeeded, and no such file otherwise.
  void CliPut(bool interrupt) {
    const std::string name = "CLIPUT.BIN";
    const Bytes bytes = RandomBytes(rng_, 30000 + rng_() % 200000);
    const std::string local = folder_ + "/put.bin";
    {
      std::ofstream file(local, std::ios::binary | std::ios::trunc);
      file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const int status = RunKavlo({"put", local, "1:DCIM/" + name}, interrupt);
    if (Listed(name)) {
      const std::optional<Bytes> back = Download("1:DCIM/" + name);
      const bool whole = back && Sha256(*back) == Sha256(bytes);
      if (status == 0 && whole) {
        f_.bytesVerified += bytes.size();
      } else if (whole) {
        ++f_.wholeAfterFailure;
      } else {
        ++(status == 0 ? f_.wrongData : f_.partialOnCamera);
        std::printf("  kavlo put (exit %d) left a partial %s on the camera\n", status,
                    name.c_str());
      }
      const HostFileRef ref = Ref("1:DCIM/" + name);
      if (LONG r = ctrl_->EraseFile(&ref); r != 0) Failed("erase", r);
    } else if (status == 0) {
      ++f_.wrongData;
    }
    std::filesystem::remove(local);
  }

  std::mt19937_64 rng_;
  std::string kavlo_;
  int operations_;
  std::string folder_;
  std::string slave_;
  Process emulator_;
  std::unique_ptr<CKavloCtrl> ctrl_;
  Figures f_;
};

}  // namespace soak_pty

// Runs the real-line phase of `operations` operations with the kavlo program at `kavlo` (empty:
// tools/kavlo/kavlo beside this program, `argv0`). 0 when every figure that must be 0 is, 2 when
// one is not, 1 when it could not run.
inline int RunPtySoak(uint64_t seed, std::string kavlo, const char* argv0, int operations) {
  if (kavlo.empty()) {
    std::error_code ignored;
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ignored);
    kavlo = (self.empty() ? std::filesystem::path(argv0) : self).parent_path() / "tools" / "kavlo" /
            "kavlo";
  }
  if (access(kavlo.c_str(), X_OK) != 0) {
    std::printf("\nsoak on a pseudo-terminal: no kavlo program at %s (--kavlo PATH)\n",
                kavlo.c_str());
    return 1;
  }
  soak_pty::Phase phase(seed, kavlo, operations);
  return phase.Run();
}

}  // namespace kavlo::bench
