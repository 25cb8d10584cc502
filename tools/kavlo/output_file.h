// Files written whole or not at all. The bytes go to a temporary file in the same folder, which
// takes the final name only once everything has been written and flushed to disk; until then
// the final name is untouched, and a failed or abandoned write leaves nothing behind.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kavlo::cli {

class OutputFile {
 public:
  // Creates the temporary file (O_CREAT | O_EXCL, mode 0644 less the umask) beside `finalPath`.
  // Without `overwrite`, an existing entry at `finalPath` (a symlink included, which is never
  // followed) is refused here and again, atomically, at Commit. Null with `error` on failure;
  // the caller owns the object.
  static std::unique_ptr<OutputFile> Open(const std::string& finalPath, bool overwrite,
                                          std::string& error);
  // Removes the temporary file unless Commit succeeded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Appends `bytes`; false with `error` when the write fails (the file is then of no use).
  bool Write(std::span<const uint8_t> bytes, std::string& error);
  // Flushes the data to disk and gives it the final name: without overwriting, by a hard link
  // that fails when the name is taken (or, on file systems without links, a check and rename);
  // with overwriting, by rename, which replaces a symlink rather than following it. On failure
  // the temporary file is removed, the final name is untouched and `error` says why.
  bool Commit(std::string& error);
  // Removes the temporary file now; the final name stays untouched.
  void Discard();
  // The modification time the file gets at Commit (before it takes its name), instead of the
  // time of writing.
  void SetModificationTime(std::time_t when) { mtime_ = when; }

  const std::string& finalPath() const { return finalPath_; }
  const std::string& temporaryPath() const { return tempPath_; }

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
                         bool overwrite, std::string& error);

// Removes the temporary file of the OutputFile opened last, if it is still pending. Only calls
// unlink, so a signal handler may call it before the process exits.
void RemovePendingTemporaryFile() noexcept;

}  // namespace kavlo::cli
