// The seven pseudo-features the control answers itself, without the camera and without opening
// the link: its settings baud (bit rate of the next link opening), cmpt (COM port to use, 0 =
// search) and cmpc (COM port of the open link), and the capability-only entries eras, evts, pget
// and pset.
#pragma once

#include <array>
#include <cstdint>

#include "kavlo/platform.h"
#include "kavlo/records.h"

namespace kavlo {

// The pseudo-feature codes in the order GetFeatureList appends them.
constexpr std::array<uint32_t, 7> kPseudoFeatureCodes = {
    FourCC("eras"), FourCC("evts"), FourCC("pget"), FourCC("pset"),
    FourCC("baud"), FourCC("cmpt"), FourCC("cmpc")};

// True for the seven codes above.
bool IsPseudoFeature(uint32_t code);

// The control's settings behind baud, cmpt and cmpc.
struct ControlSettings {
  LONG& linkSpeed;
  LONG& configuredPort;
  LONG actualPort;
};

// The current value of a pseudo-feature: 0 with *value set for baud, cmpt and cmpc;
// RESULT_NOT_AVAILABLE for the others.
LONG PseudoFeatureValue(uint32_t code, const ControlSettings& settings, int32_t* value);
// The default of a pseudo-feature: 115200 for baud, 0 for cmpt; RESULT_NOT_AVAILABLE otherwise.
LONG PseudoFeatureDefault(uint32_t code, int32_t* value);
// Stores `value` in a pseudo-feature's setting: baud takes one of the six listed rates, cmpt a
// port 0 to 6 (RESULT_INVALID_ARG otherwise, setting unchanged); the others give
// RESULT_NOT_AVAILABLE. The open link is not touched.
LONG SetPseudoFeature(uint32_t code, int32_t value, ControlSettings& settings);
// Puts baud back to 115200 or cmpt back to 0 and returns 0; RESULT_NOT_AVAILABLE otherwise.
LONG RestorePseudoFeature(uint32_t code, ControlSettings& settings);

// A new 12-byte FeatureValueRecord of valueType TAG_INTEGER in task memory, or null when memory
// runs out. The caller frees it with CoTaskMemFree.
FeatureValueRecord* NewIntegerValueRecord(uint32_t code, int32_t value);

// The capability record of a pseudo-feature (a ChoiceListRecord, or a RangeRecord for evts) in a
// new task-memory block at *record: 0, or RESULT_OUT_OF_MEMORY with *record untouched. The
// caller frees the block with CoTaskMemFree.
LONG NewPseudoCapability(uint32_t code, CapabilityHead** record);

}  // namespace kavlo
