// register, unregister: the module's registration, written to or removed from a REGEDIT4 file.
#include "commands.h"
#include "kavlo/com_server.h"
#include "kavlo/registry.h"

namespace kavlo::cli {

namespace {

struct RegistryOptions {
  std::string file;
};

int UpdateRegistration(Session& s, const std::string& file, bool registerServer) {
  FileRegistry registry(file);
  if (!registry.Loaded()) return s.LocalFailure(file + ": " + registry.LoadError());
  SetModuleRegistry(&registry);
  const HRESULT hr = registerServer ? DllRegisterServer() : DllUnregisterServer();
  SetModuleRegistry(nullptr);
  if (FAILED(hr)) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed with 0x%08X",
                  registerServer ? "registration" : "unregistration", unsigned(hr));
    return s.LocalFailure(file + ": " + text);
  }
  return s.Done({{"registry", file}});
}

}  // namespace

void RegisterServerCommands(CommandSet& set) {
  auto reg = Options<RegistryOptions>();
  AddCommand(
      set, "register", "write the component's registration into a REGEDIT4 file",
      [reg](Session& s) { return UpdateRegistration(s, reg->file, true); }, false)
      ->add_option("--registry", reg->file, "the REGEDIT4 file (created when missing)")
      ->type_name("FILE")
      ->required();
  auto unreg = Options<RegistryOptions>();
  AddCommand(
      set, "unregister", "remove the component's registration from a REGEDIT4 file",
      [unreg](Session& s) { return UpdateRegistration(s, unreg->file, false); }, false)
      ->add_option("--registry", unreg->file, "the REGEDIT4 file")
      ->type_name("FILE")
      ->required();
}

}  // namespace kavlo::cli
