/*
 * Gives out instances through the creator function set at construction, and keeps its own
 * reference count from falling below the module's one.
 */
#include "server/class_factory.h"

#include "platform/no_throw.h"
#include "server/com_object.h"
#include "server/module_state.h"

namespace kavlo {

HRESULT ClassFactory::QueryInterface(REFIID iid, void** out) {
  return QueryInterfaceFromTable(iid, out, {{&IID_IUnknown, this}, {&IID_IClassFactory, this}});
}

ULONG ClassFactory::Release() {
  // The module's own reference is never given up through Release.
  ULONG current = refs_.load();
  // A failed exchange reloads current, so the floor of one is tested again on the fresh value; a
  // plain decrement could pass it.
  while (current > 1 && !refs_.compare_exchange_weak(current, current - 1)) {
  }
  return current > 1 ? current - 1 : 1;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  const HRESULT hr = CatchAsHresult([&] { return creator_(iid, out); });
  if (FAILED(hr)) *out = nullptr;
  return hr;
}

HRESULT ClassFactory::LockServer(BOOL lock) {
  if (lock)
    ModuleLock();
  else
    ModuleUnlock();
  return S_OK;
}

}  // namespace kavlo
