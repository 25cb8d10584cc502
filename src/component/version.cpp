#include "kavlo/version.h"

// The build passes the project's version; a build that does not still gives a usable text.
#ifndef KAVLO_LIBRARY_VERSION
#define KAVLO_LIBRARY_VERSION "unknown"
#endif

namespace kavlo {

const char* LibraryVersion() {
  return KAVLO_LIBRARY_VERSION;
}

}  // namespace kavlo
