// COM interfaces of controls, property pages and component categories that the server uses.
// On Windows the system headers declare them; elsewhere our own declarations, with the Win32
// method order and layout, stand in for them.
#pragma once

#include "kavlo/platform.h"

#if defined(_WIN32)
#include <comcat.h>
#include <ocidl.h>
#include <olectl.h>
#else
#include "platform/posix/ole_interfaces.h"
#endif
