// register, unregister: the module's registration, written to or removed from a REGEDIT4 file.
#include <cstdio>

#include "commands.h"
#include "kavlo/com_server.h"
#include "kavlo/registry.h"

namespace kavlo::cli {

namespace {

struct RegistryOptions {
  std::string file;
};

// What a failed registration entry point could not do.
std::string EntryPointFailure(HRESULT hr, bool registerServer) {
  // The text is "0x" and eight digits, 11 bytes with its terminator. E_FAIL, for example, gives
  // "the module cannot be registered (0x80004005)".
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", unsigned(hr));
  std::string what = hr == SELFREG_E_TYPELIB ? "the type library"
                     : hr == SELFREG_E_CLASS ? "a class"
                                             : "the module";
  return what + (registerServer ? " cannot be registered (" : " cannot be unregistered (") + code +
         ")";
}

// Reads the file, makes the registration's changes in memory and writes them in one step;
// nothing is written when the file cannot be read, the registration fails or nothing changes.
int UpdateRegistration(Session& s, const std::string& file, bool registerServer) {
  const std::string doing = registerServer ? "cannot register in " : "cannot unregister from ";
  FileRegistry registry(file);
  if (!registry.Loaded()) return s.LocalFailure(doing + file + ": " + registry.LoadError());
  // The entry points take no arguments, so the registry reaches them through this module-wide
  // pointer. It points at a local object and must be set just before the call.
  SetModuleRegistry(&registry);
  const HRESULT hr = registerServer ? DllRegisterServer() : DllUnregisterServer();
  // Cleared before the result is examined, so no return path leaves the module pointing at a
  // registry that has gone out of scope.
  SetModuleRegistry(nullptr);
  if (FAILED(hr))
    return s.LocalFailure(doing + file + ": " + EntryPointFailure(hr, registerServer) +
                          "; nothing was written");
  if (!registry.Commit())
    return s.LocalFailure("cannot write " + file + ": " + registry.CommitError());
  // A commit can succeed without writing when there was nothing to change. That is still a
  // success, reported with "changed" false.
  if (!registry.Written())
    s.Say(file + (registerServer ? " holds the registration already" : " holds no registration") +
          ": nothing was written");
  return s.Done({{"registry", file}, {"changed", registry.Written()}});
}

// Serves both commands, with the flag choosing the direction. The file name is copied inside the
// inner function and not here, because Planner is called while the commands are being set up,
// before the command line has filled it in.
CommandPlanner Planner(std::shared_ptr<RegistryOptions> options, bool registerServer) {
  return [options, registerServer](Session&) {
    return CommandPlan{[file = options->file, registerServer](Session& s) {
      return UpdateRegistration(s, file, registerServer);
    }};
  };
}

}  // namespace

void RegisterServerCommands(CommandSet& set) {
  // Each command has its own options object, since both define a --registry option that writes
  // into one.
  auto reg = Options<RegistryOptions>();
  EmptyValueHint(
      AddPlannedCommand(set, "register", "write the component's registration into a REGEDIT4 file",
                        Planner(reg, true), false)
          ->add_option("--registry", reg->file, "the REGEDIT4 file (created when missing)")
          ->type_name("FILE")
          ->required(),
      "give the REGEDIT4 file's name");
  auto unreg = Options<RegistryOptions>();
  EmptyValueHint(AddPlannedCommand(set, "unregister",
                                   "remove the component's registration from a REGEDIT4 file",
                                   Planner(unreg, false), false)
                     ->add_option("--registry", unreg->file, "the REGEDIT4 file")
                     ->type_name("FILE")
                     ->required(),
                 "give the REGEDIT4 file's name");
}

}  // namespace kavlo::cli
