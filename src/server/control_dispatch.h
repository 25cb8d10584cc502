// Calls of the control's members by dispatch id, with the platform's rules for arguments and
// errors. No call that breaks a rule reaches a member.
#pragma once

#include "kavlo/kavlo_ctrl.h"
#include "kavlo/platform.h"

namespace kavlo {

// IDispatch::Invoke on `control`. Arguments arrive in reverse order in rgvarg. Errors:
// DISP_E_UNKNOWNINTERFACE (riid not IID_NULL), DISP_E_MEMBERNOTFOUND (unknown id, or a kind of
// call the member does not have), DISP_E_BADPARAMCOUNT, DISP_E_TYPEMISMATCH (with *argErr the
// rgvarg index of the argument), DISP_E_NONAMEDARGS, DISP_E_PARAMNOTFOUND (a property put without
// its named argument), E_INVALIDARG (missing arrays). `result` may be null; otherwise it receives
// the member's result and the caller owns what it holds (a BSTR). No exception leaves it: a member
// that runs out of memory gives RESULT_OUT_OF_MEMORY as its result code (E_OUTOFMEMORY for a
// member whose result is a string or a long), anything else thrown gives E_UNEXPECTED.
HRESULT InvokeControlMember(CKavloCtrl& control, DISPID id, REFIID riid, WORD flags,
                            DISPPARAMS* params, VARIANT* result, UINT* argErr);

// IDispatch::GetIDsOfNames: names[0] is a member (any letter case), the rest its parameters,
// whose ids are their positions. DISP_E_UNKNOWNNAME with DISPID_UNKNOWN for every name not
// found; E_INVALIDARG for missing arrays; DISP_E_UNKNOWNINTERFACE for riid not IID_NULL.
HRESULT GetControlIdsOfNames(REFIID riid, LPOLESTR* names, UINT count, DISPID* ids);

// What a vtable function of the control is called on: the vtable, then the control. No
// exception leaves a vtable function: a member that throws where its result cannot say so (a
// string or a long, not a result code) leaves E_OUTOFMEMORY or E_UNEXPECTED in `failure`, which
// the caller sets to S_OK before the call and returns when it is set after it.
struct ControlVtableInstance {
  const void* const* vtable;
  CKavloCtrl* control;
  HRESULT failure = S_OK;
};
// A vtable function, type-erased; its real type is R (STDMETHODCALLTYPE*)(ControlVtableInstance*,
// parameters as the type library declares them: LONG, or LONG* for every pointer).
using VtableFunction = void (*)();

// The vtable function of a bound member for `invokeKind` (DISPATCH_METHOD, or for the property
// DISPATCH_PROPERTYGET returning LONG / DISPATCH_PROPERTYPUT taking LONG and returning nothing);
// null when there is none. Static functions, never freed.
VtableFunction ControlVtableFunction(DISPID id, WORD invokeKind);

}  // namespace kavlo
