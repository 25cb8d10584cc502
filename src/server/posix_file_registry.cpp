// The registry kept in a REGEDIT4 file: read once with the checks a file from anywhere needs,
// changed in memory, and written back in one step that never leaves a half-written file.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "kavlo/registry.h"
#include "server/regedit4_document.h"

namespace kavlo {
namespace {

// What an errno means, in the words of a message ("permission denied").
std::string Reason(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "permission denied";
    case ENOSPC:
      return "no space left on the device";
    case EDQUOT:
      return "the disk quota is used up";
    case EFBIG:
      return "the file would be larger than this process may write";
    case EROFS:
      return "the file system is read-only";
    case EIO:
      return "input/output error";
    case ENOTDIR:
      return "a part of the path is not a folder";
    case ENAMETOOLONG:
      return "the name is too long";
    case ELOOP:
      return "too many symbolic links in the path";
    default: {
      std::string text = std::strerror(error);
      if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
      return text;
    }
  }
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

// The same file with the same content, as far as its status tells.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

// Eight letters and digits for a temporary name.
std::string RandomSuffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<uint64_t> counter{0};
  uint64_t seed = ++counter * 0x9E3779B97F4A7C15ull ^ uint64_t(::getpid());
  try {
    std::random_device device;
    seed ^= uint64_t(device()) << 32 | device();
  } catch (...) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    seed ^= uint64_t(now.tv_nsec) << 20 ^ uint64_t(now.tv_sec);
  }
  std::mt19937_64 generator(seed);
  std::string out;
  for (int i = 0; i < 8; ++i) out += kChars[generator() % (sizeof kChars - 1)];
  return out;
}

// The same keys and values, letter case in their names aside.
bool SameContent(const MemoryRegistry& a, const MemoryRegistry& b) {
  const std::vector<RegistryKey> x = a.Snapshot(), y = b.Snapshot();
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (FoldedKey(x[i].path) != FoldedKey(y[i].path)) return false;
    if (x[i].values.size() != y[i].values.size()) return false;
    for (size_t j = 0; j < x[i].values.size(); ++j)
      if (FoldedName(x[i].values[j].first) != FoldedName(y[i].values[j].first) ||
          !(x[i].values[j].second == y[i].values[j].second))
        return false;
  }
  return true;
}

}  // namespace

struct FileRegistry::State {
  std::string path;
  std::string folder;  // where the file is ("." for a name without a folder)
  std::string name;    // its name in the folder
  bool loaded = true;
  bool loading = false;
  std::string loadError;
  bool written = false;
  std::string commitError;

  bool existed = false;     // the file was there when it was read
  struct stat identity {};  // and this is what it was
  std::string text;         // its bytes
  Regedit4Document document;
  MemoryRegistry atLoad;     // the registry it held
  Regedit4Removals removed;  // since it was read

  bool LoadFailed(std::string why) {
    loaded = false;
    loadError = std::move(why);
    return false;
  }
  bool CommitFailed(std::string why) {
    commitError = std::move(why);
    return false;
  }
  bool Read();
  bool Replace(std::string_view bytes, struct stat* written);
};

// Reads the file into `text`: only a regular file, never through a symbolic link, never more
// than the limit; a FIFO or device is not waited on (O_NONBLOCK) and not read.
bool FileRegistry::State::Read() {
  if (path.empty()) return LoadFailed("no file is named");
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..")
    return LoadFailed("it names a folder, not a file");

  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return true;  // no file yet: an empty registry
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
      const std::string to = n > 0 ? " to " + std::string(target, size_t(n)) : "";
      return LoadFailed("it is a symbolic link" + to +
                        ", which is not followed: name the file itself");
    }
    if (::lstat(path.c_str(), &link) == 0 && !S_ISREG(link.st_mode))
      return LoadFailed("it is " + std::string(KindOf(link.st_mode)) + ", not a regular file");
    return LoadFailed("it cannot be read: " + Reason(error));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &identity) != 0) return LoadFailed("it cannot be read: " + Reason(errno));
  if (!S_ISREG(identity.st_mode))
    return LoadFailed("it is " + std::string(KindOf(identity.st_mode)) + ", not a regular file");
  const std::string tooLarge = "it is larger than " + std::to_string(kMaxRegistryFileBytes >> 20) +
                               " MiB, more than a registry file may hold";
  if (uint64_t(identity.st_size) > kMaxRegistryFileBytes) return LoadFailed(tooLarge);
  existed = true;
  text.clear();
  text.reserve(size_t(identity.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LoadFailed("it cannot be read: " + Reason(errno));
    if (n == 0) break;
    if (text.size() + size_t(n) > kMaxRegistryFileBytes) return LoadFailed(tooLarge);
    text.append(buffer, size_t(n));
  }
  return true;
}

