#include "commands.h"

#include <cstring>
#include <vector>

#include "parse_values.h"

namespace kavlo::cli {

CLI::App* AddPlannedCommand(CommandSet& set, const std::string& name,
                            const std::string& description, CommandPlanner planner, bool connects) {
  CLI::App* sub = set.app.add_subcommand(name, description);
  sub->callback([&set, planner = std::move(planner), connects] {
    set.chosen = planner;
    set.connects = connects;
  });
  return sub;
}

CLI::App* AddCommand(CommandSet& set, const std::string& name, const std::string& description,
                     CommandAction action, bool connects) {
  return AddPlannedCommand(
      set, name, description,
      [action = std::move(action)](Session&) { return CommandPlan{action}; }, connects);
}

bool ParseTypedValue(uint32_t code, const std::string& value, const std::string& type,
                     FeatureValueRecord& record, std::string& error) {
  std::memset(&record, 0, sizeof record);
  record.featureCode = code;
  if (type == "int") {
    int64_t v = 0;
    if (!ParseInteger(value, INT32_MIN, UINT32_MAX, v, error)) {
      error += " (give --type text or --type block for other values)";
      return false;
    }
    record.valueType = TAG_INTEGER;
    record.value.integer = int32_t(uint32_t(v));
  } else if (type == "text") {
    if (value.size() > 31) {
      error = "a text value holds at most 31 characters";
      return false;
    }
    record.valueType = TAG_TEXT;
    std::memcpy(record.value.text, value.data(), value.size());
  } else if (type == "block") {
    std::vector<uint8_t> bytes;
    if (!ParseHex(value, bytes, error)) return false;
    if (bytes.size() > 16) {
      error = "a block value holds at most 16 bytes";
      return false;
    }
    record.valueType = TAG_BLOCK16;
    std::memcpy(record.value.block16, bytes.data(), bytes.size());
  } else {
    error = "--type must be int, text or block";
    return false;
  }
  return true;
}

}  // namespace kavlo::cli
