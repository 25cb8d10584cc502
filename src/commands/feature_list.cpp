// The reader of the camera's feature list.
#include "commands/feature_list.h"

#include "commands/message_format.h"
#include "commands/pseudo_features.h"
#include "kavlo/results.h"

namespace kavlo {

LONG ReadFeatureList(std::span<const uint8_t> answer, LONG* count, LONG** codes) {
  const TagListReader list(answer);
  const uint32_t cameraCount = list.Count();
  if (cameraCount == 0) return RESULT_BAD_RESPONSE;

  // With 30 camera codes the total is 37, and the array takes 148 bytes at 4 bytes per LONG.
  const size_t total = size_t{cameraCount} + kPseudoFeatureCodes.size();
  auto* out = static_cast<LONG*>(CoTaskMemAlloc(total * sizeof(LONG)));
  if (out == nullptr) return RESULT_OUT_OF_MEMORY;
  // Item(i) is dereferenced untested, which relies on Count() covering only items that arrived;
  // looping to the camera's promised count instead could dereference an empty item.
  for (uint32_t i = 0; i < cameraCount; ++i) out[i] = static_cast<LONG>(list.Item(i)->Name());
  for (size_t i = 0; i < kPseudoFeatureCodes.size(); ++i)
    out[cameraCount + i] = static_cast<LONG>(kPseudoFeatureCodes[i]);

  *count = static_cast<LONG>(total);
  *codes = out;
  return 0;
}

}  // namespace kavlo
