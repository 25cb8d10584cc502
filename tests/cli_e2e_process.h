// Child processes for the end-to-end tests of the kavlo program: run one to its end with a
// time limit, or keep `kavlo emulate` running for the length of a test.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace kavlo::cli_e2e {

#ifdef KAVLO_CLI_PATH
inline const char* KavloPath() {
  return KAVLO_CLI_PATH;
}
#else
inline const char* KavloPath() {
  return "kavlo";
}
#endif

// The command line that runs kavlo with `args`: the program itself, or, when the environment
// variable KAVLO_E2E_WRAPPER holds a command (words split at spaces, the first a path, as in
// "/usr/bin/valgrind --leak-check=full"), that command with the program and its arguments after
// it. make valgrind runs these tests so.
inline std::vector<std::string> KavloCommand(const std::vector<std::string>& args) {
  std::vector<std::string> command;
  if (const char* wrapper = getenv("KAVLO_E2E_WRAPPER")) {
    std::string word;
    for (const char* c = wrapper;; ++c) {
      if (*c == ' ' || *c == '\0') {
        if (!word.empty()) command.push_back(word);
        word.clear();
        if (*c == '\0') break;
      } else {
        word += *c;
      }
    }
  }
  command.push_back(KavloPath());
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

inline uint64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

struct RunResult {
  int status = -1;  // exit status, or 128 + signal; -1 when it had to be killed at the limit
  std::string out;
  std::string err;
};

// How a child is started besides its arguments.
struct ChildSetup {
  uid_t user = 0;  // not 0: the child drops to this user (and `group`) before it runs
  gid_t group = 0;
  // Standard error is a terminal (a pseudo-terminal 100 columns wide) instead of a pipe, so that
  // the program shows its progress display there.
  bool stderrIsTerminal = false;
  // Variables set for the child ("NAME=VALUE"), after the ones every child gets: no KAVLO_PORT,
  // a config folder and a search root that do not exist, so that neither the settings of the
  // person running the tests nor the serial ports of this computer take part.
  std::vector<std::string> environment;
};

// The environment of a child: this process's, without the program's settings, then `extra`.
inline std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  const std::vector<std::string> replaced = {
      "KAVLO_PORT=", "XDG_CONFIG_HOME=", "XDG_STATE_HOME=", "KAVLO_TEST_ROOT="};
  std::vector<std::string> entries;
  for (char** variable = environ; *variable; ++variable) {
    const std::string entry = *variable;
    const bool drop = std::any_of(replaced.begin(), replaced.end(), [&](const std::string& name) {
      return entry.compare(0, name.size(), name) == 0;
    });
    if (!drop) entries.push_back(entry);
  }
  entries.push_back("XDG_CONFIG_HOME=/nonexistent/kavlo-tests/config");
  entries.push_back("KAVLO_TEST_ROOT=/nonexistent/kavlo-tests/root");
  // A state folder that cannot be made, even by root (a path under a character device): a test
  // that wants the program's journal of uploads names a folder of its own.
  entries.push_back("XDG_STATE_HOME=/dev/null/kavlo-tests-state");
  for (const std::string& entry : extra) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    entries.erase(
        std::remove_if(entries.begin(), entries.end(),
                       [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; }),
        entries.end());
    entries.push_back(entry);
  }
  return entries;
}

