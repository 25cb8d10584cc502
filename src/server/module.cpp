// The module object and its four entry points.

#include <atomic>

#include "kavlo/com_server.h"
#include "platform/no_throw.h"
#include "server/class_factory.h"
#include "server/control_object.h"
#include "server/identifiers.h"
#include "server/module_state.h"
#include "server/platform_services.h"
#include "server/prop_page.h"
#include "server/registration.h"

namespace kavlo {
namespace {

// Built when the module is first used, destroyed when it is unloaded (factories in reverse
// order of creation).
struct Module {
  ClassFactory control{CLSID_Kavlo, kControlProgId, CreateControlInstance, UpdateControlRegistry};
  ClassFactory propPage{CLSID_KavloPropPage, kPropPageProgId, CreatePropPageInstance,
                        UpdatePropPageRegistry};

  Module() { AttachPlatformServices(); }
  ~Module() { DetachPlatformServices(); }

  ClassFactory* Factories[2] = {&control, &propPage};
};

Module& TheModule() {
  static Module module;
  return module;
}

std::atomic<Registry*> hostRegistry{nullptr};

}  // namespace

void SetModuleRegistry(Registry* registry) {
  hostRegistry = registry;
}

Registry& ModuleRegistry() {
  Registry* registry = hostRegistry.load();
  return registry ? *registry : DefaultModuleRegistry();
}

}  // namespace kavlo

using namespace kavlo;

// No exception leaves an entry point. Running out of memory in a step of registration (the
// registry's texts) fails that step with its own result, as any other failure of it does; while
// the module object is first built, it gives E_OUTOFMEMORY.

extern "C" HRESULT STDMETHODCALLTYPE DllRegisterServer() {
  return CatchAsHresult([] {
    Module& module = TheModule();
    Registry& registry = ModuleRegistry();
    if (FAILED(
            CatchAsHresult([&] { return RegisterModuleTypeLibrary(registry, ModuleFilePath()); })))
      return SELFREG_E_TYPELIB;
    for (ClassFactory* factory : module.Factories)
      if (FAILED(CatchAsHresult([&] { return factory->UpdateRegistry(registry, true); })))
        return SELFREG_E_CLASS;
    return S_OK;
  });
}

extern "C" HRESULT STDMETHODCALLTYPE DllUnregisterServer() {
  return CatchAsHresult([] {
    Module& module = TheModule();
    Registry& registry = ModuleRegistry();
    if (FAILED(CatchAsHresult([&] { return UnregisterModuleTypeLibrary(registry); })))
      return SELFREG_E_TYPELIB;
    for (ClassFactory* factory : module.Factories)
      if (FAILED(CatchAsHresult([&] { return factory->UpdateRegistry(registry, false); })))
        return SELFREG_E_CLASS;
    return S_OK;
  });
}

extern "C" HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return CatchAsHresult([&] {
    for (ClassFactory* factory : TheModule().Factories)
      if (factory->Clsid() == rclsid) return factory->QueryInterface(riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
  });
}

extern "C" HRESULT STDMETHODCALLTYPE DllCanUnloadNow() {
  if (ModuleObjectCount() != 0 || ModuleLockCount() != 0) return S_FALSE;
  // A module that cannot tell keeps itself loaded.
  const HRESULT hr = CatchAsHresult([] {
    for (ClassFactory* factory : TheModule().Factories)
      if (factory->HeldOutside()) return S_FALSE;
    return S_OK;
  });
  return FAILED(hr) ? S_FALSE : hr;
}
