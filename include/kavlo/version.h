// The library's own version, for programs that show what they run with.
#pragma once

#include "kavlo/export.h"

namespace kavlo {

// The version of the library as built, "MAJOR.MINOR.PATCH" (the project's version). The text
// is static and never null.
KAVLO_API const char* LibraryVersion();

}  // namespace kavlo
