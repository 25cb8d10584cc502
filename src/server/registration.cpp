/*
 * Writes and removes the registry entries through which COM finds the control and its property
 * page. Both update functions build their key path with ClsidKey and work through the Registry the
 * caller passes, turning a false from it into SELFREG_E_CLASS. For the control, the keys are
 * written first and the category membership follows; that last step goes through a COM object, not
 * through the passed Registry. Nothing is rolled back: when a step fails, the earlier ones stay
 * done.
 */
#include "server/registration.h"

#include <cstdio>
#include <string>

#include "component/string_table.h"
#include "kavlo/host.h"
#include "platform/guid.h"
#include "platform/ole_interfaces.h"
#include "server/identifiers.h"
#include "server/platform_services.h"

namespace kavlo {
namespace {

// The category membership is the one part of the class key that unregistering keeps.
constexpr const char* kImplementedCategories = "Implemented Categories";

// A missing string becomes empty text, because building a C++ string or view from a null pointer
// is undefined.
const char* Text(unsigned id) {
  const char* text = LoadModuleString(id);
  return text ? text : "";
}

// Removes every value and subkey of `key` except the category membership.
bool RemoveClassKeepingCategories(Registry& registry, const std::string& key) {
  bool ok = true;
  for (const std::string& sub : registry.SubKeyNames(key)) {
    if (sub == kImplementedCategories) continue;
    // The deletion stands left of && so that it still runs after an earlier one has failed; the
    // other way round, the first failure would skip the rest.
    ok = registry.DeleteKeyTree(key + "\\" + sub) && ok;
  }
  for (const std::string& name : registry.ValueNames(key))
    ok = registry.DeleteValue(key, name) && ok;
  // Nothing left to keep: the class key goes as a whole.
  if (ok && registry.SubKeyNames(key).empty()) ok = registry.DeleteKeyTree(key);
  return ok;
}

bool WriteControlKeys(Registry& r, const std::string& path) {
  const std::string clsid = FormatGuid(CLSID_Kavlo);
  const std::string key = ClsidKey(CLSID_Kavlo);
  const std::string progId = kControlProgId;
  char misc[16];
  // A 32-bit unsigned has at most ten digits, so 16 bytes hold any value with its terminator.
  std::snprintf(misc, sizeof misc, "%u", unsigned(kControlMiscStatus));
  // The number after the path in ToolboxBitmap32 picks the bitmap resource, so it has to match
  // kToolboxBitmapId. Control is a bare key: its presence is the information, so it gets no value.
  return r.SetString(progId, "", Text(kStrTypeName)) &&
         r.SetString(progId + "\\CLSID", "", clsid) && r.SetString(key, "", Text(kStrTypeName)) &&
         r.SetString(key + "\\ProgID", "", progId) &&
         r.SetString(key + "\\InprocServer32", "", path) &&
         r.SetString(key + "\\InprocServer32", "ThreadingModel", "Apartment") &&
         r.SetString(key + "\\ToolboxBitmap32", "", path + ", 1") &&
         r.SetString(key + "\\MiscStatus", "", "0") &&
         r.SetString(key + "\\MiscStatus\\1", "", misc) &&
         r.SetString(key + "\\TypeLib", "", FormatGuid(LIBID_KAVLOLib)) &&
         r.SetString(key + "\\Version", "", "1.0") && r.CreateKey(key + "\\Control");
}

// Records the control's membership of the camera component category through the
// component-categories manager; the category itself belongs to the host's installation.
HRESULT RegisterCategoryMembership() {
  ICatRegister* categories = nullptr;
  HRESULT hr = CreateClassInstance(CLSID_StdComponentCategoriesMgr, IID_ICatRegister,
                                   reinterpret_cast<void**>(&categories));
  if (FAILED(hr) || !categories) return SELFREG_E_CLASS;
  CATID ids[] = {CATID_CameraComponents};
  hr = categories->RegisterClassImplCategories(CLSID_Kavlo, 1, ids);
  // Released before the result is looked at, so the reference is dropped on failure as well.
  categories->Release();
  return SUCCEEDED(hr) ? S_OK : SELFREG_E_CLASS;
}

}  // namespace

std::string ClsidKey(const CLSID& clsid) {
  return "CLSID\\" + FormatGuid(clsid);
}

HRESULT UpdateControlRegistry(Registry& registry, bool registerClass) {
  if (!registerClass) {
    bool ok = RemoveClassKeepingCategories(registry, ClsidKey(CLSID_Kavlo)) &&
              registry.DeleteKeyTree(kControlProgId);
    return ok ? S_OK : SELFREG_E_CLASS;
  }
  if (!WriteControlKeys(registry, ModuleFilePath())) return SELFREG_E_CLASS;
  return RegisterCategoryMembership();
}

HRESULT UpdatePropPageRegistry(Registry& registry, bool registerClass) {
  const std::string key = ClsidKey(CLSID_KavloPropPage);
  if (!registerClass) return registry.DeleteKeyTree(key) ? S_OK : SELFREG_E_CLASS;
  bool ok = registry.SetString(key, "", Text(kStrPropPageTypeName)) &&
            registry.SetString(key + "\\InprocServer32", "", ModuleFilePath());
  return ok ? S_OK : SELFREG_E_CLASS;
}

}  // namespace kavlo
