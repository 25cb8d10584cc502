// Rewriting a camera's capability answer (command 16) into the host's capability record.
#pragma once

#include <cstdint>
#include <span>

#include "kavlo/platform.h"
#include "kavlo/records.h"

namespace kavlo {

// Reads the capability record of a status-0 answer (message offset 16 to the end of what
// arrived) into a new task-memory record at *record: a ChoiceListRecord (camera kind 1), a
// RangeRecord (kind 2) or a NamedValueRecord (kind 3; at least as long as its value type needs,
// a value cut short by the camera zero-padded). Returns 0; RESULT_NOT_AVAILABLE when no
// record follows the echoed feature code; RESULT_BAD_RESPONSE for another kind or none;
// RESULT_INVALID_ARG for a record too short for its kind (a single value needs a value after its
// head); RESULT_OUT_OF_MEMORY. On failure *record is untouched and nothing is left allocated.
// The caller frees the record with CoTaskMemFree. On success *recordSize, when given, is the
// record's size in bytes.
LONG CapabilityFromAnswer(std::span<const uint8_t> answer, CapabilityHead** record,
                          size_t* recordSize = nullptr);

}  // namespace kavlo
