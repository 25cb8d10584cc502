// The module's live objects and server locks. The module may be unloaded only when neither an
// object nor a lock is alive (and no class factory is held outside the module).
#pragma once

#include "kavlo/platform.h"

namespace kavlo {

// Counting of objects handed out by the module; every ComObject counts itself.
void ModuleObjectCreated();
void ModuleObjectDestroyed();
// IClassFactory::LockServer(TRUE / FALSE).
void ModuleLock();
void ModuleUnlock();

// How many objects and locks are alive now.
LONG ModuleObjectCount();
LONG ModuleLockCount();

}  // namespace kavlo
