// kavlo register / unregister --registry FILE as a user meets them: files that must not be
// touched, temporary names that must not be followed, lines that must survive, one write per
// command, and messages that say what is wrong.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli_e2e_process.h"

namespace kavlo::cli_e2e {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, the same as an empty file. Binary mode
// keeps CR and LF as they are stored, which the line-end checks rely on.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class Folder {
 public:
  Folder() {
    char name[] = "/tmp/kavlo-registry-XXXXXX";
    path_ = mkdtemp(name) ? name : "";
    // mkdtemp makes the folder with mode 0700, which the user nobody could not enter. chmod sets
    // the mode without regard to the umask.
    chmod(path_.c_str(), 0777);  // usable by the unprivileged runs below
  }
  ~Folder() {
    if (!path_.empty()) fs::remove_all(path_);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  // The names in the folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

// Takes over `fd` and closes it. The child wrote through a duplicate that shares this file offset,
// so the offset stands at the end of the output and has to go back to 0 before reading.
std::string DrainMemfd(int fd) {
  std::string text;
  char buffer[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  close(fd);
  return text;
}

// How the child is restricted before kavlo starts.
struct Restrictions {
  bool unprivileged = false;  // as the user nobody when the tests run as root
  rlim_t fileSize = 0;        // RLIMIT_FSIZE (SIGXFSZ ignored), 0 for none
};

// Runs kavlo with `args` under `restrictions`, killed after `limitMs`.
RunResult RunRestricted(const std::vector<std::string>& args, Restrictions restrictions,
                        uint64_t limitMs = 20000) {
  RunResult result;
  // Memory files instead of pipes: the child can write a lot without blocking while the parent
  // only waits for it, and the text is read once it has ended.
  const int out = memfd_create("kavlo-out", 0), err = memfd_create("kavlo-err", 0);
  if (out < 0 || err < 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0), dup2(out, 1), dup2(err, 2);
#ifndef __SANITIZE_ADDRESS__
    // Should reading ever go unbounded again, it ends here instead of taking the machine.
    const rlimit memory{rlim_t(2) << 30, rlim_t(2) << 30};
    // 2 GiB of address space. AddressSanitizer reserves far more than that for its shadow memory,
    // hence the #ifndef.
    setrlimit(RLIMIT_AS, &memory);
#endif
    if (restrictions.unprivileged && geteuid() == 0) {
      // The groups go first and the user last: after setuid the process no longer has the right to
      // change its groups. Exit status 126 keeps a failure here apart from the 127 of a failed
      // execv.
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
    }
    if (restrictions.fileSize) {
      // With the signal ignored, a write past the limit fails with EFBIG instead of killing the
      // process. An ignored signal stays ignored across execv, so kavlo itself gets the error.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit size{restrictions.fileSize, restrictions.fileSize};
      setrlimit(RLIMIT_FSIZE, &size);
    }
    std::vector<char*> argv{const_cast<char*>(KavloPath())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KavloPath(), argv.data());
    // Reached only when execv failed. _exit leaves out the exit handlers and stream buffers that
    // fork copied from the test process.
    _exit(127);
  }
  int status = 0;
  const uint64_t end = MonotonicMs() + limitMs;
  // With WNOHANG, waitpid returns 0 while the child still runs, so the loop polls about every 2 ms
  // until the child ends or the limit passes.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (MonotonicMs() >= end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      // -1 marks a run killed at the limit: result.status then keeps its initial value. Any other
      // end is mapped as a shell does it, so a death by SIGTERM (15) gives 128 + 15 = 143.
      status = -1;
      break;
    }
    usleep(2000);
  }
  if (status != -1)
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = DrainMemfd(out);
  result.err = DrainMemfd(err);
  return result;
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// What a file is, as far as a change to it would show.
struct FileState {
  bool exists = false;
  mode_t mode = 0;
  // Shows a file that was replaced by renaming another onto it, even when the new one has the same
  // bytes and mode.
  ino_t inode = 0;
  std::string bytes;  // regular files only
  std::string link;   // symbolic links only
  bool operator==(const FileState&) const = default;
};

// lstat describes a symbolic link itself and not its target. A path that is not there gives the
// default state, with `exists` false.
FileState StateOf(const std::string& path) {
  FileState s;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.mode = st.st_mode;
  s.inode = st.st_ino;
  // Only regular files are opened: reading a FIFO without a writer would block, and /dev/zero has
  // no end.
  if (S_ISREG(st.st_mode)) s.bytes = ReadText(path);
  if (S_ISLNK(st.st_mode)) s.link = fs::read_symlink(path).string();
  return s;
}

// A registry as a person keeps one: comments, blank lines, LF line ends, a key of another root,
// a value of bytes over two lines.
constexpr const char* kKeptByHand =
    "REGEDIT4\n"
    "; keys of this machine, kept by hand\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Example]\n"
    "\"Path\"=\"C:\\\\Example\"\n"
    "\n"
    "; the viewer\n"
    "[HKEY_CLASSES_ROOT\\Example.Viewer]\n"
    "@=\"Example viewer\"\n"
    "\"Icon\"=hex:01,02,03,\\\n"
    "  04,05\n"
    "\n"
    "; end of the file\n";

TEST(CliRegistry, AFileThatCannotBeUsedIsRefusedAndStaysAsItWas) {
  Folder dir;
  const std::string valid = "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\Mine]\r\n@=\"kept\"\r\n\r\n";
  struct Case {
    const char* what;
    // Called when the case's turn comes, so the folder holds only the files of this case and those
    // before it.
    std::function<std::string()> make;  // returns the path to give
    std::string expected;               // what the message says after "FILE: "
    bool unprivileged = false;
  };
  const Case cases[] = {
      {"unreadable",
       [&] {
         WriteText(dir / "locked.reg", valid);
         // Root may read a file of mode 0 all the same, so this case needs the unprivileged run.
         chmod((dir / "locked.reg").c_str(), 0);
         return dir / "locked.reg";
       },
       "it cannot be read: permission denied", true},
      {"FIFO",
       [&] {
         // Nobody ever writes to this FIFO, so a plain blocking open for reading would hang until
         // the time limit.
         mkfifo((dir / "fifo.reg").c_str(), 0644);
         return dir / "fifo.reg";
       },
       "it is a FIFO, not a regular file"},
      {"device", [] { return std::string("/dev/zero"); },
       "it is a character device, not a regular file"},
      {"folder",
       [&] {
         fs::create_directory(dir / "folder.reg");
         return dir / "folder.reg";
       },
       "it is a folder, not a regular file"},
      {"symbolic link",
       [&] {
         WriteText(dir / "real.reg", valid);
         // The link's target is relative, and the expected message shows it just as it is stored:
         // real.reg.
         fs::create_symlink("real.reg", dir / "link.reg");
         return dir / "link.reg";
       },
       "it is a symbolic link to real.reg, which is not followed: name the file itself"},
      {"larger than 16 MiB",
       [&] {
         // 10 bytes of header line, 1 for the semicolon, 16777216 - 10 of filler and 2 for the
         // line end make 16777219, 3 bytes over 16 MiB. The content is otherwise a plain comment,
         // so the size alone is at issue.
         WriteText(dir / "big.reg", "REGEDIT4\r\n;" + std::string((16u << 20) - 10, 'x') + "\r\n");
         return dir / "big.reg";
       },
       "it is larger than 16 MiB, more than a registry file may hold"},
      {"not REGEDIT4",
       [&] {
         WriteText(dir / "text.reg", "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\Mine]\r\nhello\r\n");
         return dir / "text.reg";
       },
       "line 4 is not a REGEDIT4 line ("},
  };
  for (const Case& c : cases) {
    const std::string path = c.make();
    const FileState before = StateOf(path);
    const auto names = dir.Names();
    for (const char* command : {"register", "unregister"}) {
      // The limit of 10 seconds turns a command that hangs on the FIFO or reads the device without
      // end into a failed check.
      const RunResult run = RunRestricted({command, "--registry", path}, {c.unprivileged}, 10000);
      EXPECT_EQ(run.status, 1) << c.what << " " << command << ": " << run.err;
      const std::string doing =
          std::string(command) == "register" ? "cannot register in " : "cannot unregister from ";
      // rfind from position 0 can match only at the start, so this is a prefix test; `expected`
      // may stop early, as the last case does at its open parenthesis.
      EXPECT_EQ(run.err.rfind("kavlo: " + doing + path + ": " + c.expected, 0), 0u)
          << c.what << " " << command << ": " << run.err;
      EXPECT_EQ(Count(run.err, path), 1u) << run.err;
      EXPECT_TRUE(StateOf(path) == before) << c.what << " " << command;
      // A temporary file left behind by the refused command would show up here as an extra name.
      EXPECT_EQ(dir.Names(), names) << c.what << " " << command;
    }
  }
}

TEST(CliRegistry, TheTemporaryFileIsNeverFollowedNorLeftBehind) {
  Folder dir;
  WriteText(dir / "victim", "precious\n");
  // Links where a fixed temporary name might be expected.
  const char* planted[] = {"t.reg.new", "t.reg.tmp", ".t.reg.tmp", "t.reg~"};
  // Each link leads to the victim file: a command that opened one of these names for writing in
  // the usual way would overwrite it.
  for (const char* name : planted) fs::create_symlink(dir / "victim", dir / name);
  const auto names = dir.Names();

  ASSERT_EQ(RunRestricted({"register", "--registry", dir / "t.reg"}, {}).status, 0);
  EXPECT_EQ(ReadText(dir / "victim"), "precious\n");
  // The links must also still be links, neither removed nor replaced by a rename.
  for (const char* name : planted) EXPECT_TRUE(fs::is_symlink(dir / name)) << name;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "t.reg")));
  EXPECT_NE(ReadText(dir / "t.reg").find("InprocServer32"), std::string::npos);
  auto expected = names;
  expected.push_back("t.reg");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.Names(), expected);
}

