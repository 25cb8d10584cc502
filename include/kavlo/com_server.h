// The module as an in-process COM server: its four entry points, the registry it registers
// into, the type library source it carries, and the control as a COM object.
#pragma once

#include <memory>

#include "kavlo/export.h"
#include "kavlo/kavlo_ctrl.h"
#include "kavlo/platform.h"
#include "kavlo/registry.h"

extern "C" {
// Registers the type library, then the control (with its component category) and its property
// page. S_OK, SELFREG_E_TYPELIB when the type library cannot be registered, SELFREG_E_CLASS when
// a class (or the control's category membership) cannot be.
KAVLO_API HRESULT STDMETHODCALLTYPE DllRegisterServer();
// Removes the type library and the classes' keys; the category membership stays. S_OK,
// SELFREG_E_TYPELIB or SELFREG_E_CLASS as above.
KAVLO_API HRESULT STDMETHODCALLTYPE DllUnregisterServer();
// The class factory of the control or of its property page, as `riid`, with one reference the
// caller releases. CLASS_E_CLASSNOTAVAILABLE (and *ppv null) for any other CLSID.
KAVLO_API HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
// S_OK when no object, no server lock and no class factory reference of the module is alive,
// S_FALSE otherwise.
KAVLO_API HRESULT STDMETHODCALLTYPE DllCanUnloadNow();
}

namespace kavlo {

// Sets the registry the two registration entry points write to; null goes back to the
// platform's default (in memory on POSIX, the system registry on Windows). The module does not
// own it; it must outlive its use.
KAVLO_API void SetModuleRegistry(Registry* registry);
// The registry the module registers into now.
KAVLO_API Registry& ModuleRegistry();

// The ODL source of the module's type library (static text, never null).
KAVLO_API const char* TypeLibrarySource();

// The typed control behind the control's COM object.
struct IKavloControl : IUnknown {
  // The control; owned by the COM object, valid while a reference is held.
  virtual CKavloCtrl* STDMETHODCALLTYPE Control() = 0;

 protected:
  ~IKavloControl() = default;
};
// {5C1B2E40-7A13-4E8F-9D61-2B48C30E9157}, our own.
inline constexpr GUID IID_IKavloControl = {
    0x5C1B2E40, 0x7A13, 0x4E8F, {0x9D, 0x61, 0x2B, 0x48, 0xC3, 0x0E, 0x91, 0x57}};

// Wraps `control` in a new COM object (IDispatch for _DKavlo, ISpecifyPropertyPages,
// IKavloControl) handed out as `iid` with one reference. E_POINTER for null `out` or
// `control`, E_OUTOFMEMORY, E_NOINTERFACE; *out null on failure (the control is destroyed).
KAVLO_API HRESULT CreateKavloControlObject(std::unique_ptr<CKavloCtrl> control, REFIID iid,
                                           void** out);

}  // namespace kavlo
