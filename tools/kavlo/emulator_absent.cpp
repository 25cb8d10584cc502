// A build without the emulated camera (KAVLO_EMULATOR=OFF): `kavlo emulate` and --emulated stay
// known to the command line, so that scripts get a clear answer rather than an unknown word, and
// both say that this build has no emulator.
#include "background_camera.h"
#include "commands.h"

namespace kavlo::cli {

namespace {

constexpr const char* kNotBuilt = "this kavlo was built without the emulated camera";

}  // namespace

struct BackgroundCamera::Serving {};

BackgroundCamera::BackgroundCamera() = default;
BackgroundCamera::~BackgroundCamera() = default;

std::unique_ptr<BackgroundCamera> BackgroundCamera::Start(std::string& error) {
  error = kNotBuilt;
  return nullptr;
}

void RegisterEmulateCommand(CommandSet& set) {
  CLI::App* emulate = AddCommand(
      set, "emulate", std::string("serve an emulated camera (not available: ") + kNotBuilt + ")",
      [](Session& s) { return s.LocalFailure(std::string("emulate: ") + kNotBuilt); }, false);
  // Whatever options a script passes, the answer is the one above.
  emulate->allow_extras();
}

}  // namespace kavlo::cli
