// emulate: the emulated camera on a pseudo-terminal, for other programs (or kavlo) to drive.
#include "commands.h"
#include "emulate.h"

namespace kavlo::cli {

void RegisterEmulateCommand(CommandSet& set) {
  // Shared with the action below, because the options write into it during parsing, after the
  // lambda has been created.
  auto setup = Options<EmulatorSetup>();
  auto noPacing = std::make_shared<bool>(false);
  CLI::App* emulate = AddCommand(
      set, "emulate",
      "serve an emulated camera on a new pseudo-terminal until interrupted; prints the "
      "terminal's path on the first line",
      [setup, noPacing](Session&) {
        // Turned round when the action runs, since the flag has its final value only after
        // parsing. Without --no-pacing, pacing is on.
        setup->pacing = !*noPacing;
        return RunEmulator(*setup);
      },
      false);
  emulate
      ->add_option("--state", setup->stateFile, "camera content as JSON (see emulator/README.md)")
      ->type_name("FILE");
  emulate->add_option("--fault", setup->faults, "commit fault NAME (repeatable; list below)")
      ->type_name("NAME[=N]");
  emulate->add_option("--log", setup->logFile, "write one JSON line per wire event to FILE")
      ->type_name("FILE");
  emulate->add_flag("--overwrite", setup->overwrite, "empty the --log FILE if it exists");
  emulate->add_flag("--no-pacing", *noPacing, "deliver bytes at once instead of at the line rate");
  // The fault list is built at registration, so FaultHelp runs even when another command is
  // chosen.
  emulate->footer(FaultHelp());
}

}  // namespace kavlo::cli