TEST(CliRegistry, AFailedWriteLeavesTheFileAsItWasAndNoTemporaryFile) {
  Folder dir;
  const std::string path = dir / "t.reg";
  WriteText(path, "REGEDIT4\r\n; mine\r\n\r\n");
  const FileState before = StateOf(path);
  // The registration is about 3 KB; the process may write files of at most 1500 bytes.
  const RunResult run = RunRestricted({"register", "--registry", path}, {false, 1500});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "kavlo: cannot write " + path +
                         ": the file would be larger than this process may write (the file is "
                         "unchanged)\n");
  EXPECT_TRUE(StateOf(path) == before);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"t.reg"});
}

TEST(CliRegistry, CommentsBlankLinesAndOtherKeysSurviveBothCommands) {
  Folder dir;
  const std::string path = dir / "t.reg";
  WriteText(path, kKeptByHand);
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  // Every line of the original, in its order (the new lines come in between).
  auto keepsEveryLine = [&](const std::string& text) {
    // Walks through the new lines and moves `at` on only when the next original line turns up. For
    // an original A, B the text A, X, B reaches 2 and passes, while B, A stops at 1 and fails.
    const auto original = lines(kKeptByHand), now = lines(text);
    size_t at = 0;
    for (const std::string& line : now)
      if (at < original.size() && line == original[at]) ++at;
    return at == original.size();
  };

  ASSERT_EQ(RunRestricted({"register", "--registry", path}, {}).status, 0);
  const std::string registered = ReadText(path);
  EXPECT_TRUE(keepsEveryLine(registered)) << registered;
  EXPECT_NE(registered.find("[HKEY_CLASSES_ROOT\\QVR.Device.Ostrel.SerialCtrl.1]\n"),
            std::string::npos);
  EXPECT_EQ(registered.find('\r'), std::string::npos);  // the file's own line ends
  // The comment above the viewer's key is still right above it.
  EXPECT_NE(registered.find("; the viewer\n[HKEY_CLASSES_ROOT\\Example.Viewer]\n"),
            std::string::npos);

  ASSERT_EQ(RunRestricted({"unregister", "--registry", path}, {}).status, 0);
  const std::string unregistered = ReadText(path);
  EXPECT_TRUE(keepsEveryLine(unregistered)) << unregistered;
  EXPECT_EQ(unregistered.find("SerialCtrl"), std::string::npos);
  EXPECT_EQ(unregistered.find("InprocServer32"), std::string::npos);
}

