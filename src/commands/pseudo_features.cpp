// The pseudo-features: values, defaults and settings of baud, cmpt and cmpc, and the capability
// records the control builds for all seven.
#include "commands/pseudo_features.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "commands/task_buffer.h"
#include "kavlo/kavlo_ctrl.h"
#include "kavlo/results.h"

namespace kavlo {

namespace {

// Answers feature requests from the control's own settings and from fixed tables. Each public
// function switches on the feature code, and a code without a case there gets
// RESULT_NOT_AVAILABLE. Reads and writes go through the caller's ControlSettings, so nothing is
// kept here between calls. Capability requests build a fresh zeroed task-memory record through
// NewChoiceList or NewRange and hand its ownership to the caller.
constexpr uint32_t kBaud = FourCC("baud");
constexpr uint32_t kConfiguredPort = FourCC("cmpt");
constexpr uint32_t kActualPort = FourCC("cmpc");
constexpr uint32_t kErase = FourCC("eras");
constexpr uint32_t kStatusDelay = FourCC("evts");
constexpr uint32_t kGetDataTypes = FourCC("pget");
constexpr uint32_t kSetDataTypes = FourCC("pset");

// The rates SetPseudoFeature accepts. The "Baud rates" list in NewPseudoCapability repeats them by
// hand, so both must change together or the host is offered a rate that is then refused.
constexpr int32_t kLinkRates[] = {115200, 57600, 38400, 19200, 14400, 9600};
// Has to match the last COM entry in both port lists of NewPseudoCapability.
constexpr uint32_t kHighestPort = 6;

struct Choice {
  std::string_view label;
  int32_t value;
};

// The parameter type admits just four characters plus the terminating zero, so a literal such as
// "abc" fails to compile. The cast lets a four-character code serve as a choice value, which is
// signed.
constexpr int32_t Code(const char (&s)[5]) {
  return static_cast<int32_t>(FourCC(s));
}

// Copies `text` into a 32-byte field as at most 31 characters and a terminating zero.
void StoreCaption(char (&field)[32], std::string_view text) {
  // Clearing all 32 bytes first supplies the terminator and leaves no stale task memory behind a
  // short caption.
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}

// Builds one block holding the list header followed by its entries, sized from the number of
// choices. Returns null when memory runs out.
CapabilityHead* NewChoiceList(uint32_t code, std::string_view caption, int32_t defaultValue,
                              std::initializer_list<Choice> choices) {
  const auto count = static_cast<uint32_t>(choices.size());
  const size_t size = ChoiceListSize(count);
  TaskBuffer block(static_cast<uint8_t*>(CoTaskMemAlloc(size)));
  if (!block) return nullptr;
  // CoTaskMemAlloc does not clear memory, and the host receives the whole block, including any
  // field not assigned below.
  std::memset(block.get(), 0, size);
  auto* list = reinterpret_cast<ChoiceListRecord*>(block.get());
  list->head.featureCode = code;
  list->head.kind = CAP_CHOICE_LIST;
  StoreCaption(list->head.caption, caption);
  list->entryCount = count;
  list->defaultValue = defaultValue;
  ChoiceEntry* entry = ChoiceEntries(list);
  // Stays inside the block because the size was computed from this same count.
  for (const Choice& choice : choices) {
    StoreCaption(entry->label, choice.label);
    entry->value = choice.value;
    ++entry;
  }
  // release() stops the holder from freeing the block on return. The caller later frees it through
  // this head pointer, so head must stay the first member of the record.
  return &reinterpret_cast<ChoiceListRecord*>(block.release())->head;
}

CapabilityHead* NewRange(uint32_t code, std::string_view caption, int32_t minimum, int32_t maximum,
                         int32_t defaultValue) {
  TaskBuffer block(static_cast<uint8_t*>(CoTaskMemAlloc(sizeof(RangeRecord))));
  if (!block) return nullptr;
  std::memset(block.get(), 0, sizeof(RangeRecord));
  auto* range = reinterpret_cast<RangeRecord*>(block.get());
  range->head.featureCode = code;
  range->head.kind = CAP_RANGE;
  StoreCaption(range->head.caption, caption);
  range->minimum = minimum;
  range->maximum = maximum;
  range->defaultValue = defaultValue;
  return &reinterpret_cast<RangeRecord*>(block.release())->head;
}

}  // namespace

// A code added to kPseudoFeatureCodes passes here at once, but still needs a case in
// NewPseudoCapability to have a record.
bool IsPseudoFeature(uint32_t code) {
  return std::find(kPseudoFeatureCodes.begin(), kPseudoFeatureCodes.end(), code) !=
         kPseudoFeatureCodes.end();
}

LONG PseudoFeatureValue(uint32_t code, const ControlSettings& settings, int32_t* value) {
  switch (code) {
    case kBaud:
      *value = settings.linkSpeed;
      return 0;
    case kConfiguredPort:
      *value = settings.configuredPort;
      return 0;
    case kActualPort:
      *value = settings.actualPort;
      return 0;
    // *value is left as it was.
    default:
      return RESULT_NOT_AVAILABLE;
  }
}

LONG PseudoFeatureDefault(uint32_t code, int32_t* value) {
  switch (code) {
    case kBaud:
      *value = kDefaultLinkSpeed;
      return 0;
    case kConfiguredPort:
      *value = 0;
      return 0;
    // cmpc lands here too: it can be read but has no default to report.
    default:
      return RESULT_NOT_AVAILABLE;
  }
}

LONG SetPseudoFeature(uint32_t code, int32_t value, ControlSettings& settings) {
  switch (code) {
    case kBaud:
      // Exact match: 56000 is refused although it lies between two listed rates.
      if (std::find(std::begin(kLinkRates), std::end(kLinkRates), value) == std::end(kLinkRates))
        return RESULT_INVALID_ARG;
      // linkSpeed is a reference, so this writes through to the variable the caller bound, not to
      // a copy.
      settings.linkSpeed = value;
      return 0;
    case kConfiguredPort:
      // The cast folds both bounds into one test: -1 becomes 4294967295 and fails, while 0 to 6
      // pass.
      if (static_cast<uint32_t>(value) > kHighestPort) return RESULT_INVALID_ARG;
      settings.configuredPort = value;
      return 0;
    default:
      return RESULT_NOT_AVAILABLE;
  }
}

// Stores the defaults without the checks in SetPseudoFeature, so they must stay values it would
// accept, and equal to those PseudoFeatureDefault reports.
LONG RestorePseudoFeature(uint32_t code, ControlSettings& settings) {
  switch (code) {
    case kBaud:
      settings.linkSpeed = kDefaultLinkSpeed;
      return 0;
    case kConfiguredPort:
      settings.configuredPort = 0;
      return 0;
    default:
      return RESULT_NOT_AVAILABLE;
  }
}

// No clearing is needed, as the three 4-byte copies fill the 12-byte block.
FeatureValueRecord* NewIntegerValueRecord(uint32_t code, int32_t value) {
  const size_t size = FeatureValueSize(TAG_INTEGER);
  void* block = CoTaskMemAlloc(size);
  if (!block) return nullptr;
  auto* bytes = static_cast<uint8_t*>(block);
  // memcpy needs an object to copy from, with the field's width of four bytes.
  const uint32_t type = TAG_INTEGER;
  std::memcpy(bytes + offsetof(FeatureValueRecord, featureCode), &code, sizeof code);
  std::memcpy(bytes + offsetof(FeatureValueRecord, valueType), &type, sizeof type);
  std::memcpy(bytes + offsetof(FeatureValueRecord, value), &value, sizeof value);
  return static_cast<FeatureValueRecord*>(block);
}

LONG NewPseudoCapability(uint32_t code, CapabilityHead** record) {
  CapabilityHead* built = nullptr;
  switch (code) {
    case kConfiguredPort:
      built = NewChoiceList(code, "Ports", 0,
                            {{"auto", 0},
                             {"COM1", 1},
                             {"COM2", 2},
                             {"COM3", 3},
                             {"COM4", 4},
                             {"COM5", 5},
                             {"COM6", 6}});
      break;
    case kActualPort:
      built = NewChoiceList(code, "Actual port", 0,
                            {{"Unknown", 0},
                             {"COM1", 1},
                             {"COM2", 2},
                             {"COM3", 3},
                             {"COM4", 4},
                             {"COM5", 5},
                             {"COM6", 6}});
      break;
    case kBaud:
      built = NewChoiceList(code, "Baud rates", kDefaultLinkSpeed,
                            {{"115200", 115200},
                             {"57600", 57600},
                             {"38400", 38400},
                             {"19200", 19200},
                             {"14400", 14400},
                             {"9600", 9600}});
      break;
    case kErase:
      built = NewChoiceList(code, "EraseFile types", Code("iers"),
                            {{"Can erase single file", Code("iers")}});
      break;
    case kGetDataTypes:
      built = NewChoiceList(code, "GetData types", Code("file"),
                            {{"file", Code("file")},
                             {"backstore", Code("bkst")},
                             {"thumbnail (RGB)", Code("thum")},
                             {"screennail (backstore)", Code("snal")},
                             {"audio", Code("audo")},
                             {"raw thumbnail", Code("rthm")},
                             {"raw screennail", Code("rscn")}});
      break;
    case kSetDataTypes:
      built = NewChoiceList(code, "SetData types", Code("file"),
                            {{"file", Code("file")}, {"backstore", Code("bkst")}});
      break;
    case kStatusDelay:
      built = NewRange(code, "GetStatus delay", 200, 3000, 500);
      break;
    default:
      // Returns directly, so an unknown code is not mistaken for the allocation failure tested
      // below.
      return RESULT_NOT_AVAILABLE;
  }
  if (!built) return RESULT_OUT_OF_MEMORY;
  *record = built;
  return 0;
}

}  // namespace kavlo
