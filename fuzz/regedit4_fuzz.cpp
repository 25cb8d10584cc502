// Fuzz target for the REGEDIT4 reader and the rewrite that keeps a file's lines.
//
// The input is taken as a registry file. It is copied into a heap buffer of exactly its size,
// so AddressSanitizer reports any read past the end. A file read and written back unchanged
// must give the same bytes; after a change the text written must read back as the registry
// meant. Either failing aborts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "kavlo/registry.h"
#include "server/regedit4_document.h"

namespace {

using kavlo::MemoryRegistry;
using kavlo::Regedit4Document;

bool SameContent(const MemoryRegistry& a, const MemoryRegistry& b) {
  const auto x = a.Snapshot(), y = b.Snapshot();
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (kavlo::FoldedKey(x[i].path) != kavlo::FoldedKey(y[i].path)) return false;
    if (x[i].values.size() != y[i].values.size()) return false;
    for (size_t j = 0; j < x[i].values.size(); ++j)
      if (kavlo::FoldedName(x[i].values[j].first) != kavlo::FoldedName(y[i].values[j].first) ||
          !(x[i].values[j].second == y[i].values[j].second))
        return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> copy(new char[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  const std::string_view text(copy.get(), size);

  MemoryRegistry strict;
  kavlo::ReadRegedit4(text, &strict);

  Regedit4Document document;
  if (!document.Parse(text, Regedit4Document::Mode::kKeepUnknown, nullptr)) return 0;
  MemoryRegistry loaded;
  if (!document.ApplyTo(&loaded, nullptr)) return 0;
  if (document.Render(loaded, loaded, {}) != text) std::abort();

  // A change picked from the input: remove the first key or give it a value, add a key.
  MemoryRegistry changed = loaded;
  kavlo::Regedit4Removals removed;
  const auto keys = loaded.Snapshot();
  const uint8_t pick = size ? data[size - 1] : 0;
  if (!keys.empty()) {
    const std::string& key = keys[pick % keys.size()].path;
    if (pick & 1) {
      removed.Tree(key);
      changed.DeleteKeyTree(key);
    } else {
      changed.SetString(key, pick & 2 ? "" : "n", "v");
    }
  }
  if (pick & 4) changed.SetDword("New\\Key", "", pick);
  const std::string rewritten = document.Render(loaded, changed, removed);
  Regedit4Document again;
  MemoryRegistry back;
  if (!again.Parse(rewritten, Regedit4Document::Mode::kKeepUnknown, nullptr) ||
      !again.ApplyTo(&back, nullptr) || !SameContent(back, changed))
    std::abort();
  return 0;
}
