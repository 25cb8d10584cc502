/*
 * Stores one fixed version number and, on loading, only checks that the stored number is not above
 * it. The number read is then dropped, so a load changes nothing in the control. The stream pair
 * moves raw bytes and the bag pair a VARIANT, but both loads end in IsLoadableVersion.
 */
#include "server/control_persistence.h"

#include <cstdint>

namespace kavlo {
namespace {

constexpr OLECHAR kVersionName[] = {'_', 'V', 'e', 'r', 's', 'i', 'o', 'n', 0};

// The number in decimal text of at most ten digits, as a bag that stores text gives it back.
bool ParseDecimal(const OLECHAR* text, UINT length, DWORD* out) {
  if (!text || length == 0 || length > 10) return false;
  uint64_t n = 0;
  for (UINT i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    n = n * 10 + unsigned(text[i] - '0');
  }
  // Ten digits give at most 9999999999, which 64 bits hold, so one check after the loop is enough:
  // 4294967295 passes, 4294967296 does not.
  if (n > 0xFFFFFFFFu) return false;
  *out = DWORD(n);
  return true;
}

}  // namespace

bool IsLoadableVersion(DWORD version) {
  return version <= kPersistedVersion;
}

HRESULT SaveVersion(IStream* stream) {
  if (!stream) return E_POINTER;
  // Shifts fix the byte order whatever the machine's own: 0x00010000 is written as 00 00 01 00.
  const BYTE bytes[4] = {BYTE(kPersistedVersion), BYTE(kPersistedVersion >> 8),
                         BYTE(kPersistedVersion >> 16), BYTE(kPersistedVersion >> 24)};
  ULONG written = 0;
  HRESULT hr = stream->Write(bytes, sizeof bytes, &written);
  if (FAILED(hr)) return hr;
  return written == sizeof bytes ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT LoadVersion(IStream* stream) {
  if (!stream) return E_POINTER;
  BYTE bytes[4] = {};
  ULONG read = 0;
  HRESULT hr = stream->Read(bytes, sizeof bytes, &read);
  if (FAILED(hr)) return hr;
  if (read != sizeof bytes) return STG_E_READFAULT;
  DWORD version =
      DWORD(bytes[0]) | DWORD(bytes[1]) << 8 | DWORD(bytes[2]) << 16 | DWORD(bytes[3]) << 24;
  return IsLoadableVersion(version) ? S_OK : E_FAIL;
}

HRESULT SaveVersion(IPropertyBag* bag) {
  if (!bag) return E_POINTER;
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = LONG(kPersistedVersion);
  return bag->Write(kVersionName, &value);
}

HRESULT LoadVersion(IPropertyBag* bag, IErrorLog* log) {
  if (!bag) return E_POINTER;
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;  // the type we would like it in
  if (FAILED(bag->Read(kVersionName, &value, log))) return S_OK;
  DWORD version = 0;
  bool known = true;
  switch (value.vt) {
    case VT_I4:
      // A negative number turns into a large unsigned one, so -1 becomes 0xFFFFFFFF and is refused
      // as newer.
      version = DWORD(value.lVal);
      break;
    case VT_INT:
      version = DWORD(value.intVal);
      break;
    case VT_BSTR:
      known = ParseDecimal(value.bstrVal, SysStringLen(value.bstrVal), &version);
      break;
    default:
      known = false;
      break;
  }
  // Frees a string the bag returned, so the text has to be parsed before this point.
  VariantClear(&value);
  return known && IsLoadableVersion(version) ? S_OK : E_FAIL;
}

}  // namespace kavlo
