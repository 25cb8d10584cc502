// What the module does differently on each platform (posix_*.cpp, win32_*.cpp).
#pragma once

#include <string>

#include "kavlo/platform.h"
#include "kavlo/registry.h"

namespace kavlo {

// The full path of the file the module was loaded from ("" when it cannot be found).
std::string ModuleFilePath();

// The registry registration goes to when the host has set none.
Registry& DefaultModuleRegistry();

// Registers the module's type library (keys under TypeLib and Interface); S_OK or
// SELFREG_E_TYPELIB.
HRESULT RegisterModuleTypeLibrary(Registry& registry, const std::string& modulePath);
// Removes what RegisterModuleTypeLibrary wrote; S_OK (also when nothing was registered) or
// SELFREG_E_TYPELIB.
HRESULT UnregisterModuleTypeLibrary(Registry& registry);

// Called once when the module is first used and once when it goes away: on platforms without
// the system's component-categories manager, provides ours through the class table.
void AttachPlatformServices();
void DetachPlatformServices();

}  // namespace kavlo
