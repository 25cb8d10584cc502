// The result-code table behind ResultName and ResultMessage: the one list of results, at the
// ground floor so that every layer (the link included) can name a result without depending on
// anything above it.
#include "kavlo/results.h"

namespace kavlo {

namespace {

struct ResultEntry {
  int32_t value;
  const char* name;
  const char* message;
};

#define KAVLO_RESULT_ENTRY(name, value, text) {value, #name, text},
constexpr ResultEntry kResults[] = {KAVLO_RESULT_CODES(KAVLO_RESULT_ENTRY)
                                        KAVLO_LINK_RESULT_CODES(KAVLO_RESULT_ENTRY)};
#undef KAVLO_RESULT_ENTRY

const ResultEntry* Find(int32_t result) {
  if (IsCameraStatusResult(result)) result = RESULT_CAMERA_STATUS_BASE;
  for (const ResultEntry& e : kResults)
    if (e.value == result) return &e;
  return nullptr;
}

}  // namespace

const char* ResultName(int32_t result) {
  const ResultEntry* e = Find(result);
  return e ? e->name : "RESULT_UNKNOWN";
}

const char* ResultMessage(int32_t result) {
  const ResultEntry* e = Find(result);
  return e ? e->message : "an unknown result";
}

}  // namespace kavlo
