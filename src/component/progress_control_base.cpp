/*
 * Turns COM dispatch calls into plain virtual calls on a progress display, and supplies the class
 * factory through which such displays are created. A caller may look up an operation's DISPID by
 * name in GetIDsOfNames; Invoke then hands the call to Dispatch, which checks its shape before it
 * unpacks arguments and runs the operation. Objects start with one reference owned by their
 * creator, so the creating code here releases its own reference once the object has been passed
 * on. The factory has to be registered before the class can be created by its CLSID.
 */
#include "component/progress_control_base.h"

#include <new>
#include <utility>

#include "platform/strings.h"

namespace kavlo {

namespace {

struct OperationName {
  const char* name;
  DISPID id;
};

// Dispatch switches on these same ids. A new operation needs an entry here and a case in both
// switches of Dispatch; without the entry it can be called by number but not found by name.
constexpr OperationName kOperations[] = {
    {"Show", kProgressShow},         {"Hide", kProgressHide},
    {"SetRange", kProgressSetRange}, {"SetPos", kProgressSetPos},
    {"SetStep", kProgressSetStep},   {"StepIt", kProgressStepIt},
    {"SetText", kProgressSetText},   {"SetCancelFlag", kProgressSetCancelFlag},
};

// Case-insensitive comparison of a wide name with an ASCII one, as dispatch names compare.
bool SameName(const OLECHAR* wide, const char* ascii) {
  // Only A to Z are folded, independent of locale: 'S' (83) becomes 115, and other characters
  // compare as they are.
  auto lower = [](unsigned c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  // Testing for the wide terminator stops the walk inside a shorter name: "Set" fails against
  // "SetPos" at the 'P' and is not read past its end.
  for (; *ascii; ++wide, ++ascii)
    if (*wide == 0 || lower(*wide) != lower(static_cast<unsigned char>(*ascii))) return false;
  // The ASCII name is used up here, so anything left in the wide one means a longer name, such as
  // "Shows" against "Show".
  return *wide == 0;
}

// The 16-bit integer argument `v`, or false when it is of another type.
bool ShortArgument(const VARIANTARG& v, SHORT* out) {
  switch (v.vt) {
    case VT_I2:
      *out = v.iVal;
      return true;
    // Only the low 16 bits survive the cast, so 70000 arrives as 4464.
    case VT_I4:
      *out = static_cast<SHORT>(v.lVal);
      return true;
    case VT_I2 | VT_BYREF:
      // A null reference counts as a wrong type, so the caller gets DISP_E_TYPEMISMATCH and
      // nothing is dereferenced.
      if (!v.piVal) return false;
      *out = *v.piVal;
      return true;
    default:
      return false;
  }
}

void SetShortResult(VARIANT* result, SHORT value) {
  // Callers that do not want the result pass null. VariantInit overwrites without freeing, so the
  // variant handed in must not own anything.
  if (!result) return;
  VariantInit(result);
  result->vt = VT_I2;
  result->iVal = value;
}

}  // namespace

HRESULT ProgressControlBase::QueryInterface(REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  // Both interfaces give the same pointer, which keeps the COM rule that an object has a single
  // IUnknown identity.
  if (riid == IID_IUnknown || riid == IID_IDispatch) {
    *ppvObject = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *ppvObject = nullptr;
  return E_NOINTERFACE;
}

ULONG ProgressControlBase::AddRef() {
  return ++refs_;
}

ULONG ProgressControlBase::Release() {
  // The count is kept in a local because refs_ no longer exists after the delete.
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT ProgressControlBase::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo) return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}

HRESULT ProgressControlBase::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo) *ppTInfo = nullptr;
  return E_NOTIMPL;
}

