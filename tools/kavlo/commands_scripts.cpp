// run, script, raw: camera applications, script names and raw command messages.
#include <vector>

#include "commands.h"
#include "human_text.h"
#include "json_records.h"
#include "parse_values.h"

namespace kavlo::cli {

using nlohmann::json;

namespace {

// Upper limit of --capacity, equal to its default. It keeps the later casts to LONG and the one
// added byte far from overflow.
constexpr int64_t kMaxRawAnswer = 65536;

// Used by both run and script, each with an instance of its own, so one command's argument cannot
// show up in the other.
struct PathArgument {
  std::string path;
};

struct RawOptions {
  std::string hex;
  // Kept as text until the planner parses it, so a bad number is reported as a raw --capacity
  // usage error.
  std::string capacity = "65536";
};

}  // namespace

void RegisterScriptCommands(CommandSet& set) {
  auto run = Options<PathArgument>();
  AddPlannedCommand(set, "run", "run a program or script on the camera (RunApp)",
                    [run](Session&) {
                      // The name is parsed and checked while planning, so a bad one is refused
                      // before RunApp can be reached.
                      HostFileRef ref;
                      std::string error;
                      // Only the file's 8.3 name reaches the camera.
                      if (!ParseCameraName(run->path, ref, error) ||
                          !CheckCameraPath(ref, CameraPathUse::kFile, run->path, error))
                        return Refused(UsageError("run: " + error));
                      // The plan carries its own copies of the reference and the path. It is
                      // mutable because a captured copy would otherwise be const, and RunApp is
                      // handed its address.
                      return CommandPlan{[ref, path = run->path](Session& s) mutable {
                        // RunApp takes this by address; 0 goes in, and what it holds afterwards is
                        // not reported.
                        LONG param = 0;
                        if (LONG r = s.Ctrl().RunApp(&ref, &param); r != 0)
                          return s.Failed(r, "running " + path, Topic::kFile);
                        return s.Done({});
                      }};
                    })
      ->add_option("NAME", run->path, "the file's name, as in HELLO.CSM (a camera path will do)")
      ->required();

  auto script = Options<PathArgument>();
  AddPlannedCommand(set, "script", "show the name of a script file on the camera (GetScriptName)",
                    [script](Session&) {
                      HostFileRef ref;
                      std::string error;
                      // Only the file's 8.3 name reaches the camera.
                      if (!ParseCameraName(script->path, ref, error) ||
                          !CheckCameraPath(ref, CameraPathUse::kFile, script->path, error))
                        return Refused(UsageError("script: " + error));
                      return CommandPlan{[ref, path = script->path](Session& s) mutable {
                        // GetScriptName is told no length, so this buffer must stay large enough
                        // for whatever the call writes. The zero fill leaves an empty name if it
                        // writes nothing.
                        char name[32] = {};
                        if (LONG r = s.Ctrl().GetScriptName(&ref, name); r != 0)
                          return s.Failed(r, "reading the script name of " + path, Topic::kFile);
                        const std::string text = FieldText(name, sizeof name);
                        // An empty name is still a success: the JSON record keeps the empty
                        // string, while a person reads "(none)".
                        return s.Done(
                            {{"name", text}},
                            LabelledLines({{"Script name", text.empty() ? "(none)" : text}}));
                      }};
                    })
      ->add_option("NAME", script->path, "the script's file name, as in HELLO.CSM")
      ->required();

  auto raw = Options<RawOptions>();
  CLI::App* rawCommand = AddPlannedCommand(
      set, "raw", "send a command message of your own, in hex (SendReceiveCameraDirect)",
      [raw](Session&) {
        std::vector<uint8_t> message;
        int64_t capacity = 0;
        std::string error;
        if (!ParseHex(raw->hex, message, error)) return Refused(UsageError("raw HEX: " + error));
        // Checked on the decoded bytes, not the hex digits: 32767 bytes pass and 32768 are
        // refused, before anything is sent.
        if (message.size() > 32767) return Refused(UsageError("raw HEX: at most 32767 bytes"));
        // A capacity of 0 is allowed; the command is then sent and no answer bytes are shown.
        if (!ParseInteger(raw->capacity, 0, kMaxRawAnswer, capacity, error))
          return Refused(UsageError("raw --capacity: " + error));
        return CommandPlan{[message, capacity](Session& s) mutable {
          // The extra byte keeps the buffer from being empty when the capacity is 0, so data()
          // still points at real storage. The call is not told of it, and it is never printed.
          std::vector<uint8_t> answer(size_t(capacity) + 1);
          LONG sendSize = LONG(message.size());
          // Goes in as the room for the answer and is read back after the call as the answer's
          // size.
          LONG receiveSize = LONG(capacity);
          if (LONG r = s.Ctrl().SendReceiveCameraDirect(&sendSize, message.data(), &receiveSize,
                                                        answer.data());
              r != 0)
            return s.Failed(r, "the pass-through command");
          // The returned size is held between 0 and the capacity before it bounds a read of the
          // buffer. With a capacity of 16, a size of 40 becomes 16 and a size of -1 becomes 0. The
          // inner max must come first, as a negative LONG cast to size_t would turn into a huge
          // number.
          const size_t got =
              std::min<size_t>(size_t(std::max<LONG>(receiveSize, 0)), size_t(capacity));
          return s.Done({{"size", got}, {"data", HexBytes(answer.data(), got)}},
                        "answer, " + BytesLine(answer.data(), got));
        }};
      });
  rawCommand->add_option("HEX", raw->hex, "the message, header included, as hex bytes")->required();
  rawCommand->add_option("--capacity", raw->capacity, "most answer bytes to keep (default 65536)")
      ->type_name("N");
}

}  // namespace kavlo::cli