// A started child with pipes on stdout and stderr.
class Child {
 public:
  // Starts kavlo with `args`; stdin is /dev/null.
  explicit Child(const std::vector<std::string>& args, const ChildSetup& setup = {}) {
    const std::vector<std::string> environment = ChildEnvironment(setup.environment);
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const std::vector<std::string> command = KavloCommand(args);
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2], err[2];
    if (pipe(out) != 0) return;
    if (setup.stderrIsTerminal) {
      if (!OpenTerminal(err)) return;
    } else if (pipe(err) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      const int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]), close(err[0]), close(out[1]), close(err[1]);
      if (setup.user != 0 &&
          (setgroups(0, nullptr) != 0 || setgid(setup.group) != 0 || setuid(setup.user) != 0))
        _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]), close(err[1]);
    out_ = out[0], err_ = err[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  const std::string& Out() const { return outText_; }
  const std::string& Err() const { return errText_; }

  // Reads what the child wrote for up to `ms` milliseconds, until `until` returns true.
  template <typename Until>
  bool Pump(uint64_t ms, Until until) {
    const uint64_t end = MonotonicMs() + ms;
    while (!until()) {
      const uint64_t now = MonotonicMs();
      if (now >= end) return false;
      pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      poll(fds, 2, int(std::min<uint64_t>(end - now, 50)));
      if (!Drain()) return until();
    }
    return true;
  }

  // Waits for the end of the child for up to `ms`, killing it after that.
  RunResult Finish(uint64_t ms) {
    RunResult result;
    if (reaped_ || pid_ <= 0) return result;
    int status = 0;
    const uint64_t end = MonotonicMs() + ms;
    for (;;) {
      Drain();
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (MonotonicMs() >= end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        reaped_ = true;
        result.out = outText_, result.err = errText_;
        return result;
      }
      pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      poll(fds, 2, 20);
    }
    reaped_ = true;
    while (Drain()) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = outText_, result.err = errText_;
    return result;
  }

 private:
  // A pseudo-terminal as a pipe would be: [0] the side the test reads, [1] the child's.
  static bool OpenTerminal(int ends[2]) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    char name[128] = {};
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0)
      return false;
    const int slave = open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) return false;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 100;
    ioctl(slave, TIOCSWINSZ, &size);
    ends[0] = master;
    ends[1] = slave;
    return true;
  }

  // Appends what is waiting; false once both pipes have ended (a terminal whose other side has
  // closed reads as an error).
  bool Drain() {
    bool open = false;
    for (auto [fd, text] : {std::pair{out_, &outText_}, std::pair{err_, &errText_}}) {
      char buffer[4096];
      for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
          text->append(buffer, size_t(n));
          continue;
        }
        if (n < 0 && errno == EAGAIN) open = true;
        break;
      }
    }
    return open;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool reaped_ = false;
  std::string outText_;
  std::string errText_;
};

// Runs kavlo with `args` to its end, killed after `limitMs`.
inline RunResult RunKavlo(const std::vector<std::string>& args, uint64_t limitMs = 30000,
                          const ChildSetup& setup = {}) {
  Child child(args, setup);
  return child.Finish(limitMs);
}

// `kavlo emulate` running for the lifetime of the object, on the pseudo-terminal Path().
class EmulatorProcess {
 public:
  explicit EmulatorProcess(std::vector<std::string> options) {
    options.insert(options.begin(), "emulate");
    child_ = std::make_unique<Child>(options);
    child_->Pump(10000, [this] { return child_->Out().find('\n') != std::string::npos; });
    const size_t end = child_->Out().find('\n');
    if (end != std::string::npos) path_ = child_->Out().substr(0, end);
  }
  ~EmulatorProcess() {
    if (!stopped_) Stop();
  }
  const std::string& Path() const { return path_; }
  pid_t Pid() const { return child_->Pid(); }
  // Stops the emulator with SIGTERM and returns how it ended.
  RunResult Stop() { return Signal(SIGTERM); }
  // Sends `signal` and waits for the end of the emulator (killed after 5 s): how it ended.
  RunResult Signal(int signal) {
    stopped_ = true;
    if (child_->Pid() > 0) kill(child_->Pid(), signal);
    return child_->Finish(5000);
  }

 private:
  std::unique_ptr<Child> child_;
  std::string path_;
  bool stopped_ = false;
};

// The names in `folder`, sorted.
inline std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The most bytes a progress display on `terminal` has shown as done ("[##---] 12.0 kB ..."), 0
// while it shows none.
inline double BytesShownDone(const std::string& terminal) {
  static const std::regex kFigures(R"(\] ([0-9.]+) (B|kB|MB))");
  double most = 0;
  for (auto it = std::sregex_iterator(terminal.begin(), terminal.end(), kFigures);
       it != std::sregex_iterator(); ++it) {
    const double scale = (*it)[2] == "MB" ? 1e6 : (*it)[2] == "kB" ? 1e3 : 1;
    most = std::max(most, std::stod((*it)[1]) * scale);
  }
  return most;
}

// A scratch folder for one test under /tmp, removed with what it holds afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    char name[] = "/tmp/kavlo-test-XXXXXX";
    path_ = mkdtemp(name) ? name : "";
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  std::vector<std::string> Names() const { return FolderNames(path_); }

 private:
  std::string path_;
};

}  // namespace kavlo::cli_e2e