// Puts `bytes` in place of the file in one step: a new file beside it, created exclusively,
// written and flushed, then renamed over it, then the folder flushed. True once the new file
// has the name (*written is then its status); commitError says what failed, also after that.
bool FileRegistry::State::Replace(std::string_view bytes, struct stat* written) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    const int error = errno;
    if (error == ENOENT) return CommitFailed("the folder " + folder + " does not exist");
    if (error == ENOTDIR) return CommitFailed(folder + " is not a folder");
    return CommitFailed("the folder " + folder + " cannot be opened: " + Reason(error));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closeDir{dir};

  // Someone else's change since the file was read would be lost: leave it to them.
  struct stat now {};
  const bool there = ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
  if (existed ? !there || !SameFile(now, identity) : there)
    return CommitFailed(std::string(existed ? "it was changed" : "it was created") +
                        " by someone else since it was read; run the command again");

  // A name no one else uses: a prefix of the file's own name keeps it within NAME_MAX.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = "." + name.substr(0, 200) + "." + RandomSuffix() + ".tmp";
    fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  existed ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) {
      const int error = errno;
      const std::string where = folder == "." ? "the current folder" : "the folder " + folder;
      if (error == EACCES || error == EPERM)
        return CommitFailed(where + " is not writable (permission denied)");
      return CommitFailed("no new file can be made in " + where + ": " + Reason(error));
    }
  }
  if (fd < 0) return CommitFailed("no unused temporary name was found in " + folder);

  auto fail = [&](const std::string& what, int error) {
    if (fd >= 0) ::close(fd);
    ::unlinkat(dir, temporary.c_str(), 0);
    return CommitFailed(what + Reason(error) + " (the file is unchanged)");
  };
  if (existed) {
    // The new file takes the old one's permissions and, where allowed, its owner.
    if (::fchmod(fd, identity.st_mode & 07777) != 0) return fail("", errno);
    if (identity.st_uid != ::geteuid() || identity.st_gid != ::getegid())
      (void)!::fchown(fd, identity.st_uid, identity.st_gid);
  }
  if (!WriteAll(fd, bytes)) return fail("", errno);
  if (::fsync(fd) != 0) return fail("it cannot be flushed to the disk: ", errno);
  if (::fstat(fd, written) != 0) return fail("", errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail("", errno);
  if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0)
    return fail("the new file cannot take its name: ", errno);
  // The rename itself is on the disk only once the folder is.
  if (::fsync(dir) != 0 && errno != EINVAL)
    CommitFailed("it is written, but the folder " + folder +
                 " cannot be flushed to the disk: " + Reason(errno));
  return true;
}

FileRegistry::FileRegistry(std::string path) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.path = std::move(path);
  if (!s.Read()) return;
  if (!s.text.empty()) {
    std::string error;
    if (!s.document.Parse(s.text, Regedit4Document::Mode::kKeepUnknown, &error)) {
      s.LoadFailed(error);
      return;
    }
    s.loading = true;
    const bool applied = s.document.ApplyTo(this, &error);
    s.loading = false;
    if (!applied) {
      Clear();
      s.LoadFailed(error);
      return;
    }
  }
  s.atLoad = static_cast<const MemoryRegistry&>(*this);
}

FileRegistry::~FileRegistry() = default;

bool FileRegistry::Loaded() const {
  return state_->loaded;
}
const std::string& FileRegistry::LoadError() const {
  return state_->loadError;
}
bool FileRegistry::Written() const {
  return state_->written;
}
const std::string& FileRegistry::CommitError() const {
  return state_->commitError;
}

bool FileRegistry::MayChange() {
  return state_->loading || state_->loaded;
}

bool FileRegistry::DeleteValue(std::string_view key, std::string_view name) {
  if (!MayChange()) return false;
  if (!state_->loading) state_->removed.Value(key, name);
  return MemoryRegistry::DeleteValue(key, name);
}

bool FileRegistry::DeleteKeyTree(std::string_view key) {
  if (!MayChange()) return false;
  if (!state_->loading && !FoldedKey(key).empty()) state_->removed.Tree(key);
  return MemoryRegistry::DeleteKeyTree(key);
}

bool FileRegistry::Commit() {
  State& s = *state_;
  s.written = false;
  s.commitError.clear();
  if (!s.loaded) return s.CommitFailed(s.loadError);
  std::string text = s.document.Render(s.atLoad, *this, s.removed);
  // Nothing to write: the same bytes, or still no keys where there was no registry.
  if (s.document.Empty() ? Snapshot().empty() : text == s.text) return true;
  // The text must read back as exactly this registry before it replaces anything.
  Regedit4Document check;
  MemoryRegistry readBack;
  if (!check.Parse(text, Regedit4Document::Mode::kKeepUnknown, nullptr) ||
      !check.ApplyTo(&readBack, nullptr) || !SameContent(readBack, *this))
    return s.CommitFailed("the changes cannot be written into it without changing other lines");
  struct stat now {};
  if (!s.Replace(text, &now)) return false;
  s.identity = now;
  s.written = true;
  s.existed = true;
  s.document = std::move(check);
  s.text = std::move(text);
  s.atLoad = static_cast<const MemoryRegistry&>(*this);
  s.removed.Clear();
  return s.commitError.empty();
}

}  // namespace kavlo
