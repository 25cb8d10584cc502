// ProgressControlBase: the dispatch side of a progress control, for controls written here.
//
// The control drives its progress window only through IDispatch::Invoke with DISPIDs 1 to 8
// (kavlo/host.h). This base decodes those calls, checks their arguments, and hands them to plain
// virtual methods, so a concrete progress display (the command-line program's terminal bar, the
// tests' recording control) only overrides what it shows. Registering a ProgressControlFactory
// under CLSID_ProgressControl makes the control create such a display.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "kavlo/host.h"
#include "kavlo/platform.h"

namespace kavlo {

class ProgressControlBase : public IDispatch {
 public:
  // A new control holds one reference, owned by whoever created it.
  ProgressControlBase() = default;
  ProgressControlBase(const ProgressControlBase&) = delete;
  ProgressControlBase& operator=(const ProgressControlBase&) = delete;

  // --- The eight operations; the defaults keep the state below and draw nothing ---
  virtual void Show() {}
  virtual void Hide() {}
  virtual void SetRange(SHORT lower, SHORT upper) {
    lower_ = lower;
    upper_ = upper;
  }
  virtual void SetPos(SHORT position) { position_ = position; }
  // Returns the previous step.
  virtual SHORT SetStep(SHORT step) {
    SHORT previous = step_;
    step_ = step;
    return previous;
  }
  // Advances the position by the step; returns the previous position.
  virtual SHORT StepIt() {
    SHORT previous = position_;
    position_ = static_cast<SHORT>(position_ + step_);
    return previous;
  }
  // `text` is UTF-8.
  virtual void SetText(const std::string& text) { (void)text; }
  // `flag` belongs to the caller and stays valid until the caller's window is destroyed; a
  // display that lets the user cancel sets it to VARIANT_TRUE. May be null.
  virtual void SetCancelFlag(VARIANT_BOOL* flag) { cancelFlag_ = flag; }

  // Sets the caller's cancel flag, if one was handed over.
  void RequestCancel() {
    if (cancelFlag_) *cancelFlag_ = VARIANT_TRUE;
  }

  SHORT Lower() const { return lower_; }
  SHORT Upper() const { return upper_; }
  SHORT Position() const { return position_; }
  SHORT Step() const { return step_; }

  // --- IUnknown ---
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  // Deletes the control when the last reference goes.
  ULONG STDMETHODCALLTYPE Release() override;

  // --- IDispatch ---
  // No type information: GetTypeInfoCount gives 0, GetTypeInfo E_NOTIMPL.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  // Maps the operation names ("Show" ... "SetCancelFlag") to their DISPIDs.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                          DISPID* rgDispId) override;
  // Calls the operation `dispIdMember` with the positional arguments of pDispParams (last
  // argument first, as dispatch calls pass them). 16-bit integers are VT_I2 (VT_I4 is taken
  // too), the text VT_BSTR, the cancel flag VT_BYREF|VT_BOOL. SetStep and StepIt give a VT_I2
  // result. DISP_E_MEMBERNOTFOUND, DISP_E_BADPARAMCOUNT, DISP_E_NONAMEDARGS or
  // DISP_E_TYPEMISMATCH (with *puArgErr), or DISP_E_UNKNOWNINTERFACE for a riid other than
  // IID_NULL, when the call cannot be made; E_OUTOFMEMORY (E_UNEXPECTED) when the operation
  // throws std::bad_alloc (anything else): no exception leaves it.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                   DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

 protected:
  virtual ~ProgressControlBase() = default;

 private:
  // Invoke's work, which may throw.
  HRESULT Dispatch(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                   DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                   UINT* puArgErr);

  std::atomic<ULONG> refs_{1};
  SHORT lower_ = 0;
  SHORT upper_ = 100;
  SHORT position_ = 0;
  SHORT step_ = 10;
  VARIANT_BOOL* cancelFlag_ = nullptr;
};

// A class factory that makes progress controls with `make`. Register it with
// RegisterClassObject(CLSID_ProgressControl, factory) and release the creator's reference.
class ProgressControlFactory : public IClassFactory {
 public:
  // `make` returns a new control holding one reference, or null when it cannot make one.
  explicit ProgressControlFactory(std::function<ProgressControlBase*()> make);
  ProgressControlFactory(const ProgressControlFactory&) = delete;
  ProgressControlFactory& operator=(const ProgressControlFactory&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // CLASS_E_NOAGGREGATION with an outer object, E_OUTOFMEMORY when `make` gives null, or the
  // control's QueryInterface result; *ppvObject is null on failure.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                           void** ppvObject) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;

 protected:
  virtual ~ProgressControlFactory() = default;

 private:
  std::atomic<ULONG> refs_{1};
  std::function<ProgressControlBase*()> make_;
};

// Registers a new factory made from `make` under CLSID_ProgressControl (the class table keeps
// the only reference). Returns the class table's result.
HRESULT RegisterProgressControl(std::function<ProgressControlBase*()> make);

}  // namespace kavlo
