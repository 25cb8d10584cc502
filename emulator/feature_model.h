// The emulated camera's features, their capabilities, and the captures it has taken: plain data
// a test shapes before (or between) the exchanges of commands 16 to 21, 48 and 49.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emulator/basic_model.h"

namespace kavlo::emu {

class CommandTable;

// What command 16 answers for one feature: the record from message offset 16 on.
struct CapabilityAnswer {
  struct Choice {
    std::string label;  // sent in 32 bytes, cut or zero-padded
    int32_t value = 0;
  };

  uint32_t kind = 1;  // 1 choice list, 2 range, 3 single value; any other value is sent as is
  std::string caption;
  std::vector<Choice> choices;  // kind 1
  int32_t defaultValue = 0;     // kinds 1 and 2
  int32_t minimum = 0;          // kind 2
  int32_t maximum = 0;
  TagItemData value;  // kind 3: its type and value bytes (ValueSize of the type sent)

  // Malformed answers: the record is cut to this many bytes (0: nothing after the echoed code).
  std::optional<size_t> cutTo;
  // A choice list whose entryCount lies.
  std::optional<uint32_t> entryCountOverride;

  static CapabilityAnswer ChoiceList(std::string caption, int32_t defaultValue,
                                     std::vector<Choice> choices);
  static CapabilityAnswer Range(std::string caption, int32_t minimum, int32_t maximum,
                                int32_t defaultValue);
  static CapabilityAnswer Single(std::string caption, TagItemData value);

  // The record bytes as the camera sends them after the echoed feature code (code first).
  std::vector<uint8_t> Encode(uint32_t code) const;
};

struct EmulatedFeature {
  TagItemData current;  // name, type, and the current value
  // Defaults by the default type the host names (commands 19, 20, 21).
  std::map<uint32_t, std::array<uint8_t, 32>> defaults;
  std::optional<CapabilityAnswer> capability;  // none: command 16 gets `noCapabilityStatus`
};

// One capture as the camera received it (command 48): the mode and the fields after it.
struct CaptureRecord {
  uint32_t mode = 0;
  std::vector<uint32_t> parameters;  // the 32-bit fields after the mode, in order
};

struct FeatureModel {
  // Twelve features of all three value types, with the time-lapse settings tcnt, tldy, tsiz.
  std::vector<EmulatedFeature> features = DefaultFeatures();
  // When set, the itemCount of the full list (bare command 17) sent instead of the true one.
  std::optional<uint32_t> listCountOverride;
  uint16_t unknownFeatureStatus = 5;  // a feature code the camera does not have
  uint16_t noDefaultStatus = 6;       // a default type the feature has no value for
  uint16_t noCapabilityStatus = 7;

  // Captures taken and the names of their files (PIC00001.JPG, ... in order). Each capture also
  // stores its picture, capturedFileSize bytes, as a new file in the file system model, in
  // captureFolder of captureDrive.
  std::vector<CaptureRecord> captures;
  std::vector<std::string> newFiles;
  int32_t captureDrive = 1;
  std::string captureFolder = "DCIM/";
  size_t capturedFileSize = 2000;
  uint32_t stops = 0;          // command 49 received
  uint16_t captureStatus = 0;  // status of the answer to commands 48 and 49

  // The feature named `code`, or null.
  EmulatedFeature* Find(uint32_t code);

  static std::vector<EmulatedFeature> DefaultFeatures();
};

// Commands 16 (capability), 17 (list or one value), 18 (set), 19 (get default), 20 (set
// default), 21 (restore), 48 (start capture) and 49 (stop capture).
void InstallFeatureCommands(CommandTable& table);

}  // namespace kavlo::emu
