// The control as a COM object: IDispatch for _DKavlo, class information, property pages,
// persistence, its connection point, the site and control interfaces, IKavloControl.
#pragma once

#include <span>

#include "kavlo/platform.h"

namespace kavlo {

// The class factory's creation routine: a new control with the real serial ports and clock,
// handed out as `iid`. E_OUTOFMEMORY or E_NOINTERFACE (with *out null) on failure; may throw
// std::bad_alloc when the control's constructor runs out of memory.
HRESULT CreateControlInstance(REFIID iid, void** out);

// The property pages the control reports: exactly CKavloPropPage.
std::span<const CLSID> ControlPropertyPages();

}  // namespace kavlo
