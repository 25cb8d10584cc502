// The class table on Windows: class objects go to the system's table, instances come from
// CoCreateInstance (in-process), so a registered class object and an installed server are found
// alike.

#include <map>
#include <mutex>

#include "kavlo/host.h"
#include "platform/guid.h"
#include "platform/no_throw.h"

namespace kavlo {

namespace {

struct Registrations {
  std::mutex mutex;
  std::map<CLSID, DWORD, GuidLess> cookies;
};

Registrations& Table() {
  static Registrations table;
  return table;
}

}  // namespace

HRESULT RegisterClassObject(REFCLSID clsid, IClassFactory* factory) {
  if (!factory) return E_POINTER;
  RevokeClassObject(clsid);  // a second registration replaces the first
  DWORD cookie = 0;
  HRESULT hr =
      CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  if (FAILED(hr)) return hr;
  hr = CatchAsHresult([&] {
    Registrations& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.cookies[clsid] = cookie;
    return S_OK;
  });
  if (FAILED(hr)) CoRevokeClassObject(cookie);  // not recorded: it could never be revoked later
  return hr;
}

HRESULT RevokeClassObject(REFCLSID clsid) {
  DWORD cookie = 0;
  const HRESULT hr = CatchAsHresult([&] {
    Registrations& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.cookies.find(clsid);
    if (it == t.cookies.end()) return REGDB_E_CLASSNOTREG;
    cookie = it->second;
    t.cookies.erase(it);
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  return CoRevokeClassObject(cookie);
}

HRESULT CreateClassInstance(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

}  // namespace kavlo
