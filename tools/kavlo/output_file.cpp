/*
 * Writes a file under a temporary name and moves it to its final name only when it is complete, or
 * writes straight into a device or FIFO. JudgeOutputPath decides which from what stands at the
 * path, and both the early checks and OutputFile::Open use it, so they agree on what is refused.
 * The order of calls is Open, any number of Write, then Commit; Discard or the destructor cleans
 * up when Commit is not reached. A single global pointer names the temporary file last opened, so
 * that a signal handler can remove it, and it has to be cleared before the string it points into
 * goes away.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace kavlo::cli {

namespace {

// The temporary file a signal handler should remove; its text is owned by the OutputFile.
std::atomic<const char*> g_pendingTemp{nullptr};
// A signal handler may touch an atomic only if it is lock-free; one that took a lock could
// deadlock against the code it interrupted.
static_assert(std::atomic<const char*>::is_always_lock_free);

// Returns false so that callers can report and return in one statement. An `err` of 0 leaves out
// the system's text. Callers that clean up first save errno beforehand, because close and unlink
// may change it.
bool Fail(std::string& error, const std::string& path, const char* what, int err) {
  error = path + ": " + what;
  if (err) error += std::string(": ") + std::strerror(err);
  return false;
}

// "a" gives "." and "a", "/a" gives "/" and "a", and "x/y/" gives "x/y" and an empty base, which
// Open refuses.
void SplitPath(const std::string& path, std::string& dir, std::string& base) {
  size_t slash = path.rfind('/');
  dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The longest file name the folder `dir` takes (255 where the system cannot tell).
size_t NameMax(const std::string& dir) {
  const long max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return max > 0 ? size_t(max) : 255;
}

void SyncFolder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // makes the new name durable; a failure here loses nothing already written
  ::close(fd);
}

}  // namespace

OutputFile::OutputFile(std::string finalPath, std::string tempPath, int fd, bool overwrite)
    : finalPath_(std::move(finalPath)),
      tempPath_(std::move(tempPath)),
      fd_(fd),
      overwrite_(overwrite) {
  // Points into the member, not the moved-from parameter. The pointer stays good because the
  // object cannot be copied and nothing changes tempPath_ afterwards. A later OutputFile takes
  // over the slot.
  if (!tempPath_.empty()) g_pendingTemp.store(tempPath_.c_str());
}

// Uses lstat, so a symbolic link is judged as a link and not as its target. `mode` is set even on
// refusal, but it means something only when the result is true.
bool JudgeOutputPath(const std::string& path, bool overwrite, SpecialFiles special,
                     OutputMode& mode, std::string& error) {
  mode = OutputMode::kNewFile;
  struct stat st;
  // Nothing there, or a folder on the way that cannot be looked into: the folder's own checks
  // (or the creation of the temporary file) say what is wrong.
  if (::lstat(path.c_str(), &st) != 0) return true;
  const bool inPlace = special == SpecialFiles::kWriteInPlace;
  if (S_ISREG(st.st_mode)) {
    if (overwrite) {
      mode = OutputMode::kReplace;
      return true;
    }
    error = path + " exists already (give --overwrite to replace it)";
  } else if (S_ISDIR(st.st_mode)) {
    error = path + " is a folder (give the name of a file to write)";
  } else if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX] = {};
    // readlink adds no terminating zero, so the text is built from the returned length.
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    error = path + " is a symbolic link" +
            (n > 0 ? " (to " + std::string(target, size_t(n)) + ")" : std::string()) +
            ": it is neither replaced nor followed; give the name of the file itself" +
            (path == "/dev/stdout" ? " (- stands for standard output)" : "");
  } else if ((S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) && inPlace) {
    // This branch comes before the two refusals below, which therefore see devices and FIFOs only
    // when writing in place is not allowed.
    mode = OutputMode::kInPlace;
    return true;
  } else if (S_ISCHR(st.st_mode)) {
    error = path + " is a device, not a regular file: not written";
  } else if (S_ISFIFO(st.st_mode)) {
    error = path + " is a FIFO, not a regular file: not written";
  } else if (S_ISBLK(st.st_mode)) {
    error = path + " is a block device (a disk or a partition): not written";
  } else if (S_ISSOCK(st.st_mode)) {
    error = path + " is a socket: not written";
  } else {
    error = path + " is not a regular file: not written";
  }
  return false;
}

bool CheckOutputPath(const std::string& path, bool overwrite, SpecialFiles special,
                     std::string& error) {
  OutputMode mode;
  if (!JudgeOutputPath(path, overwrite, special, mode, error)) return false;
  // PATH_MAX counts the terminating zero, so the longest usable path has PATH_MAX - 1 bytes. The
  // message shows only the first 40.
  if (path.size() >= PATH_MAX) {
    error = path.substr(0, 40) + "...: the path is longer than the system allows (" +
            std::to_string(PATH_MAX - 1) + " bytes)";
    return false;
  }
  std::string dir, base;
  SplitPath(path, dir, base);
  struct stat st;
  // With a missing folder 255 is assumed here; CheckDownloadFolder reports the folder itself at
  // the end.
  const size_t nameMax = ::stat(dir.c_str(), &st) == 0 ? NameMax(dir) : 255;
  if (base.size() > nameMax) {
    error = path + ": the name is " + std::to_string(base.size()) +
            " bytes long, more than the file system takes (" + std::to_string(nameMax) + ")";
    return false;
  }
  if (mode == OutputMode::kInPlace) {
    if (::access(path.c_str(), W_OK) != 0) {
      error = "cannot write to " + path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  return CheckDownloadFolder(FolderOf(path), std::nullopt, error);
}

std::unique_ptr<OutputFile> OutputFile::Open(const std::string& finalPath, bool overwrite,
                                             std::string& error, SpecialFiles special) {
  std::string dir, base;
  SplitPath(finalPath, dir, base);
  // An empty base comes from an empty path or one that ends in '/'.
  if (base.empty() || base == "." || base == "..") {
    Fail(error, finalPath, "not a file name", 0);
    return nullptr;
  }
  OutputMode mode;
  if (!JudgeOutputPath(finalPath, overwrite, special, mode, error)) return nullptr;
  if (mode == OutputMode::kInPlace) {
    // The device or FIFO itself: nothing is created, truncated, unlinked or renamed. What was
    // judged must still be what opens (a link put there meanwhile is not followed).
    const int fd = ::open(finalPath.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      Fail(error, finalPath, "cannot open", errno);
      return nullptr;
    }
    struct stat st;
    // fstat asks about the opened descriptor, so it tells what will really be written to, even if
    // the name has changed hands since the judgement.
    if (::fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
      ::close(fd);
      Fail(error, finalPath, "changed while it was being opened: not written", 0);
      return nullptr;
    }
    // The empty temporary path is what InPlace() tests, and it also keeps the constructor from
    // registering anything for the signal handler.
    return std::unique_ptr<OutputFile>(new OutputFile(finalPath, "", fd, overwrite));
  }
  static std::atomic<unsigned> counter{0};
  // Room for ".", ".part-PID-N" around the base's first characters, within the folder's limit.
  const size_t nameMax = NameMax(dir);
  // With a limit of 255 the first 200 bytes of the base are kept; with 143 it is 113, and with 40
  // or less just one.
  const size_t kept = std::min<size_t>(200, nameMax > 40 ? nameMax - 30 : 1);
  // The temporary file lies in the final folder because rename and link do not work across file
  // systems.
  std::string prefix = dir + "/." + base.substr(0, kept) + ".part-" + std::to_string(::getpid());
  // The process number keeps running programs apart and the shared counter keeps files within this
  // one apart. A name left over from an earlier process gives EEXIST and the next number is tried;
  // any other error ends the search.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = prefix + "-" + std::to_string(counter++);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return std::unique_ptr<OutputFile>(new OutputFile(finalPath, temp, fd, overwrite));
    if (errno != EEXIST) {
      Fail(error, finalPath, "cannot create", errno);
      return nullptr;
    }
  }
  Fail(error, finalPath, "no free temporary name", 0);
  return nullptr;
}

OutputFile::~OutputFile() {
  if (!done_) Discard();
}

// May be called again: the -1 keeps a descriptor number that the system has since reused from
// being closed by mistake.
void OutputFile::CloseFd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Can be called at any point and more than once. After a successful Commit it removes nothing,
// because `done_` is set.
void OutputFile::Discard() {
  CloseFd();
  if (done_) return;
  if (InPlace()) {  // what went to a device or FIFO cannot be taken back
    done_ = true;
    return;
  }
  const char* mine = tempPath_.c_str();
  // Clears the slot only if it still holds this object's pointer, so a file opened later stays
  // registered. It has to happen before tempPath_ is destroyed, or the handler would read freed
  // memory.
  g_pendingTemp.compare_exchange_strong(mine, nullptr);
  ::unlink(tempPath_.c_str());
  done_ = true;
}

bool OutputFile::Write(std::span<const uint8_t> bytes, std::string& error) {
  if (done_ || failed_ || fd_ < 0) return Fail(error, finalPath_, "file is closed", 0);
  while (!bytes.empty()) {
    // write may take only part of the data: if 4096 of 10000 bytes are taken, the loop goes on
    // with the other 5904. A signal that interrupts it before any byte is taken just repeats the
    // call.
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as an I/O error, since repeating it could loop for ever. After a
    // failure `failed_` blocks further writes and makes Commit refuse.
    if (n <= 0) {
      failed_ = true;
      return Fail(error, finalPath_, "write failed", n < 0 ? errno : EIO);
    }
    bytes = bytes.subspan(size_t(n));
  }
  return true;
}

// The steps depend on their order: set the time, flush, close, take the final name, forget the
// temporary one, flush the folder. Each failure before the name is taken goes through Discard.
bool OutputFile::Commit(std::string& error) {
  if (done_ || failed_ || fd_ < 0) {
    Discard();
    return Fail(error, finalPath_, "file was not completely written", 0);
  }
  if (InPlace()) {
    const int closed = ::close(fd_);
    fd_ = -1;
    done_ = true;
    return closed == 0 || Fail(error, finalPath_, "write failed", errno);
  }
  if (mtime_) {
    // UTIME_OMIT leaves the access time alone. This comes after the last write because writing
    // would set the modification time anew.
    const timespec times[2] = {{0, UTIME_OMIT}, {*mtime_, 0}};
    ::futimens(fd_, times);  // a date that cannot be set leaves the file as it is, still whole
  }
  // The data must reach the disk before the name does; otherwise a crash could leave the final
  // name on an incomplete file.
  if (::fsync(fd_) != 0) {
    int err = errno;
    Discard();
    return Fail(error, finalPath_, "write failed", err);
  }
  // close can still report a delayed write error, as on network file systems. The descriptor is
  // forgotten whatever the result, so that Discard does not close it a second time.
  int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) {
    int err = errno;
    Discard();
    return Fail(error, finalPath_, "write failed", err);
  }
  if (overwrite_) {
    // Only a regular file is replaced: something else put at the name meanwhile is left alone.
    OutputMode mode;
    if (!JudgeOutputPath(finalPath_, true, SpecialFiles::kRefuse, mode, error)) {
      Discard();
      return false;
    }
    if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
      int err = errno;
      Discard();
      return Fail(error, finalPath_, "cannot take the final name", err);
    }
  } else {
    // link() refuses an existing name of any kind and never follows a symlink there.
    if (::link(tempPath_.c_str(), finalPath_.c_str()) != 0) {
      int err = errno;
      struct stat st;
      // Errors that can mean a hard link is not possible here, rather than that the name is taken.
      bool noLinks =
          err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK;
      // Rename would silently replace an existing file, so it is used only when links do not work
      // and lstat finds nothing at the name. EEXIST is not among the codes above and ends here as
      // a refusal.
      if (!noLinks || ::lstat(finalPath_.c_str(), &st) == 0) {
        Discard();
        return Fail(error, finalPath_,
                    err == EEXIST || noLinks ? "exists (not overwritten unless asked)"
                                             : "cannot take the final name",
                    err == EEXIST || noLinks ? 0 : err);
      }
      if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
        err = errno;
        Discard();
        return Fail(error, finalPath_, "cannot take the final name", err);
      }
    } else {
      ::unlink(tempPath_.c_str());
    }
  }
  // The slot is cleared only after the temporary name is gone. A signal just before this line
  // makes the handler unlink a name that no longer exists, which does nothing to the finished
  // file.
  const char* mine = tempPath_.c_str();
  g_pendingTemp.compare_exchange_strong(mine, nullptr);
  done_ = true;
  std::string dir, base;
  SplitPath(finalPath_, dir, base);
  SyncFolder(dir);
  return true;
}

bool WriteFileAtomically(const std::string& finalPath, std::span<const uint8_t> bytes,
                         bool overwrite, std::string& error, SpecialFiles special) {
  std::unique_ptr<OutputFile> file = OutputFile::Open(finalPath, overwrite, error, special);
  if (!file) return false;
  // On failure the destructor of `file` removes the temporary file.
  if (!file->Write(bytes, error)) return false;
  return file->Commit(error);
}

std::string FolderOf(const std::string& path) {
  std::string dir, base;
  SplitPath(path, dir, base);
  return dir;
}

bool CheckDownloadFolder(const std::string& folder, std::optional<uint64_t> size,
                         std::string& error) {
  // `shown` is for messages and `path` for system calls, as an empty string names no folder to
  // stat.
  const std::string shown = folder.empty() || folder == "." ? "the current folder" : folder;
  const std::string path = folder.empty() ? "." : folder;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    error = err == ENOENT ? shown + " does not exist"
                          : "cannot use " + shown + ": " + std::strerror(err);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = shown + " is not a folder";
    return false;
  }
  // Making a new entry in a folder needs both write and search permission.
  if (::access(path.c_str(), W_OK | X_OK) != 0) {
    const int err = errno;
    error = "cannot write in " + shown + ": " + std::strerror(err);
    return false;
  }
  struct statvfs fs;
  if (::statvfs(path.c_str(), &fs) != 0) return true;  // the system cannot tell: go ahead
  if (fs.f_flag & ST_RDONLY) {
    error = "cannot write in " + shown + ": it is on a read-only file system";
    return false;
  }
  // The superuser may also fill the blocks kept back for it.
  const uint64_t blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
  // Block counts are in units of f_frsize, so 1000 free blocks of 4096 bytes are 4096000 bytes of
  // room.
  const uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  const uint64_t room = blocks * unit;
  if (fs.f_blocks == 0) return true;  // a file system that keeps no count (some virtual ones)
  // A file that fits exactly passes. Without a size only a full file system is refused.
  if (size ? room < *size : room == 0) {
    error = "not enough space in " + shown + ": " +
            (size ? std::to_string(*size) + " bytes needed, " : std::string()) +
            std::to_string(room) + " bytes free";
    return false;
  }
  return true;
}

bool CheckDownloadPath(const std::string& path, std::optional<uint64_t> size, std::string& error) {
  struct stat st;
  // stat follows links here, so a link to a folder is refused as a folder.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = path + " is a folder (give the name of a file to write)";
    return false;
  }
  return CheckDownloadFolder(FolderOf(path), size, error);
}

void RemovePendingTemporaryFile() noexcept {
  // Taking the pointer and clearing the slot in one step means a second call finds null and does
  // nothing.
  const char* temp = g_pendingTemp.exchange(nullptr);
  if (temp) ::unlink(temp);
}

}  // namespace kavlo::cli
