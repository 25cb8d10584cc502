// Files written whole or not at all. The bytes go to a temporary file in the same folder, which
// takes the final name only once everything has been written and flushed to disk; until then
// the final name is untouched, and a failed or abandoned write leaves nothing behind.
//
// What stands at the final name decides how it is written:
// - nothing: a new file, as above;
// - a regular file: replaced in one step (rename), only when overwriting was asked for;
// - a symbolic link: never replaced and never followed (a link is not turned into a file, and
//   a link someone else planted cannot redirect the write): refused, naming its target;
// - a character device (/dev/null) or a FIFO, where the user named it: written to in place,
//   opened without O_CREAT or O_TRUNC, never unlinked or renamed over; nothing stored is
//   replaced, so no --overwrite is needed. Elsewhere (names made from camera names) refused;
// - a block device (a disk), a socket, a folder or anything else: refused.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kavlo::cli {

// How a write treats a character device or FIFO at the final name.
enum class SpecialFiles {
  kRefuse,        // refused with a message (the default; names made from camera names)
  kWriteInPlace,  // written to in place (a name the user gave with -o)
};

// How a file will be written, as JudgeOutputPath finds it.
enum class OutputMode {
  kNewFile,  // nothing has the name: a temporary file takes it at Commit
  kReplace,  // a regular file has it: a temporary file replaces it at Commit
  kInPlace,  // a character device or FIFO: written to directly
};

// Decides how `path` would be written by OutputFile::Open with `overwrite` and `special`, from
// what stands there now (lstat). False with `error` (naming `path` and saying what to do) when it
// would be refused.
bool JudgeOutputPath(const std::string& path, bool overwrite, SpecialFiles special,
                     OutputMode& mode, std::string& error);

// The checks that need no data, made before the camera is opened: JudgeOutputPath, a name that
// the file system can hold (each part at most NAME_MAX bytes, the whole below PATH_MAX), and for
// a new or replaced file CheckDownloadFolder of its folder; for a device or FIFO that it may be
// written. False with `error`.
bool CheckOutputPath(const std::string& path, bool overwrite, SpecialFiles special,
                     std::string& error);

class OutputFile {
 public:
  // Creates the temporary file (O_CREAT | O_EXCL, mode 0644 less the umask) beside `finalPath`,
  // or opens a device or FIFO there for writing in place (JudgeOutputPath; a FIFO's open waits
  // for a reader). Without `overwrite`, an existing entry at `finalPath` is refused here and
  // again, atomically, at Commit. Null with `error` on failure; the caller owns the object.
  static std::unique_ptr<OutputFile> Open(const std::string& finalPath, bool overwrite,
                                          std::string& error,
                                          SpecialFiles special = SpecialFiles::kRefuse);
  // Removes the temporary file unless Commit succeeded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Appends `bytes`; false with `error` when the write fails (the file is then of no use).
  bool Write(std::span<const uint8_t> bytes, std::string& error);
  // Flushes the data to disk and gives it the final name: without overwriting, by a hard link
  // that fails when the name is taken (or, on file systems without links, a check and rename);
  // with overwriting, by rename, and only while a regular file (or nothing) has the name. On
  // failure the temporary file is removed, the final name is untouched and `error` says why.
  // Written in place, it only closes the device or FIFO.
  bool Commit(std::string& error);
  // Removes the temporary file now; the final name stays untouched.
  void Discard();
  // The modification time the file gets at Commit (before it takes its name), instead of the
  // time of writing; a device or FIFO keeps its own.
  void SetModificationTime(std::time_t when) { mtime_ = when; }
  bool InPlace() const { return tempPath_.empty(); }

  const std::string& finalPath() const { return finalPath_; }
  const std::string& temporaryPath() const { return tempPath_; }  // empty when in place

 private:
  OutputFile(std::string finalPath, std::string tempPath, int fd, bool overwrite);
  void CloseFd();

  std::string finalPath_;
  std::string tempPath_;
  int fd_;
  bool overwrite_;
  bool done_ = false;
  bool failed_ = false;
  std::optional<std::time_t> mtime_;
};

// Checks, before anything is downloaded, that `folder` can take a new file of `size` bytes: it
// exists, is a folder, can be written in, is not on a read-only file system and, where the
// system can tell (statvfs) and the size is known, has room for it; without a size, that it is
// not full. False with `error` naming `folder` as the user gave it ("" is the current folder).
bool CheckDownloadFolder(const std::string& folder, std::optional<uint64_t> size,
                         std::string& error);
// The same for the folder of the file `path`, which must not be a folder itself.
bool CheckDownloadPath(const std::string& path, std::optional<uint64_t> size, std::string& error);
// The folder part of `path` ("." when it has none).
std::string FolderOf(const std::string& path);

// Writes `bytes` to `finalPath` through an OutputFile. False with `error` on any failure, with
// nothing left behind.
bool WriteFileAtomically(const std::string& finalPath, std::span<const uint8_t> bytes,
                         bool overwrite, std::string& error,
                         SpecialFiles special = SpecialFiles::kRefuse);

// Removes the temporary file of the OutputFile opened last, if it is still pending. Only calls
// unlink, so a signal handler may call it before the process exits.
void RemovePendingTemporaryFile() noexcept;

}  // namespace kavlo::cli
