// The result-code table behind ResultName and ResultMessage: the one list of results, at the
// ground floor so that every layer (the link included) can name a result without depending on
// anything above it.
#include "kavlo/results.h"

#include <cstddef>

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

constexpr const ResultEntry* Find(int32_t result) {
  if (IsCameraStatusResult(result)) result = RESULT_CAMERA_STATUS_BASE;
  for (const ResultEntry& e : kResults)
    if (e.value == result) return &e;
  return nullptr;
}

// The sentence of each camera status, "the camera refused the command (status 5)", built at
// compile time from the table's sentence, so that ResultMessage hands out lasting text without
// allocating.
constexpr const char* kStatusSentence = Find(RESULT_CAMERA_STATUS_BASE)->message;
constexpr size_t Length(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}
constexpr char kStatusOpen[] = " (status ";
static_assert(kMaxCameraStatus <= 999, "three digits are kept for the status");
constexpr size_t kStatusTextSize = Length(kStatusSentence) + sizeof kStatusOpen - 1 + 3 + 2;

struct StatusTexts {
  char text[kMaxCameraStatus][kStatusTextSize];
};

constexpr StatusTexts MakeStatusTexts() {
  StatusTexts texts{};
  for (int status = 1; status <= kMaxCameraStatus; ++status) {
    char* out = texts.text[status - 1];
    size_t n = 0;
    for (const char* p = kStatusSentence; *p != '\0'; ++p) out[n++] = *p;
    for (const char* p = kStatusOpen; *p != '\0'; ++p) out[n++] = *p;
    char digits[3];
    int count = 0;
    for (int v = status; v > 0; v /= 10) digits[count++] = char('0' + v % 10);
    while (count > 0) out[n++] = digits[--count];
    out[n++] = ')';
    out[n] = '\0';
  }
  return texts;
}
constexpr StatusTexts kStatusTexts = MakeStatusTexts();

}  // namespace

const char* ResultName(int32_t result) {
  const ResultEntry* e = Find(result);
  return e ? e->name : "RESULT_UNKNOWN";
}

const char* ResultMessage(int32_t result) {
  if (IsCameraStatusResult(result))
    return kStatusTexts.text[RESULT_CAMERA_STATUS_BASE - result - 1];
  const ResultEntry* e = Find(result);
  return e ? e->message : "an unknown result";
}

}  // namespace kavlo
