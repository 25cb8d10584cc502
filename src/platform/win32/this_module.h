// The module (DLL or program) that this code was linked into, on Windows.
#pragma once

#include <string>

#include "kavlo/platform.h"

namespace kavlo {

// The handle of the module holding this code (Kavlo.ocx when built as the control); null only
// if the system cannot say. Not reference-counted: do not free it.
HMODULE ThisModule();

// The full path of that module as UTF-8, or "" when it cannot be found.
std::string ThisModulePath();

// UTF-8 to the system's wide strings, and back (malformed input becomes U+FFFD).
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

}  // namespace kavlo
