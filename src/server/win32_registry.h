// The system registry below HKEY_CLASSES_ROOT as a Registry, for the module's registration on
// Windows. Paths and texts are UTF-8; the process's own registry view is used (64-bit classes
// from the 64-bit module, 32-bit ones from the 32-bit module).
#pragma once

#include "kavlo/registry.h"

namespace kavlo {

class Win32Registry : public Registry {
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
};

}  // namespace kavlo
