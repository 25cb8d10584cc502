// Finding the module this code lives in, and the wide-string conversions around it.
#include "platform/win32/this_module.h"

#include <vector>

#include "platform/strings.h"

namespace kavlo {

HMODULE ThisModule() {
  HMODULE module = nullptr;
  const DWORD flags =
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (!GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&ThisModule), &module)) return nullptr;
  return module;
}

std::string ThisModulePath() {
  HMODULE module = ThisModule();
  if (module == nullptr) return "";
  // Long paths can exceed MAX_PATH: grow until the name fits (the system's limit is 32767).
  for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
    std::vector<wchar_t> buffer(size);
    const DWORD length = GetModuleFileNameW(module, buffer.data(), size);
    if (length == 0) return "";
    if (length < size) return Narrow(std::wstring(buffer.data(), length));
  }
  return "";
}

std::wstring Widen(const std::string& utf8) {
  const std::u16string units = Utf8ToUtf16(utf8);
  return std::wstring(units.begin(), units.end());
}

std::string Narrow(const std::wstring& wide) {
  const std::u16string units(wide.begin(), wide.end());
  return Utf16ToUtf8(units);
}

}  // namespace kavlo
