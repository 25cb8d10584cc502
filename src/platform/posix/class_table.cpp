// The process's class table: one class object per CLSID. Registering a CLSID that is already
// registered replaces the earlier factory (which is released). Factories are called and released
// outside the table's lock, so a factory may use the table itself.

#include <map>
#include <mutex>

#include "kavlo/host.h"
#include "platform/guid.h"
#include "platform/no_throw.h"

namespace kavlo {

namespace {

struct ClassTable {
  std::mutex mutex;
  std::map<CLSID, IClassFactory*, GuidLess> factories;  // each holds one reference
};

ClassTable& Table() {
  static ClassTable table;
  return table;
}

}  // namespace

HRESULT RegisterClassObject(REFCLSID clsid, IClassFactory* factory) {
  if (!factory) return E_POINTER;
  factory->AddRef();
  IClassFactory* replaced = nullptr;
  const HRESULT hr = CatchAsHresult([&] {
    ClassTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    IClassFactory*& slot = t.factories[clsid];  // running out of memory here changes nothing
    replaced = slot;
    slot = factory;
    return S_OK;
  });
  if (FAILED(hr)) {
    factory->Release();
    return hr;
  }
  if (replaced) replaced->Release();
  return S_OK;
}

HRESULT RevokeClassObject(REFCLSID clsid) {
  IClassFactory* factory = nullptr;
  const HRESULT hr = CatchAsHresult([&] {
    ClassTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.factories.find(clsid);
    if (it == t.factories.end()) return REGDB_E_CLASSNOTREG;
    factory = it->second;
    t.factories.erase(it);
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  factory->Release();
  return S_OK;
}

HRESULT CreateClassInstance(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CatchAsHresult([&] {
    ClassTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.factories.find(clsid);
    if (it == t.factories.end()) return REGDB_E_CLASSNOTREG;
    factory = it->second;
    factory->AddRef();  // kept alive while it works, even if revoked meanwhile
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  // A factory that throws is someone else's fault, but its exception stops here.
  hr = CatchAsHresult([&] { return factory->CreateInstance(nullptr, iid, object); });
  factory->Release();
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

}  // namespace kavlo
