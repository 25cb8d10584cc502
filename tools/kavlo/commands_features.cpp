// features, feature, feature-set, feature-default, feature-set-default, feature-restore, caps,
// capture, capture-stop: the camera's features, their capabilities, and captures.
#include <cstring>
#include <memory>
#include <vector>

#include "commands.h"
#include "human_text.h"
#include "json_records.h"
#include "parse_values.h"

namespace kavlo::cli {

using nlohmann::json;

namespace {

// Shared shape for the feature commands, each of which makes its own instance. A command that has
// no option for a field leaves it at its default.
struct FeatureOptions {
  std::string code;
  std::string value;
  std::string type = "int";
  std::string defaultType = "1";  // passed as bDefaultType; the camera keeps its defaults under 1
};

// An empty timeLapse stands for PARAMS not given; the planner relies on this to tell whether
// parameters were typed.
struct CaptureOptions {
  std::string mode = "still";
  std::string timeLapse;
};

// Accepts any signed 32-bit number, not just 1. `value` is written only when the text parses.
bool ParseDefaultType(const std::string& text, LONG& value, std::string& error) {
  int64_t v = 0;
  if (!ParseInteger(text, INT32_MIN, INT32_MAX, v, error)) return false;
  value = LONG(v);
  return true;
}

// Reads the feature from the camera and prints it. feature-set and feature-restore end here too,
// so what they show is the value the camera reports after the change, not the one that was sent.
// `what` names the step in a failure message.
int PrintFeature(Session& s, uint32_t code, const std::string& what) {
  FeatureValueRecord* record = nullptr;
  if (LONG r = s.Ctrl().GetFeature(LONG(code), &record); r != 0)
    return s.Failed(r, what, Topic::kFeature);
  // Takes ownership once the call has succeeded, so the record is freed on return, after its
  // contents have been copied into the JSON value.
  TaskPtr<FeatureValueRecord> owned(record);
  const json value = FeatureValueJson(*record);
  return s.Done(value, ValueLine(value));
}

}  // namespace

void RegisterFeatureCommands(CommandSet& set) {
  AddCommand(set, "features", "list the camera's settings, such as flash (GetFeatureList)",
             [](Session& s) {
               LONG count = 0;
               LONG* list = nullptr;
               if (LONG r = s.Ctrl().GetFeatureList(&count, &list); r != 0)
                 return s.Failed(r, "listing the features", Topic::kFeature);
               // Owned before the JSON is built, so the list is freed however the lambda is left.
               TaskPtr<LONG> owned(list);
               json features = json::array();
               // A null list gives an empty array whatever the count says; the count itself is
               // printed as the control returned it.
               for (LONG i = 0; list && i < count; ++i)
                 features.push_back(FourCCJson(uint32_t(list[i])));
               // The line for people is made from the JSON array: string entries are joined as
               // they are, and an entry of another JSON type is written in its JSON form.
               std::string text;
               for (const json& f : features)
                 text +=
                     (text.empty() ? "" : ", ") + (f.is_string() ? f.get<std::string>() : f.dump());
               return s.Done({{"count", count}, {"features", features}},
                             std::to_string(count) + " settings: " + text +
                                 "\n(kavlo caps CODE shows what a setting can take)");
             });

  auto get = Options<FeatureOptions>();
  AddPlannedCommand(set, "feature", "show a setting's value (GetFeature)",
                    [get](Session&) {
                      uint32_t code = 0;
                      std::string error;
                      if (!ParseCode(get->code, code, error))
                        return Refused(UsageError("feature CODE: " + error));
                      // The action holds copies of the parsed code and of the name as typed, so
                      // the call uses the number while messages repeat the user's spelling.
                      return CommandPlan{[code, name = get->code](Session& s) {
                        return PrintFeature(s, code, "reading feature " + name);
                      }};
                    })
      ->add_option("CODE", get->code, "the setting's four-character code, as in flsh")
      ->required();

  auto setValue = Options<FeatureOptions>();
  CLI::App* featureSet =
      AddPlannedCommand(set, "feature-set", "change a setting (SetFeature)", [setValue](Session&) {
        uint32_t code = 0;
        // Left uninitialised here because ParseTypedValue clears the whole record before filling
        // it.
        FeatureValueRecord record;
        std::string error;
        if (!ParseCode(setValue->code, code, error))
          return Refused(UsageError("feature-set CODE: " + error));
        if (!ParseTypedValue(code, setValue->value, setValue->type, record, error))
          return Refused(UsageError("feature-set: " + error));
        // mutable because SetFeature takes a pointer to a non-const record, and a captured copy
        // would otherwise be const.
        return CommandPlan{[code, record, name = setValue->code](Session& s) mutable {
          if (LONG r = s.Ctrl().SetFeature(&record); r != 0)
            return s.Failed(r, "setting feature " + name, Topic::kFeature);
          // A failure here means the setting call succeeded but reading it back did not, which is
          // why the message says "reading" and not "setting".
          return PrintFeature(s, code, "reading feature " + name);
        }};
      });
  featureSet->add_option("CODE", setValue->code, "four-character code")->required();
  featureSet->add_option("VALUE", setValue->value, "the new value")->required();
  featureSet->add_option("--type", setValue->type, "int (default), text or block (hex)");

  auto getDefault = Options<FeatureOptions>();
  CLI::App* featureDefault = AddPlannedCommand(
      set, "feature-default", "show a setting's default value (GetFeatureDefault)",
      [getDefault](Session&) {
        uint32_t code = 0;
        LONG defaultType = 0;
        std::string error;
        if (!ParseCode(getDefault->code, code, error))
          return Refused(UsageError("feature-default CODE: " + error));
        // Checked after CODE, so when both are wrong the user hears about the code first.
        if (!ParseDefaultType(getDefault->defaultType, defaultType, error))
          return Refused(UsageError("--default-type: " + error));
        return CommandPlan{[code, defaultType, name = getDefault->code](Session& s) {
          FeatureValueRecord* record = nullptr;
          if (LONG r = s.Ctrl().GetFeatureDefault(LONG(code), defaultType, &record); r != 0)
            return s.Failed(r, "reading the default of " + name, Topic::kFeature);
          // As in PrintFeature, the control's record is freed when the lambda returns, after
          // printing.
          TaskPtr<FeatureValueRecord> owned(record);
          const json value = FeatureValueJson(*record);
          return s.Done(value, "default " + ValueLine(value));
        }};
      });
  featureDefault->add_option("CODE", getDefault->code, "four-character code")->required();
  featureDefault->add_option("--default-type", getDefault->defaultType,
                             "which default the camera gives (default 1)");

  auto setDefault = Options<FeatureOptions>();
  CLI::App* featureSetDefault = AddPlannedCommand(
      set, "feature-set-default", "change a setting's default value (SetFeatureDefault)",
      [setDefault](Session&) {
        uint32_t code = 0;
        FeatureValueRecord record;
        std::string error;
        if (!ParseCode(setDefault->code, code, error))
          return Refused(UsageError("feature-set-default CODE: " + error));
        if (!ParseTypedValue(code, setDefault->value, setDefault->type, record, error))
          return Refused(UsageError("feature-set-default: " + error));
        // The code needs no capture of its own, since ParseTypedValue has put it in the record.
        return CommandPlan{[record, name = setDefault->code](Session& s) mutable {
          if (LONG r = s.Ctrl().SetFeatureDefault(&record); r != 0)
            return s.Failed(r, "setting the default of " + name, Topic::kFeature);
          // Unlike feature-set, this prints the record passed to the call and does not read the
          // default back from the camera.
          const json value = FeatureValueJson(record);
          return s.Done(value, "default " + ValueLine(value));
        }};
      });
  featureSetDefault->add_option("CODE", setDefault->code, "four-character code")->required();
  featureSetDefault->add_option("VALUE", setDefault->value, "the new default")->required();
  featureSetDefault->add_option("--type", setDefault->type, "int (default), text or block (hex)");

  auto restore = Options<FeatureOptions>();
  CLI::App* featureRestore = AddPlannedCommand(
      set, "feature-restore", "put a setting, or all, back to its default (RestoreFeatureDefault)",
      [restore](Session&) {
        uint32_t code = 0;
        LONG defaultType = 0;
        std::string error;
        // The word "all" skips ParseCode and leaves code at 0, which is the value later passed on
        // to mean every feature.
        if (restore->code != "all" && !ParseCode(restore->code, code, error))
          return Refused(UsageError("feature-restore CODE: " + error));
        // A typed code that parses to 0 would look the same as "all" and restore everything, so it
        // is refused and the word has to be spelled out.
        if (restore->code != "all" && code == 0)
          return Refused(UsageError("feature-restore: use \"all\" to restore every feature"));
        if (!ParseDefaultType(restore->defaultType, defaultType, error))
          return Refused(UsageError("--default-type: " + error));
        return CommandPlan{[code, defaultType, name = restore->code](Session& s) {
          if (LONG r = s.Ctrl().RestoreFeatureDefault(LONG(code), defaultType); r != 0)
            return s.Failed(r, "restoring " + name, Topic::kFeature);
          // After the check above, 0 can only come from "all". There is then no single feature to
          // read back, so a fixed sentence is printed; with --json the object names "all" in place
          // of a code.
          if (code == 0)
            return s.Done({{"featureCode", "all"}}, "every setting is back to its default");
          return PrintFeature(s, code, "reading feature " + name);
        }};
      });
  featureRestore->add_option("CODE", restore->code, "four-character code, or all")->required();
  featureRestore->add_option("--default-type", restore->defaultType,
                             "which default to restore (default 1)");

  auto caps = Options<FeatureOptions>();
  AddPlannedCommand(
      set, "caps", "show the values a setting can take (GetFeatureCapability)",
      [caps](Session&) {
        uint32_t code = 0;
        std::string error;
        if (!ParseCode(caps->code, code, error)) return Refused(UsageError("caps CODE: " + error));
        return CommandPlan{[code, name = caps->code](Session& s) {
          CapabilityHead* record = nullptr;
          size_t size = 0;
          // The size is fetched along with the record because CapabilityJson needs both to read
          // it.
          if (LONG r = s.Ctrl().GetFeatureCapabilityAndSize(LONG(code), &record, &size); r != 0)
            return s.Failed(r, "reading the capability of " + name, Topic::kFeature);
          TaskPtr<CapabilityHead> owned(record);
          // The text for people is derived from this JSON, so both forms of output come from the
          // same reading of the record.
          const json capability = CapabilityJson(record, size);
          return s.Done(capability, CapabilityText(capability));
        }};
      })
      ->add_option("CODE", caps->code, "four-character code")
      ->required();

  auto capture = Options<CaptureOptions>();
  CLI::App* captureCommand = AddPlannedCommand(
      set, "capture", "take a picture, or start a timer or time lapse (StartCapture)",
      [capture](Session&) {
        // Maps the words typed to capture codes. "tlap" and "camera" lead to codes that differ
        // only in case, tlap and TLAP, and the parameter check below tells them apart.
        static const std::pair<const char*, uint32_t> kModes[] = {{"still", FourCC("stil")},
                                                                  {"thumb", FourCC("thum")},
                                                                  {"timer", FourCC("timr")},
                                                                  {"tlap", FourCC("tlap")},
                                                                  {"camera", FourCC("TLAP")}};
        // 0 marks a mode not found in the table; it cannot clash with an entry, as each code is
        // made of four letters.
        uint32_t type = 0;
        for (const auto& [name, code] : kModes)
          if (capture->mode == name) type = code;
        if (type == 0)
          return Refused(UsageError("capture: unknown mode \"" + capture->mode + "\""));
        uint32_t packed = 0;
        std::string error;
        // PARAMS must be present for tlap and absent for every other mode, camera included. A
        // stray parameter is refused instead of ignored: "capture still" followed by parameters is
        // a usage error, and so is "capture tlap" alone.
        if (type == FourCC("tlap")) {
          if (capture->timeLapse.empty())
            return Refused(UsageError("capture tlap needs COUNT,DELAY,SIZE"));
          if (!ParseTimeLapse(capture->timeLapse, packed, error)) return Refused(UsageError(error));
        } else if (!capture->timeLapse.empty()) {
          return Refused(UsageError("capture: only tlap takes parameters"));
        }
        return CommandPlan{[type, packed](Session& s) {
          // The time-lapse parameter travels in the pointer's value itself.
          LONG* param = reinterpret_cast<LONG*>(static_cast<uintptr_t>(packed));
          // For modes other than tlap, packed is still 0, so the pointer passed is null. For tlap
          // it is a number in the shape of a pointer and must not be dereferenced.
          if (LONG r = s.Ctrl().StartCapture(LONG(type), param); r != 0)
            return s.Failed(r, "the capture");
          // Reports that the start call succeeded, with no data. The command does not wait here
          // for a timer or time lapse to finish; capture-stop is the way to end one.
          return s.Done({});
        }};
      });
  // Not required, so a bare "capture" keeps the default mode, still.
  captureCommand->add_option(
      "MODE", capture->mode,
      "still (default), thumb (a thumbnail only), timer, tlap (time lapse) or camera");
  // Positionals are filled in the order they are added, so PARAMS can be given only after MODE.
  captureCommand->add_option("PARAMS", capture->timeLapse, "COUNT,DELAY,SIZE for tlap");

  AddCommand(set, "capture-stop", "stop a timer or time-lapse capture (StopCapture)",
             [](Session& s) {
               // Needs no arguments from the command line, so it is added with AddCommand and has
               // nothing to refuse before connecting.
               if (LONG r = s.Ctrl().StopCapture(0, nullptr); r != 0)
                 return s.Failed(r, "stopping the capture");
               return s.Done({});
             });
}

}  // namespace kavlo::cli
