// The module's platform services on Windows: the system registry, the system's type library
// services and its component-categories manager.

#include "platform/win32/this_module.h"
#include "server/identifiers.h"
#include "server/platform_services.h"
#include "server/win32_registry.h"

namespace kavlo {

std::string ModuleFilePath() {
  return ThisModulePath();
}

Registry& DefaultModuleRegistry() {
  static Win32Registry registry;
  return registry;
}

// The system's type library services write the TypeLib and Interface keys to the system
// registry themselves, from the TYPELIB 1 resource of the module, whatever registry the host
// has given the module for the class keys.
HRESULT RegisterModuleTypeLibrary(Registry&, const std::string& modulePath) {
  const std::wstring path = Widen(modulePath);
  ITypeLib* library = nullptr;
  if (path.empty() || FAILED(LoadTypeLibEx(path.c_str(), REGKIND_REGISTER, &library))) {
    return SELFREG_E_TYPELIB;
  }
  library->Release();
  return S_OK;
}

HRESULT UnregisterModuleTypeLibrary(Registry&) {
  BSTR registeredPath = nullptr;
  if (FAILED(QueryPathOfRegTypeLib(LIBID_KAVLOLib, kTypeLibMajor, kTypeLibMinor, kTypeLibLcid,
                                   &registeredPath))) {
    return S_OK;  // nothing registered
  }
  SysFreeString(registeredPath);
  const SYSKIND kind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
  return SUCCEEDED(
             UnRegisterTypeLib(LIBID_KAVLOLib, kTypeLibMajor, kTypeLibMinor, kTypeLibLcid, kind))
             ? S_OK
             : SELFREG_E_TYPELIB;
}

// The system provides the component-categories manager; the module adds nothing.
void AttachPlatformServices() {}
void DetachPlatformServices() {}

}  // namespace kavlo