HRESULT ProgressControlBase::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID,
                                           DISPID* rgDispId) {
  // Asking for no names succeeds before the pointers are checked, so null arrays are allowed in
  // that case.
  if (cNames == 0) return S_OK;
  if (!rgszNames || !rgDispId) return E_POINTER;
  HRESULT hr = S_OK;
  // One unknown name fails the whole call, but the ids found are still filled in. For "SetPos"
  // followed by "position" the array holds kProgressSetPos and DISPID_UNKNOWN, with
  // DISP_E_UNKNOWNNAME as the result.
  for (UINT i = 0; i < cNames; ++i) {
    rgDispId[i] = DISPID_UNKNOWN;
    // Only the first name is a member; the others would be argument names, which we lack.
    if (i == 0 && rgszNames[0]) {
      for (const OperationName& op : kOperations)
        if (SameName(rgszNames[0], op.name)) rgDispId[0] = op.id;
    }
    if (rgDispId[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT ProgressControlBase::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD flags,
                                    DISPPARAMS* params, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                    UINT* puArgErr) {
  // Nothing an operation throws crosses the interface.
  try {
    return Dispatch(dispIdMember, riid, lcid, flags, params, pVarResult, pExcepInfo, puArgErr);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT ProgressControlBase::Dispatch(DISPID dispIdMember, REFIID riid, LCID, WORD,
                                      DISPPARAMS* params, VARIANT* pVarResult, EXCEPINFO*,
                                      UINT* puArgErr) {
  static DISPPARAMS noArguments = {nullptr, nullptr, 0, 0};
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  // A null parameter block is treated as a call without arguments, so Show works with it while
  // SetPos fails the count check.
  if (!params) params = &noArguments;
  if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
  if (params->cArgs != 0 && !params->rgvarg) return E_POINTER;

  UINT expected = 0;
  switch (dispIdMember) {
    case kProgressShow:
    case kProgressHide:
    case kProgressStepIt:
      expected = 0;
      break;
    case kProgressSetRange:
      expected = 2;
      break;
    case kProgressSetPos:
    case kProgressSetStep:
    case kProgressSetText:
    case kProgressSetCancelFlag:
      expected = 1;
      break;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
  // The exact count is settled before any argument is read, which is what makes args[0] and
  // args[1] below valid to index.
  if (params->cArgs != expected) return DISP_E_BADPARAMCOUNT;

  // Arguments arrive last first: rgvarg[cArgs - 1] is the first parameter.
  auto mismatch = [&](UINT parameter) {
    // The index reported is the position in rgvarg, not in the parameter list. For SetRange,
    // parameter 0 gives 2 - 1 - 0 = 1 and parameter 1 gives 0.
    if (puArgErr) *puArgErr = expected - 1 - parameter;
    return DISP_E_TYPEMISMATCH;
  };
  const VARIANTARG* args = params->rgvarg;
  switch (dispIdMember) {
    case kProgressShow:
      Show();
      break;
    case kProgressHide:
      Hide();
      break;
    case kProgressSetRange: {
      SHORT lower = 0, upper = 0;
      // Both bounds are decoded before SetRange runs, so a bad second argument leaves the range as
      // it was. For a range of 0 to 100, args[1] holds 0 and args[0] holds 100.
      if (!ShortArgument(args[1], &lower)) return mismatch(0);
      if (!ShortArgument(args[0], &upper)) return mismatch(1);
      SetRange(lower, upper);
      break;
    }
    case kProgressSetPos: {
      SHORT position = 0;
      if (!ShortArgument(args[0], &position)) return mismatch(0);
      SetPos(position);
      break;
    }
    case kProgressSetStep: {
      SHORT step = 0;
      if (!ShortArgument(args[0], &step)) return mismatch(0);
      SetShortResult(pVarResult, SetStep(step));
      break;
    }
    case kProgressStepIt:
      SetShortResult(pVarResult, StepIt());
      break;
    case kProgressSetText: {
      if (args[0].vt != VT_BSTR) return mismatch(0);
      SetText(BstrToUtf8(args[0].bstrVal));
      break;
    }
    case kProgressSetCancelFlag: {
      // Only a reference is accepted, since the display has to write to the caller's variable. The
      // default SetCancelFlag stores the pointer, so the variable must live on after this call.
      if (args[0].vt != (VT_BYREF | VT_BOOL)) return mismatch(0);
      SetCancelFlag(args[0].pboolVal);
      break;
    }
  }
  return S_OK;
}

ProgressControlFactory::ProgressControlFactory(std::function<ProgressControlBase*()> make)
    : make_(std::move(make)) {}

HRESULT ProgressControlFactory::QueryInterface(REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *ppvObject = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *ppvObject = nullptr;
  return E_NOINTERFACE;
}

ULONG ProgressControlFactory::AddRef() {
  return ++refs_;
}

ULONG ProgressControlFactory::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT ProgressControlFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  ProgressControlBase* control = nullptr;
  try {
    // An empty function is treated like one that returns null; calling it would throw.
    control = make_ ? make_() : nullptr;
  } catch (...) {
    control = nullptr;  // a control that cannot be made is no control
  }
  if (!control) return E_OUTOFMEMORY;
  HRESULT hr = control->QueryInterface(riid, ppvObject);
  // On success the count goes from 1 to 2 in QueryInterface and back to 1 here. If the interface
  // was refused, it drops to 0 and the new control is deleted.
  control->Release();  // the caller's reference, if any, keeps it alive
  return hr;
}

// No lock count is kept; the factory's lifetime follows its references alone.
HRESULT ProgressControlFactory::LockServer(BOOL) {
  return S_OK;
}

HRESULT RegisterProgressControl(std::function<ProgressControlBase*()> make) {
  auto* factory = new (std::nothrow) ProgressControlFactory(std::move(make));
  if (!factory) return E_OUTOFMEMORY;
  HRESULT hr = RegisterClassObject(CLSID_ProgressControl, factory);
  // After a successful registration the class table's reference keeps the factory alive. After a
  // failed one this release deletes it.
  factory->Release();
  return hr;
}

}  // namespace kavlo
