// Conversions between UTF-8 text and the platform's 16-bit strings, on every platform.
// Malformed input (bad UTF-8 sequences, unpaired surrogates) becomes U+FFFD; nothing is dropped
// silently and nothing is read past the input.
#pragma once

#include <string>
#include <string_view>

#include "kavlo/platform.h"

namespace kavlo {

// UTF-8 to UTF-16 code units.
std::u16string Utf8ToUtf16(std::string_view utf8);
// UTF-16 code units to UTF-8.
std::string Utf16ToUtf8(std::u16string_view utf16);

// A new BSTR holding `utf8`; null when memory runs out. The caller frees it with SysFreeString.
BSTR Utf8ToBstr(std::string_view utf8);
// The text of `bstr` (all SysStringLen characters, NULs included) as UTF-8; "" for null.
std::string BstrToUtf8(BSTR bstr);

}  // namespace kavlo
