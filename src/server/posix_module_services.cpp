// The module's platform services on POSIX: no system registry, type library services or
// component-categories manager, so the module brings its own small ones.

#include <dlfcn.h>

#include "kavlo/host.h"
#include "platform/guid.h"
#include "platform/ole_interfaces.h"
#include "server/category_manager.h"
#include "server/identifiers.h"
#include "server/platform_services.h"

namespace kavlo {
namespace {

// True while the class table holds our manager because the module put it there.
bool ourCategoryManager = false;

std::string Directory(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
}

struct InterfaceInfo {
  const GUID* iid;
  const char* name;
};
constexpr InterfaceInfo kInterfaces[] = {{&DIID__DKavlo, "_DKavlo"},
                                         {&DIID__DKavloEvents, "_DKavloEvents"}};

std::string TypeLibKey() {
  return "TypeLib\\" + FormatGuid(LIBID_KAVLOLib);
}
std::string VersionKey() {
  return TypeLibKey() + "\\1.0";
}

}  // namespace

std::string ModuleFilePath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ModuleFilePath), &info) || !info.dli_fname) return "";
  return info.dli_fname;
}

Registry& DefaultModuleRegistry() {
  static MemoryRegistry registry;
  return registry;
}

HRESULT RegisterModuleTypeLibrary(Registry& r, const std::string& modulePath) {
  // The type library travels inside the module, so the module's own path names it.
  const std::string version = VersionKey();
  bool ok = r.SetString(version, "", kTypeLibHelpString) &&
            r.SetString(version + "\\0\\win32", "", modulePath) &&
            r.SetString(version + "\\FLAGS", "", std::to_string(kTypeLibFlagControl)) &&
            r.SetString(version + "\\HELPDIR", "", Directory(modulePath));
  for (const InterfaceInfo& i : kInterfaces) {
    const std::string key = "Interface\\" + FormatGuid(*i.iid);
    const std::string stub = FormatGuid(kDispatchProxyStubClsid);
    ok = ok && r.SetString(key, "", i.name) && r.SetString(key + "\\ProxyStubClsid", "", stub) &&
         r.SetString(key + "\\ProxyStubClsid32", "", stub) &&
         r.SetString(key + "\\TypeLib", "", FormatGuid(LIBID_KAVLOLib)) &&
         r.SetString(key + "\\TypeLib", "Version", "1.0");
  }
  return ok ? S_OK : SELFREG_E_TYPELIB;
}

HRESULT UnregisterModuleTypeLibrary(Registry& r) {
  bool ok = r.DeleteKeyTree(VersionKey());
  // The library's key goes with its last version.
  if (ok && r.KeyExists(TypeLibKey()) && r.SubKeyNames(TypeLibKey()).empty())
    ok = r.DeleteKeyTree(TypeLibKey());
  for (const InterfaceInfo& i : kInterfaces)
    ok = ok && r.DeleteKeyTree("Interface\\" + FormatGuid(*i.iid));
  return ok ? S_OK : SELFREG_E_TYPELIB;
}

void AttachPlatformServices() {
  // A host that brings its own manager keeps it.
  IUnknown* existing = nullptr;
  if (CreateClassInstance(CLSID_StdComponentCategoriesMgr, IID_IUnknown,
                          reinterpret_cast<void**>(&existing)) == S_OK) {
    existing->Release();
    return;
  }
  ourCategoryManager =
      RegisterClassObject(CLSID_StdComponentCategoriesMgr, CategoryManagerFactory()) == S_OK;
}

void DetachPlatformServices() {
  if (ourCategoryManager) RevokeClassObject(CLSID_StdComponentCategoriesMgr);
  ourCategoryManager = false;
}

}  // namespace kavlo