// The events a command causes in a folder.
class FolderWatch {
 public:
  explicit FolderWatch(const std::string& path) {
    // Non-blocking, so that the read in Take ends with an error once the queue is empty instead of
    // waiting for more events.
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Watching the folder reports what happens to its entries, including files made later. Moves
    // away from a name are not asked for, so a rename within the folder shows only as its arrival.
    inotify_add_watch(fd_, path.c_str(), IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_DELETE);
  }
  ~FolderWatch() { close(fd_); }
  struct Counts {
    int created = 0, renamedInto = 0, modified = 0, deleted = 0;
    int Total() const { return created + renamedInto + modified + deleted; }
  };
  // The events since the last call, counting renames onto `name` only.
  Counts Take(const std::string& name) {
    Counts c;
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
      // One read can return several events of different lengths, but only whole ones. `len` counts
      // the name with its padding and is 0 when the event carries no name.
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        const std::string named = event->len ? event->name : "";
        if (event->mask & IN_CREATE) ++c.created;
        // A rename onto another name is left out altogether, so it does not show in Total either.
        if ((event->mask & IN_MOVED_TO) && named == name) ++c.renamedInto;
        if (event->mask & IN_MODIFY) ++c.modified;
        if (event->mask & IN_DELETE) ++c.deleted;
        p += sizeof(inotify_event) + event->len;
      }
    }
    return c;
  }

 private:
  int fd_ = -1;
};

