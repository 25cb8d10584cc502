// Automation values: initialising and clearing, with the ownership rules of the platform. A
// VARIANT owns its string and holds one reference on its interface; by-reference values own
// nothing.

#include "kavlo/platform.h"

namespace {

// True for the types a VARIANT may hold directly (without VT_BYREF).
bool IsKnownType(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case 4:  // VT_R4
    case 5:  // VT_R8
    case 6:  // VT_CY
    case 7:  // VT_DATE
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case 14:  // VT_DECIMAL
    case 16:  // VT_I1
    case VT_UI1:
    case 18:  // VT_UI2
    case 19:  // VT_UI4
    case 20:  // VT_I8
    case 21:  // VT_UI8
    case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Marks the value empty without looking at what it held.
void VariantInit(VARIANT* pvarg) {
  if (pvarg) pvarg->vt = VT_EMPTY;
}

// Frees what the value owns (a string; one reference on an interface) and marks it empty.
// E_INVALIDARG for null, DISP_E_BADVARTYPE (value left as it was) for a type it cannot hold.
HRESULT VariantClear(VARIANT* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  VARTYPE vt = pvarg->vt;
  if (vt & VT_BYREF) {
    VARTYPE base = static_cast<VARTYPE>(vt & ~VT_BYREF);
    if (!IsKnownType(base) && base != VT_VARIANT) return DISP_E_BADVARTYPE;
  } else if (!IsKnownType(vt)) {
    return DISP_E_BADVARTYPE;
  } else if (vt == VT_BSTR) {
    SysFreeString(pvarg->bstrVal);
  } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    if (pvarg->punkVal) pvarg->punkVal->Release();
  }
  pvarg->vt = VT_EMPTY;
  return S_OK;
}
