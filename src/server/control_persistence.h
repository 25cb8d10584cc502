// What the control persists: its version number and nothing else, as four little-endian bytes
// in a stream or as the integer property "_Version" in a property bag.
#pragma once

#include "platform/ole_interfaces.h"

namespace kavlo {

// Version 1.0: the major number in the high word, the minor number in the low word.
inline constexpr DWORD kPersistedVersion = 0x00010000;

// True for state written by version 1.0 or any older version; newer state is refused because
// this control cannot know what it holds.
bool IsLoadableVersion(DWORD version);

// Writes the version to `stream`. The stream's failure, or STG_E_MEDIUMFULL for a short write.
HRESULT SaveVersion(IStream* stream);
// Reads the version from `stream`. S_OK for a loadable version; E_FAIL for a newer one;
// STG_E_READFAULT when fewer than four bytes arrive; the stream's own failure otherwise.
HRESULT LoadVersion(IStream* stream);

// Writes "_Version" to `bag`; the bag's result.
HRESULT SaveVersion(IPropertyBag* bag);
// Reads "_Version" from `bag` (an integer, or decimal text from a bag that stores text). A
// bag without it holds nothing this control needs: S_OK. E_FAIL for a newer version or for a
// value that is not a version.
HRESULT LoadVersion(IPropertyBag* bag, IErrorLog* log);

}  // namespace kavlo
