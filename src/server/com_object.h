// The base of the module's COM objects: a reference count, the module's object count, and
// QueryInterface from a short table of interfaces.
#pragma once

#include <atomic>
#include <initializer_list>
#include <new>

#include "kavlo/platform.h"
#include "server/module_state.h"

namespace kavlo {

// One interface an object answers QueryInterface for.
struct InterfaceEntry {
  const IID* iid;
  IUnknown* pointer;  // the object seen through that interface
};

// Sets *out to the entry for `iid` with one new reference, or to null with E_NOINTERFACE.
// E_POINTER when `out` is null.
HRESULT QueryInterfaceFromTable(REFIID iid, void** out,
                                std::initializer_list<InterfaceEntry> table);

// Implements AddRef and Release for every interface in `Interfaces`; the object is created with
// one reference (held by its creator) and deletes itself when the last one goes. While it lives
// it counts as a live object of the module. Derived classes implement QueryInterface.
template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject() { ModuleObjectCreated(); }
  virtual ~ComObject() { ModuleObjectDestroyed(); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// Hands the creator's reference of a freshly made object to the caller as `iid`: QueryInterface,
// then drop the creator's reference. On failure the object is gone and *out is null.
template <class Object>
HRESULT HandOut(Object* object, REFIID iid, void** out) {
  HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

}  // namespace kavlo
