// clock, power, s1, pram-read, pram-write: the camera's single settings and the host's
// parameter memory on it.
#include <vector>

#include "commands.h"
#include "human_text.h"
#include "json_records.h"
#include "output_file.h"
#include "parse_values.h"

namespace kavlo::cli {

using nlohmann::json;

namespace {

// The most bytes one parameter memory read or write carries.
constexpr int64_t kMaxPramBytes = 32747;

// Shared by clock, power and s1. Each of them treats a nonempty value as a request to set first,
// and then reads in either case.
struct SetOption {
  std::string value;  // empty: read only
};

// The numbers stay text until the planner has checked their ranges. The overwrite flag concerns
// the local output file, not the camera's memory.
struct PramRead {
  std::string offset;
  std::string count;
  std::string output;
  bool overwrite = false;
};

struct PramWrite {
  std::string offset;
  std::string data;
};

}  // namespace

void RegisterSettingsCommands(CommandSet& set) {
  auto clock = Options<SetOption>();
  AddPlannedCommand(set, "clock", "show the camera's clock, or set it (GetClock, SetClock)",
                    [clock](Session&) {
                      const bool setting = !clock->value.empty();
                      // Stays zeroed when nothing is to be set; the plan looks at it only if
                      // setting is true.
                      HostDateTime t{};
                      std::string error;
                      if (setting && !ParseDateTime(clock->value, t, error))
                        return Refused(UsageError("clock --set: " + error));
                      return CommandPlan{[setting, t](Session& s) mutable {
                        if (setting) {
                          if (LONG r = s.Ctrl().SetClock(&t); r != 0)
                            return s.Failed(r, "setting the clock");
                        }
                        // The clock is read back even after a set, so the output is what the
                        // camera reports and not what was asked for. If the set works and this
                        // read fails, the command fails although the set was accepted.
                        HostDateTime now{};
                        if (LONG r = s.Ctrl().GetClock(&now); r != 0)
                          return s.Failed(r, "reading the clock");
                        return s.Done(ToJson(now), LabelledLines(ClockLines(now)));
                      }};
                    })
      ->add_option("--set", clock->value,
                   "now (this computer's local time), or YYYY-MM-DDTHH:MM:SS")
      ->type_name("TIME");

  auto power = Options<SetOption>();
  AddPlannedCommand(set, "power", "show the camera's power state, or set it (GetPower, SetPower)",
                    [power](Session&) {
                      const bool setting = !power->value.empty();
                      int64_t v = 0;
                      std::string error;
                      // The limits are those of a 32-bit integer, so the cast to LONG in the plan
                      // loses nothing. Which of these states are accepted is left to SetPower,
                      // whose nonzero result is reported as a failure.
                      if (setting && !ParseInteger(power->value, INT32_MIN, INT32_MAX, v, error))
                        return Refused(UsageError("power --set: " + error));
                      return CommandPlan{[setting, v](Session& s) {
                        if (setting) {
                          if (LONG r = s.Ctrl().SetPower(LONG(v)); r != 0)
                            return s.Failed(r, "setting the power");
                        }
                        // As with the clock, the state shown comes from a fresh read, also after a
                        // set.
                        LONG value = 0;
                        if (LONG r = s.Ctrl().GetPower(&value); r != 0)
                          return s.Failed(r, "reading the power");
                        return s.Done({{"value", value}},
                                      LabelledLines({{"Power state", std::to_string(value)}}));
                      }};
                    })
      ->add_option("--set", power->value, "the power state to set, a number")
      ->type_name("N");

  auto s1 = Options<SetOption>();
  AddPlannedCommand(
      set, "s1", "show the S1 mode, or set it to 0 or 1 (GetS1Mode, SetS1Mode)",
      [s1](Session&) {
        const bool setting = !s1->value.empty();
        int64_t v = 0;
        std::string error;
        // Only 0 and 1 pass: a value of 2 is refused here, before SetS1Mode is called.
        if (setting && !ParseInteger(s1->value, 0, 1, v, error))
          return Refused(UsageError("s1 --set: " + error));
        return CommandPlan{[setting, v](Session& s) {
          if (setting) {
            if (LONG r = s.Ctrl().SetS1Mode(LONG(v)); r != 0)
              return s.Failed(r, "setting the S1 mode");
          }
          // Read after any set, so the mode printed is the camera's own answer.
          LONG value = 0;
          if (LONG r = s.Ctrl().GetS1Mode(&value); r != 0)
            return s.Failed(r, "reading the S1 mode");
          return s.Done({{"value", value}}, LabelledLines({{"S1 mode", std::to_string(value)}}));
        }};
      })
      ->add_option("--set", s1->value, "0 or 1")
      ->type_name("0|1");

  auto read = Options<PramRead>();
  CLI::App* pramRead = AddPlannedCommand(
      set, "pram-read", "read the host parameter memory on the camera (ReadHostPRAM)",
      [read](Session& s) {
        // Parsed as 64-bit values and held to their ranges before they are narrowed to LONG.
        int64_t offset = 0, count = 0;
        std::string error;
        if (!ParseInteger(read->offset, 0, INT32_MAX, offset, error))
          return Refused(UsageError("pram-read OFFSET: " + error));
        // A count of 0 is accepted and gives an empty result; 32748 is one too many and is
        // refused.
        if (!ParseInteger(read->count, 0, kMaxPramBytes, count, error))
          return Refused(UsageError("pram-read COUNT: " + error));
        // A FILE that cannot be written costs no exchange.
        if (!read->output.empty() &&
            !CheckOutputPath(read->output, read->overwrite, SpecialFiles::kWriteInPlace, error))
          return Refused(s.LocalFailure(error));
        // The plan copies the checked values, so it does not depend on the option object when it
        // runs.
        return CommandPlan{
            [offset, count, output = read->output, overwrite = read->overwrite](Session& s) {
              // One byte more than asked for, so data() points at real storage even for a count of
              // 0. The call is given only the count.
              std::vector<uint8_t> data(size_t(count) + 1);
              // Carries the wanted count into the call and the number of bytes read out of it.
              LONG size = LONG(count);
              if (LONG r = s.Ctrl().ReadHostPRAM(LONG(offset), &size, data.data()); r != 0)
                return s.Failed(r, "reading the parameter memory");
              // The size that comes back is limited to what the buffer was asked to hold. For a
              // count of 100, a returned 60 gives 60, 200 gives 100 and a negative value gives 0.
              // The file and the printed bytes both use this number.
              const size_t got = std::min<size_t>(size_t(std::max<LONG>(size, 0)), size_t(count));
              std::string error;
              // Written only after a successful read, so a failed exchange leaves the file alone.
              // If the write fails, the command fails and the bytes are not printed. The path is
              // checked again here because it may have changed since planning.
              if (!output.empty() && !WriteFileAtomically(output, {data.data(), got}, overwrite,
                                                          error, SpecialFiles::kWriteInPlace))
                return s.LocalFailure(error);
              return s.Done({{"size", got}, {"data", HexBytes(data.data(), got)}},
                            BytesLine(data.data(), got));
            }};
      });
  // Positional arguments are filled in the order they are added, so OFFSET has to be added before
  // COUNT.
  pramRead->add_option("OFFSET", read->offset, "byte offset")->required();
  pramRead->add_option("COUNT", read->count, "bytes to read (at most 32747)")->required();
  pramRead->add_option("-o,--output", read->output, "also write the bytes to FILE")
      ->type_name("FILE");
  pramRead->add_flag("--overwrite", read->overwrite, "replace FILE if it exists");

  auto write = Options<PramWrite>();
  CLI::App* pramWrite = AddPlannedCommand(
      set, "pram-write", "write the host parameter memory on the camera (WriteHostPRAM)",
      [write](Session&) {
        int64_t offset = 0;
        std::vector<uint8_t> data;
        std::string error;
        if (!ParseInteger(write->offset, 0, INT32_MAX, offset, error))
          return Refused(UsageError("pram-write OFFSET: " + error));
        // The data is decoded and limited to kMaxPramBytes while planning, so a bad argument or
        // one that is too long never reaches the camera.
        if (!ParseBytesArgument(write->data, size_t(kMaxPramBytes), data, error))
          return Refused(UsageError("pram-write DATA: " + error));
        // Mutable so that data() gives a writable pointer for WriteHostPRAM; it works on the
        // plan's own copy.
        return CommandPlan{[offset, data](Session& s) mutable {
          // Fits a LONG because the planner limited the data to 32747 bytes. The call gets its
          // address, and the value it holds afterwards is the one reported as written.
          LONG size = LONG(data.size());
          if (LONG r = s.Ctrl().WriteHostPRAM(LONG(offset), &size, data.data()); r != 0)
            return s.Failed(r, "writing the parameter memory");
          return s.Done({{"size", size}, {"data", HexBytes(data.data(), data.size())}},
                        "written: " + std::to_string(size) + (size == 1 ? " byte" : " bytes"));
        }};
      });
  // Added before DATA for the same reason of order as in pram-read.
  pramWrite->add_option("OFFSET", write->offset, "byte offset")->required();
  pramWrite->add_option("DATA", write->data, "hex bytes, or @FILE for a file's bytes")->required();
}

}  // namespace kavlo::cli
