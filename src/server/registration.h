// The registry keys of the module's two classes.
#pragma once

#include "kavlo/platform.h"
#include "kavlo/registry.h"

namespace kavlo {

// Register: writes the control's CLSID and ProgID keys, then records its membership of the
// camera component category through the component-categories manager. Unregister: removes the
// CLSID and ProgID keys but keeps the category membership. S_OK, or SELFREG_E_CLASS when a key
// cannot be written or removed, or the manager cannot be created or fails.
HRESULT UpdateControlRegistry(Registry& registry, bool registerClass);

// The property page's CLSID keys (type name and in-process server); S_OK or SELFREG_E_CLASS.
HRESULT UpdatePropPageRegistry(Registry& registry, bool registerClass);

// "CLSID\{...}" for a class.
std::string ClsidKey(const CLSID& clsid);

}  // namespace kavlo
