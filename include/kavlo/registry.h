// The registry the module writes its registration into: keys below HKEY_CLASSES_ROOT, named
// by '\'-separated paths ("CLSID\{...}\InprocServer32"), compared without regard to letter
// case as the system registry does. Value name "" is the key's default value.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavlo/export.h"

namespace kavlo {

struct RegistryValue {
  enum class Type { kString, kDword };
  Type type = Type::kString;
  std::string text;     // kString, UTF-8
  uint32_t number = 0;  // kDword

  bool operator==(const RegistryValue&) const = default;
};

// What a registration writes to. Every mutation returns false when it could not be made.
class KAVLO_API Registry {
 public:
  virtual ~Registry() = default;
  // Creates the key and all its parents; true when it exists afterwards.
  virtual bool CreateKey(std::string_view key) = 0;
  // Sets a value, creating the key first.
  virtual bool SetString(std::string_view key, std::string_view name, std::string_view text) = 0;
  virtual bool SetDword(std::string_view key, std::string_view name, uint32_t number) = 0;
  // Removes one value; true also when it was not there.
  virtual bool DeleteValue(std::string_view key, std::string_view name) = 0;
  // Removes the key with all its subkeys and values; true also when it was not there.
  virtual bool DeleteKeyTree(std::string_view key) = 0;

  virtual bool KeyExists(std::string_view key) const = 0;
  // The value, or nothing when the key or value does not exist.
  virtual std::optional<RegistryValue> GetValue(std::string_view key,
                                                std::string_view name) const = 0;
  // Names of the direct subkeys and of the values of `key` (empty when it does not exist).
  virtual std::vector<std::string> SubKeyNames(std::string_view key) const = 0;
  virtual std::vector<std::string> ValueNames(std::string_view key) const = 0;
};

// One key with its values, as a snapshot of a registry holds it.
struct RegistryKey {
  std::string path;
  std::vector<std::pair<std::string, RegistryValue>> values;  // default value first, then by name

  bool operator==(const RegistryKey&) const = default;
};

// A registry held in memory.
class KAVLO_API MemoryRegistry : public Registry {
 public:
  bool CreateKey(std::string_view key) override;
  bool SetString(std::string_view key, std::string_view name, std::string_view text) override;
  bool SetDword(std::string_view key, std::string_view name, uint32_t number) override;
  bool DeleteValue(std::string_view key, std::string_view name) override;
  bool DeleteKeyTree(std::string_view key) override;
  bool KeyExists(std::string_view key) const override;
  std::optional<RegistryValue> GetValue(std::string_view key, std::string_view name) const override;
  std::vector<std::string> SubKeyNames(std::string_view key) const override;
  std::vector<std::string> ValueNames(std::string_view key) const override;

  // Every key, parents before children, in a stable order.
  std::vector<RegistryKey> Snapshot() const;
  void Clear() { keys_.clear(); }

 protected:
  // Asked before every change; false refuses it and leaves the registry as it is.
  virtual bool MayChange() { return true; }
  // Called after every change; a derived registry may persist it here. Returning false reports
  // the change as failed.
  virtual bool Changed() { return true; }

 private:
  struct Key {
    std::string path;                                                     // as first created
    std::map<std::string, std::pair<std::string, RegistryValue>> values;  // by folded name
  };
  bool SetValue(std::string_view key, std::string_view name, RegistryValue value);

  std::map<std::string, Key> keys_;  // by folded path
};

// The REGEDIT4 text of a registry ("REGEDIT4", one [HKEY_CLASSES_ROOT\...] section per key,
// @="default", "name"="text", "name"=dword:00020591; \ and " escaped), with CR LF line ends.
KAVLO_API std::string WriteRegedit4(const MemoryRegistry& registry);

// Reads REGEDIT4 text into `registry` (adding to what it holds). False, with the first bad line
// and what is wrong with it in *error when given ("line 28 is not a REGEDIT4 line (...)"), for
// text that is not REGEDIT4 or has a line the registry cannot hold (a key of another root, a
// value of bytes); nothing is added then.
KAVLO_API bool ReadRegedit4(std::string_view text, MemoryRegistry* registry,
                            std::string* error = nullptr);

#if !defined(_WIN32)
// The largest registry file FileRegistry reads: 16 MiB, thousands of times what a registration
// needs. A larger file is refused rather than read.
inline constexpr uint64_t kMaxRegistryFileBytes = uint64_t(16) << 20;

// A registry kept in a REGEDIT4 file (POSIX systems; on Windows the module registers into the
// system registry).
//
// Reading, at construction: a missing file, or one of 0 bytes, is an empty registry. Anything
// else must be a regular file (not a folder, device, FIFO or socket, and not a symbolic link,
// which is not followed) of at most kMaxRegistryFileBytes, readable, and REGEDIT4; otherwise
// Loaded() is false, LoadError() says why, every change is refused and Commit() writes nothing.
// Comments, blank lines, keys of other roots and values of other types are kept as they stand.
//
// Writing: changes stay in memory until Commit(), which writes them all in one step. The new
// text goes to a new file created beside the target under a name no one else uses (created
// exclusively, never through a symbolic link), which is written, flushed to the disk and then
// renamed over the target, and the folder is flushed; on any failure it is removed and the
// target is left as it was. Lines the changes do not touch are written back as they were read.
// Destroying the registry without Commit() writes nothing.
class KAVLO_API FileRegistry : public MemoryRegistry {
 public:
  explicit FileRegistry(std::string path);
  ~FileRegistry() override;
  FileRegistry(const FileRegistry&) = delete;
  FileRegistry& operator=(const FileRegistry&) = delete;

  // False when the file could not be read or is not a registry; LoadError() says why, without
  // the path ("it is a FIFO, not a regular file", "line 28 is not a REGEDIT4 line (...)").
  bool Loaded() const;
  const std::string& LoadError() const;

  // Writes the changes made since the file was read (or last committed). True when they are in
  // the file, also when there was nothing to write: then the file is not touched (and a missing
  // file is not created). False, with CommitError() saying why ("the folder /a/b does not
  // exist", "no space left on the device"), when the file could not be written, was not loaded,
  // or was changed by someone else since it was read; the file is then as it was, except when
  // only flushing the folder failed after the new file took its name (Written() is true then).
  bool Commit();
  // Whether the last Commit() wrote the file.
  bool Written() const;
  const std::string& CommitError() const;

  bool DeleteValue(std::string_view key, std::string_view name) override;
  bool DeleteKeyTree(std::string_view key) override;

 protected:
  bool MayChange() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
#endif

}  // namespace kavlo
