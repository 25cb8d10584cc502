/*
 * Turns the parsed command line into a chosen planner and checks typed values before they reach
 * the camera. A subcommand's callback stores its planner and its need of a connection in the
 * CommandSet and does no work itself; calling the planner later yields the plan with the action to
 * run. Empty option values are looked for in a separate walk over the parsed app, which takes its
 * wording from a hint table shared by the whole process.
 */
#include "commands.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "parse_values.h"

namespace kavlo::cli {

CLI::App* AddPlannedCommand(CommandSet& set, const std::string& name,
                            const std::string& description, CommandPlanner planner, bool connects) {
  CLI::App* sub = set.app.add_subcommand(name, description);
  // The callback keeps a reference to `set`, so the CommandSet must outlive the parsing of the
  // app.
  sub->callback([&set, planner = std::move(planner), connects] {
    set.chosen = planner;
    set.connects = connects;
  });
  return sub;
}

CLI::App* AddCommand(CommandSet& set, const std::string& name, const std::string& description,
                     CommandAction action, bool connects) {
  // The wrapper ignores its session and returns a plan with the default status kExitOk, so such a
  // command is not refused at the planning stage.
  return AddPlannedCommand(
      set, name, description,
      [action = std::move(action)](Session&) { return CommandPlan{action}; }, connects);
}

namespace {

// Keyed by the option's address, so an entry means something only while the app that owns the
// option exists.
std::map<const CLI::Option*, std::string>& EmptyValueHints() {
  static std::map<const CLI::Option*, std::string> hints;
  return hints;
}

// The option's name as people type it: its short form when it has one ("-o").
std::string OptionName(const CLI::Option& option) {
  if (!option.get_snames().empty()) return "-" + option.get_snames().front();
  if (!option.get_lnames().empty()) return "--" + option.get_lnames().front();
  return option.get_name();
}

// Walks `app` and then the subcommands that were parsed, stopping at the first refusal. For demo
// given an empty -o without a hint, the prefix "demo " leads to "demo -o: the value is empty: give
// DIR, or leave -o out".
int CheckEmptyValuesOf(const CLI::App& app, const std::string& prefix) {
  for (const CLI::Option* option : app.get_options()) {
    // Flags take no value, and positional arguments say themselves what an empty one means.
    if (!option->nonpositional() || option->get_expected_max() == 0 || option->count() == 0)
      continue;
    const std::vector<std::string>& given = option->results();
    // One empty value among several is enough to refuse a repeatable option.
    if (std::none_of(given.begin(), given.end(), [](const std::string& v) { return v.empty(); }))
      continue;
    const auto hint = EmptyValueHints().find(option);
    const std::string name = OptionName(*option);
    return UsageError(prefix + name + ": " +
                      (hint != EmptyValueHints().end()
                           ? hint->second
                           : "the value is empty: give " +
                                 (option->get_type_name().empty() ? std::string("a value")
                                                                  : option->get_type_name()) +
                                 ", or leave " + name + " out"));
  }
  for (const CLI::App* command : app.get_subcommands())
    if (int status = CheckEmptyValuesOf(*command, prefix + command->get_name() + " ");
        status != kExitOk)
      return status;
  return kExitOk;
}

}  // namespace

CLI::Option* EmptyValueHint(CLI::Option* option, std::string hint) {
  EmptyValueHints()[option] = std::move(hint);
  return option;
}

int CheckEmptyValues(const CLI::App& app) {
  return CheckEmptyValuesOf(app, "");
}

bool ParseTypedValue(uint32_t code, const std::string& value, const std::string& type,
                     FeatureValueRecord& record, std::string& error) {
  // Zeroing first matters: a text or block shorter than its field is copied without padding, and
  // the bytes after it must be zero.
  std::memset(&record, 0, sizeof record);
  record.featureCode = code;
  if (type == "int") {
    int64_t v = 0;
    // The range joins the signed and unsigned 32-bit ranges, so either spelling of a bit pattern
    // works: 4294967295 and -1 are both stored as -1.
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
    // Shorter blocks are accepted and fill the field from its start: two bytes given leave the
    // rest zero.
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
