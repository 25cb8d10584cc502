// A small component-categories manager for platforms without the system's: it records class
// memberships and category descriptions in the module's registry.
#pragma once

#include "kavlo/platform.h"

namespace kavlo {

// The factory of our manager (CLSID_StdComponentCategoriesMgr, interface ICatRegister). It lives
// as long as the module; registering it in the class table makes the manager available.
IClassFactory* CategoryManagerFactory();

}  // namespace kavlo
