// The reader of the camera's feature list (the answer to the bare command 17): the camera's
// feature codes in the order of its list, followed by the seven pseudo-features.
#pragma once

#include <cstdint>
#include <span>

#include "kavlo/platform.h"

namespace kavlo {

// Reads the TagList of `answer` (only the tagNames; a count that promises more items than
// arrived is cut to the items received) into a new task-memory array of n + 7 codes at *codes,
// the n camera codes then kPseudoFeatureCodes, and stores n + 7 at *count. The caller frees the
// array with CoTaskMemFree. RESULT_BAD_RESPONSE for a list without items, RESULT_OUT_OF_MEMORY;
// on failure *count and *codes are untouched.
LONG ReadFeatureList(std::span<const uint8_t> answer, LONG* count, LONG** codes);

}  // namespace kavlo
