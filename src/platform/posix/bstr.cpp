// Length-prefixed strings of 16-bit characters, laid out as on Windows: a 32-bit count of the
// bytes of the characters, the characters, then a NUL character. A BSTR points at the first
// character. Live strings are recorded, so a foreign pointer is never passed to free().

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "kavlo/platform.h"
#include "platform/no_throw.h"
#include "platform/posix/accounting.h"

namespace {

using kavlo::AllocKind;
namespace detail = kavlo::platform_detail;

constexpr size_t kPrefixBytes = sizeof(uint32_t);

struct StringTable {
  std::mutex mutex;
  std::unordered_set<const void*> strings;
};

StringTable& Table() {
  static StringTable table;
  return table;
}

// Allocates a string of `length` characters, copied from `source` or zeroed when it is null.
BSTR AllocateString(const OLECHAR* source, size_t length) {
  if (length > (detail::kMaxBlockBytes - kPrefixBytes - sizeof(OLECHAR)) / sizeof(OLECHAR))
    return nullptr;
  if (!detail::AdmitAllocation(AllocKind::kString)) return nullptr;
  size_t bytes = length * sizeof(OLECHAR);
  auto* base = static_cast<uint8_t*>(std::malloc(kPrefixBytes + bytes + sizeof(OLECHAR)));
  if (!base) return nullptr;
  uint32_t prefix = static_cast<uint32_t>(bytes);
  std::memcpy(base, &prefix, kPrefixBytes);
  BSTR text = reinterpret_cast<BSTR>(base + kPrefixBytes);
  if (source)
    std::memcpy(text, source, bytes);
  else
    std::memset(text, 0, bytes);
  text[length] = u'\0';
  const bool recorded = kavlo::CatchAsValue(false, [&] {
    StringTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.strings.insert(text);
    return true;
  });
  if (!recorded) {
    std::free(base);
    return nullptr;
  }
  detail::NoteAllocated(AllocKind::kString);
  return text;
}

}  // namespace

// A new string holding the NUL-terminated text psz; null for a null psz or when memory runs out.
// The caller frees it with SysFreeString.
BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  size_t length = 0;
  while (psz[length] != u'\0') ++length;
  return AllocateString(psz, length);
}

// A new string of ui characters copied from strIn (which may hold NULs), or of ui zero characters
// when strIn is null; null when memory runs out. The caller frees it with SysFreeString.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  return AllocateString(strIn, ui);
}

// The number of characters of the string (from its length prefix); 0 for null.
UINT SysStringLen(BSTR bstr) {
  if (!bstr) return 0;
  uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<const uint8_t*>(bstr) - kPrefixBytes, kPrefixBytes);
  return prefix / sizeof(OLECHAR);
}

// Frees a string from SysAllocString(Len). Null is ignored; a pointer that is not a live string is
// refused (and counted as a bad free) without being touched.
void SysFreeString(BSTR bstrString) {
  if (!bstrString) return;
  const bool known = kavlo::CatchAsValue(false, [&] {
    StringTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.strings.erase(bstrString) == 1;
  });
  if (!known) {
    detail::NoteBadFree();
    return;
  }
  std::free(reinterpret_cast<uint8_t*>(bstrString) - kPrefixBytes);
  detail::NoteFreed(AllocKind::kString);
}
