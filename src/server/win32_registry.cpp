// Win32Registry: Registry over the system's HKEY_CLASSES_ROOT.
#include "server/win32_registry.h"

#include <string>

#include "kavlo/platform.h"
#include "platform/win32/this_module.h"

namespace kavlo {
namespace {

// A string_view need not end in NUL and Widen takes a std::string, so the text is copied first.
std::wstring Wide(std::string_view text) {
  return Widen(std::string(text));
}

// An open key, closed when it goes out of scope.
class Key {
 public:
  // With `create`, missing keys along the path are made and an existing key is opened; without it,
  // a missing key leaves the object empty. The status is not kept, so callers learn only whether
  // the key is open.
  Key(std::string_view path, REGSAM access, bool create) {
    const std::wstring wide = Wide(path);
    const LSTATUS status = create
                               ? RegCreateKeyExW(HKEY_CLASSES_ROOT, wide.c_str(), 0, nullptr, 0,
                                                 access, nullptr, &key_, nullptr)
                               : RegOpenKeyExW(HKEY_CLASSES_ROOT, wide.c_str(), 0, access, &key_);
    // Null is what operator bool and the destructor take as "not open", so a failed call must
    // never leave another value here.
    if (status != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  // A copy would close the same handle a second time.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  explicit operator bool() const { return key_ != nullptr; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Creates the key when it is missing, so the setters need no CreateKey call before them. `bytes`
// counts the data as stored, for a string its terminating NUL too.
bool SetValue(std::string_view key, std::string_view name, DWORD type, const void* data,
              DWORD bytes) {
  Key k(key, KEY_SET_VALUE, true);
  if (!k) return false;
  const std::wstring wideName = Wide(name);
  return RegSetValueExW(k.get(), wideName.c_str(), 0, type, static_cast<const BYTE*>(data),
                        bytes) == ERROR_SUCCESS;
}

}  // namespace

bool Win32Registry::CreateKey(std::string_view key) {
  // The temporary Key closes its handle at the end of the statement, while the registry key stays.
  // A key that already exists counts as success.
  return static_cast<bool>(Key(key, KEY_READ, true));
}

bool Win32Registry::SetString(std::string_view key, std::string_view name, std::string_view text) {
  const std::wstring wide = Wide(text);
  // REG_SZ data is stored with its terminator: "on" takes (2 + 1) * 2 = 6 bytes.
  const DWORD bytes = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
  return SetValue(key, name, REG_SZ, wide.c_str(), bytes);
}

bool Win32Registry::SetDword(std::string_view key, std::string_view name, uint32_t number) {
  const DWORD value = number;
  return SetValue(key, name, REG_DWORD, &value, sizeof value);
}

bool Win32Registry::DeleteValue(std::string_view key, std::string_view name) {
  Key k(key, KEY_SET_VALUE, false);
  // The key is opened without being created, so a missing one means there is nothing to delete and
  // counts as success. A key that can be read but not opened for setting values gives false.
  if (!k) return !KeyExists(key);
  const std::wstring wideName = Wide(name);
  const LSTATUS status = RegDeleteValueW(k.get(), wideName.c_str());
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool Win32Registry::DeleteKeyTree(std::string_view key) {
  if (key.empty()) return false;  // never the whole of HKEY_CLASSES_ROOT
  const std::wstring wide = Wide(key);
  // Removes the key itself with its values and subkeys. A key that is already gone counts as
  // success, so the call can be repeated.
  const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, wide.c_str());
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// True when the key can be opened for reading; any failure to open it, not only its absence, gives
// false.
bool Win32Registry::KeyExists(std::string_view key) const {
  return static_cast<bool>(Key(key, KEY_READ, false));
}

std::optional<RegistryValue> Win32Registry::GetValue(std::string_view key,
                                                     std::string_view name) const {
  Key k(key, KEY_QUERY_VALUE, false);
  if (!k) return std::nullopt;
  const std::wstring wideName = Wide(name);
  DWORD type = 0;
  DWORD bytes = 0;
  // The first query passes no buffer and fetches only the type and size, which choose how the data
  // is read below.
  if (RegQueryValueExW(k.get(), wideName.c_str(), nullptr, &type, nullptr, &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  RegistryValue value;
  if (type == REG_DWORD) {
    DWORD number = 0;
    bytes = sizeof number;
    // The value may change between the two queries, so its type and size are checked again.
    if (RegQueryValueExW(k.get(), wideName.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(&number), &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD || bytes != sizeof number) {
      return std::nullopt;
    }
    value.type = RegistryValue::Type::kDword;
    value.number = number;
    return value;
  }
  // The text of a REG_EXPAND_SZ value is returned as stored, with its %variables% unexpanded.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  // A stored string need not end in NUL: read into room for one more character and cut at
  // the first NUL within what was returned.
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  // The extra character is not offered to the system: 6 stored bytes give room for 4 characters,
  // of which 3 may be filled. A value that has grown since the first query no longer fits and
  // gives nullopt.
  bytes = static_cast<DWORD>((text.size() - 1) * sizeof(wchar_t));
  if (RegQueryValueExW(k.get(), wideName.c_str(), nullptr, &type,
                       reinterpret_cast<BYTE*>(text.data()), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  text.resize(bytes / sizeof(wchar_t));
  const size_t end = text.find(L'\0');
  if (end != std::wstring::npos) text.resize(end);
  value.type = RegistryValue::Type::kString;
  value.text = Narrow(text);
  return value;
}

std::vector<std::string> Win32Registry::SubKeyNames(std::string_view key) const {
  std::vector<std::string> names;
  Key k(key, KEY_READ, false);
  if (!k) return names;
  wchar_t name[256];  // the system's limit for a key name is 255 characters
  for (DWORD i = 0;; ++i) {
    // The call takes the buffer's size here and replaces it with the name's length without the
    // NUL, so it must be set again for each key.
    DWORD length = 256;
    const LSTATUS status =
        RegEnumKeyExW(k.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) break;
    names.push_back(Narrow(std::wstring(name, length)));
  }
  return names;
}

std::vector<std::string> Win32Registry::ValueNames(std::string_view key) const {
  std::vector<std::string> names;
  Key k(key, KEY_READ, false);
  if (!k) return names;
  std::wstring name(16384, L'\0');  // the system's limit for a value name
  for (DWORD i = 0;; ++i) {
    // Reset on each pass, as the call overwrites it with the length of the name just read.
    DWORD length = static_cast<DWORD>(name.size());
    const LSTATUS status =
        RegEnumValueW(k.get(), i, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) break;
    names.push_back(Narrow(name.substr(0, length)));
  }
  return names;
}

}  // namespace kavlo