TEST(CliRegistry, ACommandWritesTheFileOnceAndOnlyWhenItChangesSomething) {
  Folder dir;
  const std::string path = dir / "t.reg";
  // Set up before the first command, since a watch reports only what happens after it was added.
  FolderWatch watch(dir.path());
  struct Step {
    const char* command;
    bool changes;
  };
  // The order matters, as each step starts from what the one before left. The first unregister
  // finds no file, and each repeated command finds its work already done.
  for (Step step : {Step{"unregister", false}, Step{"register", true}, Step{"register", false},
                    Step{"unregister", true}, Step{"unregister", false}}) {
    const RunResult run = RunRestricted({"--json", step.command, "--registry", path}, {});
    ASSERT_EQ(run.status, 0) << step.command << ": " << run.err;
    const auto answer = nlohmann::json::parse(run.out, nullptr, false);
    // The default is the opposite of what is expected, so an answer without "changed" fails in
    // either case.
    EXPECT_EQ(answer.value("changed", !step.changes), step.changes) << run.out;
    EXPECT_EQ(answer.value("registry", ""), path);
    // Taking the events empties the queue, so every step counts only its own. The command has
    // ended by now, and its events are already queued.
    const FolderWatch::Counts events = watch.Take("t.reg");
    if (step.changes) {
      // One new file, written, renamed onto the registry: nothing else.
      EXPECT_EQ(events.created, 1) << step.command;
      EXPECT_EQ(events.renamedInto, 1) << step.command;
      EXPECT_EQ(events.deleted, 0) << step.command;
    } else {
      EXPECT_EQ(events.Total(), 0) << step.command;
    }
  }
  // The first unregister had nothing to remove from a file that did not exist: none was made.
  EXPECT_TRUE(fs::exists(path));
}

TEST(CliRegistry, MessagesNameThePathOnceAndSayWhatIsWrong) {
  Folder dir;
  // Two levels are missing. The message must name the folder that would hold the file, and neither
  // level may be created.
  const std::string missing = dir / "no/such/t.reg";
  RunResult run = RunRestricted({"register", "--registry", missing}, {});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kavlo: cannot write " + missing + ": the folder " + dir.path() +
                         "/no/such does not exist\n");
  EXPECT_FALSE(fs::exists(dir / "no"));

  fs::create_directory(dir / "shut");
  chmod((dir / "shut").c_str(), 0555);
  // Run as nobody, because root may write into a folder of mode 0555 regardless.
  run = RunRestricted({"register", "--registry", dir / "shut/t.reg"}, {true});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kavlo: cannot write " + (dir / "shut/t.reg") + ": the folder " +
                         (dir / "shut") + " is not writable (permission denied)\n");

  WriteText(dir / "t.reg", "REGEDIT4\r\n[HKEY_CLASSES_ROOT\\A]\r\n\"v\"=dword:xyz\r\n");
  run = RunRestricted({"register", "--registry", dir / "t.reg"}, {});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kavlo: cannot register in " + (dir / "t.reg") +
                         ": line 3 has a bad dword value (dword: takes 1 to 8 hexadecimal "
                         "digits)\n");

  run = RunRestricted({"register", "--registry", ""}, {});
  // An empty name is a mistake in the command line and ends with status 2, unlike the failures on
  // a file above, which end with 1.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "kavlo: register --registry: give the REGEDIT4 file's name\n");
}

}  // namespace
}  // namespace kavlo::cli_e2e
