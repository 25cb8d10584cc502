/*
 * Keeps a small JSON list of camera uploads that were begun and not yet forgotten, so that a later
 * run can tell the user about partial files. Changes go through one path: lock, read the entries,
 * edit them in memory, write the whole list back. An upload is recorded under a new id, and that
 * id is what later removes it. Plain reads take no lock, because the file is replaced by a rename
 * and a reader sees either the old list or the new one. The notice on stderr appears at most once
 * per process.
 */
#include "upload_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "session.h"

namespace kavlo::cli {

namespace {

using nlohmann::json;

// Far more than any journal the program writes; a larger file is not its own.
constexpr off_t kMaxJournal = 1 << 20;

// Set by whichever comes first, the notice itself or its suppression; atomic so that two threads
// cannot both print.
std::atomic<bool> g_noticeDone{false};

// A relative value in either variable is ignored, so the journal's place does not depend on the
// current folder. Empty when neither gives an absolute path.
std::string StateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/kavlo";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/state/kavlo";
  return {};
}

// Makes `folder` and the folders above it that are missing, mode 0700.
bool MakeFolders(const std::string& folder) {
  // Each pass cuts the path at the next slash: "/home/a/.local" gives "/home", "/home/a", then the
  // whole path once find returns npos.
  for (size_t slash = 1; slash != std::string::npos;) {
    slash = folder.find('/', slash + 1);
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also what mkdir reports for a plain file of that name, hence the check that the
  // result is a folder.
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string SystemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

std::vector<JournalEntry> Parse(const std::string& text) {
  std::vector<JournalEntry> entries;
  // With exceptions off, bad JSON gives a discarded value, which is not an object, so the result
  // is an empty list.
  const json j = json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("uploads") || !j["uploads"].is_array()) return entries;
  for (const json& u : j["uploads"]) {
    // A missing key reads as null and fails its type check instead of throwing. An entry without
    // id, path or a non-negative whole size is dropped; the other fields keep their defaults.
    if (!u.is_object() || !u.value("id", json()).is_string() ||
        !u.value("path", json()).is_string() || !u.value("size", json()).is_number_unsigned())
      continue;
    JournalEntry e;
    e.id = u["id"];
    e.path = u["path"];
    e.size = u["size"];
    if (u.value("port", json()).is_string()) e.port = u["port"];
    if (u.value("when", json()).is_number_integer()) e.when = u["when"];
    if (u.value("replaces", json()).is_boolean()) e.replaces = u["replaces"];
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<JournalEntry> ReadFrom(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, and the type is then checked on the open
  // descriptor, not on the path.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st;
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxJournal) {
    text.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n <= 0) break;
      got += size_t(n);
    }
    // Drops the unfilled tail if the file ended sooner than its size said.
    text.resize(got);
  }
  ::close(fd);
  return Parse(text);
}

bool WriteTo(const std::string& path, const std::vector<JournalEntry>& entries,
             std::string& error) {
  // An empty journal is kept as no file at all, so one that is already gone counts as success.
  if (entries.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      error = SystemError("cannot remove " + path, errno);
      return false;
    }
    return true;
  }
  json uploads = json::array();
  for (const JournalEntry& e : entries)
    uploads.push_back({{"id", e.id},
                       {"path", e.path},
                       {"port", e.port},
                       {"size", e.size},
                       {"when", e.when},
                       {"replaces", e.replaces}});
  const std::string text = json{{"uploads", uploads}}.dump(2) + "\n";
  // With the process id, this gives each write its own temporary name, which O_EXCL then insists
  // is new.
  static std::atomic<unsigned> counter{0};
  const std::string temp =
      path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = SystemError("cannot create " + temp, errno);
    return false;
  }
  size_t put = 0;
  while (put < text.size()) {
    const ssize_t n = ::write(fd, text.data() + put, text.size() - put);
    if (n <= 0) break;
    put += size_t(n);
  }
  // The data is flushed before the rename, so the journal's name does not come to point at
  // contents still unwritten. errno is saved next because close may change it.
  const bool written = put == text.size() && ::fsync(fd) == 0;
  const int writeError = errno;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    error = SystemError("cannot write " + path, written ? errno : writeError);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Runs `change` on the journal's entries under the journal's lock and writes the result back.
