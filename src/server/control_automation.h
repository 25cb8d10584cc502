// The control's IDispatch and type information as each platform provides them: on Windows the
// system's automation over the type library in the module's resources
// (win32_control_automation.cpp); elsewhere our dispatch layer and type information built from
// the dispatch table (posix_control_automation.cpp, posix_type_info.cpp).
#pragma once

#include <memory>

#include "kavlo/kavlo_ctrl.h"
#include "platform/ole_interfaces.h"

namespace kavlo {

// IDispatch for one control, which must outlive it.
class ControlAutomation {
 public:
  virtual ~ControlAutomation() = default;
  // The type information of _DKavlo; borrowed, lives as long as this object.
  virtual ITypeInfo* DispatchTypeInfo() = 0;
  // IDispatch::GetIDsOfNames and IDispatch::Invoke with their usual results.
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) = 0;
};

// Automation for `control`. Null, with the reason in *hr, when the type information cannot be
// loaded or memory runs out. The caller owns the result.
std::unique_ptr<ControlAutomation> MakeControlAutomation(CKavloCtrl& control, HRESULT* hr);

// The type information of coclass Kavlo, _DKavlo or _DKavloEvents (by GUID), with one
// reference the caller releases. TYPE_E_ELEMENTNOTFOUND for another GUID, E_POINTER for a null
// `out`, or why the type library could not be loaded.
HRESULT LoadControlTypeInfo(REFGUID guid, ITypeInfo** out);

}  // namespace kavlo
