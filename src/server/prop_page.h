// CKavloPropPage, the control's property page: dialog 200 with caption string 200. It only
// shows its placeholder text; applying it changes no property.
#pragma once

#include "kavlo/platform.h"

namespace kavlo {

// The class factory's creation routine: a new page handed out as `iid` (IPropertyPage or
// IUnknown). E_OUTOFMEMORY or E_NOINTERFACE (with *out null) on failure.
HRESULT CreatePropPageInstance(REFIID iid, void** out);

}  // namespace kavlo
