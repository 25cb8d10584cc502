// The class factory of one of the module's classes. Factories live as long as the module and
// are never deleted through Release; a reference held outside the module keeps it loaded.
#pragma once

#include <atomic>

#include "kavlo/platform.h"
#include "kavlo/registry.h"

namespace kavlo {

class ClassFactory final : public IClassFactory {
 public:
  // Makes a new object with one reference, handed to the caller as `iid`.
  using Creator = HRESULT (*)(REFIID iid, void** out);
  // Writes (register true) or removes (false) the class's registry keys; a failure status or
  // S_OK.
  using RegistryUpdater = HRESULT (*)(Registry& registry, bool registerClass);

  ClassFactory(const CLSID& clsid, const char* progId, Creator creator, RegistryUpdater updater)
      : clsid_(clsid), progId_(progId), creator_(creator), updater_(updater) {}
  ClassFactory(const ClassFactory&) = delete;
  ClassFactory& operator=(const ClassFactory&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override;
  // CLASS_E_NOAGGREGATION for an outer object, E_POINTER for a null `out`, else the creator's.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

  const CLSID& Clsid() const { return clsid_; }
  const char* ProgId() const { return progId_; }
  HRESULT UpdateRegistry(Registry& registry, bool registerClass) const {
    return updater_ ? updater_(registry, registerClass) : S_OK;
  }
  // True while someone outside the module holds a reference.
  bool HeldOutside() const { return refs_.load() > 1; }

 private:
  const CLSID clsid_;
  const char* progId_;
  Creator creator_;
  RegistryUpdater updater_;
  std::atomic<ULONG> refs_{1};  // one for the module itself
};

}  // namespace kavlo
