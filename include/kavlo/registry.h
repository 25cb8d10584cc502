// The registry the module writes its registration into: keys below HKEY_CLASSES_ROOT, named
// by '\'-separated paths ("CLSID\{...}\InprocServer32"), compared without regard to letter
// case as the system registry does. Value name "" is the key's default value.
#pragma once

#include <cstdint>
#include <map>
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

// Reads REGEDIT4 text into `registry` (adding to what it holds). False, with a description of
// the first bad line in *error when given, for text that is not REGEDIT4 or has a line it does
// not understand; what was read before that line stays.
KAVLO_API bool ReadRegedit4(std::string_view text, MemoryRegistry* registry,
                            std::string* error = nullptr);

// A registry kept in a REGEDIT4 file: read at construction (a missing file is an empty
// registry) and written after every change. A file that cannot be read makes every change fail,
// so that nothing overwrites it.
class KAVLO_API FileRegistry : public MemoryRegistry {
 public:
  explicit FileRegistry(std::string path);
  // False when the file existed but could not be read or parsed; LoadError() says why.
  bool Loaded() const { return loaded_; }
  const std::string& LoadError() const { return loadError_; }

 protected:
  bool MayChange() override { return loaded_; }
  bool Changed() override;

 private:
  std::string path_;
  bool loading_ = false;
  bool loaded_ = true;
  std::string loadError_;
};

}  // namespace kavlo
