/*
 * Answers QueryInterface by searching the table in order, so the first entry with a matching IID
 * wins.
 */
#include "server/com_object.h"

namespace kavlo {

HRESULT QueryInterfaceFromTable(REFIID iid, void** out,
                                std::initializer_list<InterfaceEntry> table) {
  if (!out) return E_POINTER;
  for (const InterfaceEntry& entry : table) {
    if (*entry.iid == iid) {
      entry.pointer->AddRef();
      *out = entry.pointer;
      return S_OK;
    }
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

}  // namespace kavlo
