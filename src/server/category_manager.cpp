/*
 * Implements ICatRegister on top of the module's registry. A category is a key under "Component
 * Categories" with one description value per locale, and a class's membership is a subkey, named
 * after the category, in a list under the class's own key. The public methods turn exceptions into
 * status codes and pass the work to static helpers; implemented and required categories share the
 * same two helpers and differ only in the list name. Managers are made on request by one static
 * factory.
 */
#include "server/category_manager.h"

#include <cstdio>
#include <string>

#include "kavlo/com_server.h"
#include "platform/guid.h"
#include "platform/no_throw.h"
#include "platform/ole_interfaces.h"
#include "platform/strings.h"
#include "server/class_factory.h"
#include "server/com_object.h"
#include "server/registration.h"

namespace kavlo {
namespace {

// Has no data of its own beyond the reference count: everything is kept in ModuleRegistry(), so
// separate instances work on the same records.
class CategoryManager final : public ComObject<ICatRegister> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceFromTable(iid, out, {{&IID_IUnknown, this}, {&IID_ICatRegister, this}});
  }

  // Every method builds the registry's texts, so each runs under CatchAsHresult.
  HRESULT STDMETHODCALLTYPE RegisterCategories(ULONG count, CATEGORYINFO infos[]) override {
    return CatchAsHresult([&] { return AddCategories(count, infos); });
  }

  HRESULT STDMETHODCALLTYPE UnRegisterCategories(ULONG count, CATID ids[]) override {
    return CatchAsHresult([&] { return RemoveCategories(count, ids); });
  }

  HRESULT STDMETHODCALLTYPE RegisterClassImplCategories(REFCLSID clsid, ULONG count,
                                                        CATID ids[]) override {
    return CatchAsHresult([&] { return Add(clsid, "Implemented Categories", count, ids); });
  }
  HRESULT STDMETHODCALLTYPE UnRegisterClassImplCategories(REFCLSID clsid, ULONG count,
                                                          CATID ids[]) override {
    return CatchAsHresult([&] { return Remove(clsid, "Implemented Categories", count, ids); });
  }
  HRESULT STDMETHODCALLTYPE RegisterClassReqCategories(REFCLSID clsid, ULONG count,
                                                       CATID ids[]) override {
    return CatchAsHresult([&] { return Add(clsid, "Required Categories", count, ids); });
  }
  HRESULT STDMETHODCALLTYPE UnRegisterClassReqCategories(REFCLSID clsid, ULONG count,
                                                         CATID ids[]) override {
    return CatchAsHresult([&] { return Remove(clsid, "Required Categories", count, ids); });
  }

 private:
  static HRESULT AddCategories(ULONG count, CATEGORYINFO infos[]) {
    // A null array is accepted only together with a count of zero, which then succeeds without
    // writing.
    if (count && !infos) return E_POINTER;
    Registry& r = ModuleRegistry();
    for (ULONG i = 0; i < count; ++i) {
      char lcid[16];
      // The value name is the locale in hex without leading zeros: 0x0409 becomes "409". Eight
      // digits at most, so the buffer is large enough.
      std::snprintf(lcid, sizeof lcid, "%x", unsigned(infos[i].lcid));
      // The description is at most 127 characters and may lack its terminator.
      size_t length = 0;
      while (length < 128 && infos[i].szDescription[length]) ++length;
      // Copied element by element because OLECHAR is not char16_t on every platform.
      std::u16string units(infos[i].szDescription, infos[i].szDescription + length);
      std::string text = Utf16ToUtf8(units);
      if (!r.SetString("Component Categories\\" + FormatGuid(infos[i].catid), lcid, text))
        return E_FAIL;
    }
    return S_OK;
  }

  // Deletes by category, not by locale, so the descriptions stored under the key go together. The
  // first failure ends the loop, and keys already deleted stay deleted.
  static HRESULT RemoveCategories(ULONG count, CATID ids[]) {
    if (count && !ids) return E_POINTER;
    for (ULONG i = 0; i < count; ++i)
      if (!ModuleRegistry().DeleteKeyTree("Component Categories\\" + FormatGuid(ids[i])))
        return E_FAIL;
    return S_OK;
  }

  // Membership is the mere presence of the subkey; no value is written. On failure, the subkeys
  // made so far remain.
  static HRESULT Add(REFCLSID clsid, const char* list, ULONG count, CATID ids[]) {
    if (count && !ids) return E_POINTER;
    std::string key = ClsidKey(clsid) + "\\" + list;
    for (ULONG i = 0; i < count; ++i)
      if (!ModuleRegistry().CreateKey(key + "\\" + FormatGuid(ids[i]))) return E_FAIL;
    return S_OK;
  }

  static HRESULT Remove(REFCLSID clsid, const char* list, ULONG count, CATID ids[]) {
    if (count && !ids) return E_POINTER;
    Registry& r = ModuleRegistry();
    std::string key = ClsidKey(clsid) + "\\" + list;
    for (ULONG i = 0; i < count; ++i)
      if (!r.DeleteKeyTree(key + "\\" + FormatGuid(ids[i]))) return E_FAIL;
    // Drops the list key once its last category is gone, so no empty list is left behind. The
    // KeyExists test lets a class that never had the list pass.
    if (r.KeyExists(key) && r.SubKeyNames(key).empty() && !r.DeleteKeyTree(key)) return E_FAIL;
    return S_OK;
  }
};

// For an interface the manager lacks, HandOut drops the only reference, which deletes the new
// object.
HRESULT CreateCategoryManager(REFIID iid, void** out) {
  auto* manager = new (std::nothrow) CategoryManager();
  if (!manager) return E_OUTOFMEMORY;
  return HandOut(manager, iid, out);
}

}  // namespace

IClassFactory* CategoryManagerFactory() {
  // The null arguments mean no ProgID and no registry updater, so UpdateRegistry on this factory
  // does nothing and returns S_OK. The pointer is returned without an added reference.
  static ClassFactory factory(CLSID_StdComponentCategoriesMgr, nullptr, CreateCategoryManager,
                              nullptr);
  return &factory;
}

}  // namespace kavlo
