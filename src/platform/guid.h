// GUIDs as text, in the registry form "{8F7B7696-FEA0-11D0-B136-0060976B8BBB}".
#pragma once

#include <string>
#include <string_view>

#include "kavlo/platform.h"

namespace kavlo {

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits in either case; the braces may be
// left out together). True with *out set; false, *out untouched, for any other text.
bool ParseGuid(std::string_view text, GUID* out);

// The registry form with upper-case hex digits and braces, 38 characters.
std::string FormatGuid(const GUID& guid);

// A strict weak order on GUIDs, for ordered containers.
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const;
};

}  // namespace kavlo