template <typename Change>
bool Update(Change change, std::string& error) {
  const std::string folder = StateFolder();
  if (folder.empty()) {
    error = "no folder for the program's state (set HOME or XDG_STATE_HOME)";
    return false;
  }
  if (!MakeFolders(folder)) {
    error = SystemError("cannot make " + folder, errno);
    return false;
  }
  // The lock is a file of its own: uploads.json is replaced at each write, so a lock on it would
  // stay with the old file.
  const std::string lockPath = folder + "/uploads.lock";
  const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0) {
    error = SystemError("cannot open " + lockPath, errno);
    return false;
  }
  // A signal can interrupt the wait for another process, so it is taken up again.
  while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  const std::string path = folder + "/uploads.json";
  std::vector<JournalEntry> entries = ReadFrom(path);
  change(entries);
  const bool ok = WriteTo(path, entries, error);
  ::close(lock);  // releases the lock
  return ok;
}

}  // namespace

std::string JournalPath() {
  const std::string folder = StateFolder();
  return folder.empty() ? folder : folder + "/uploads.json";
}

std::vector<JournalEntry> ReadJournal() {
  const std::string path = JournalPath();
  return path.empty() ? std::vector<JournalEntry>{} : ReadFrom(path);
}

// Returns the new entry's id, to be handed to JournalForget later, or an empty string with `error`
// set when the journal could not be written.
std::string JournalUploadStart(const std::string& path, const std::string& port, uint64_t size,
                               bool replaces, std::string& error) {
  static std::atomic<unsigned> counter{0};
  JournalEntry entry;
  entry.when = int64_t(std::time(nullptr));
  // Process id, time and counter, as in "4120-1700000000-0": the counter separates uploads begun
  // within one second, the time a process id used again.
  entry.id = std::to_string(::getpid()) + "-" + std::to_string(entry.when) + "-" +
             std::to_string(counter++);
  entry.path = path;
  entry.port = port;
  entry.size = size;
  entry.replaces = replaces;
  if (!Update([&](std::vector<JournalEntry>& entries) { entries.push_back(entry); }, error))
    return {};
  return entry.id;
}

// Ids that are not in the journal are passed over; removing the last entry deletes the file.
bool JournalForget(const std::vector<std::string>& ids, std::string& error) {
  return Update(
      [&](std::vector<JournalEntry>& entries) {
        std::erase_if(entries, [&](const JournalEntry& e) {
          for (const std::string& id : ids)
            if (e.id == id) return true;
          return false;
        });
      },
      error);
}

void NoteUnfinishedUploads() {
  if (g_noticeDone.exchange(true)) return;
  const std::vector<JournalEntry> entries = ReadJournal();
  if (entries.empty()) return;
  std::string names;
  // Names at most three paths: five entries give three names and ", ...", while the count still
  // says 5.
  for (size_t i = 0; i < entries.size() && i < 3; ++i)
    names += (i ? ", " : "") + ForTerminal(entries[i].path);
  if (entries.size() > 3) names += ", ...";
  const std::string count =
      std::to_string(entries.size()) + " unfinished upload" + (entries.size() == 1 ? "" : "s");
  std::fprintf(stderr,
               "kavlo: %s of an earlier run may have left a partial file on the camera (%s): "
               "kavlo cleanup finds and erases %s\n",
               count.c_str(), names.c_str(), entries.size() == 1 ? "it" : "them");
}

// Has an effect only when called before NoteUnfinishedUploads.
void SuppressJournalNotice() {
  g_noticeDone.store(true);
}

}  // namespace kavlo::cli
