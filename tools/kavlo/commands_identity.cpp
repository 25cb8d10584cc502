// detect, identity, status, error, summary: the camera's port, identity, state and last error.
#include "commands.h"
#include "json_records.h"

namespace kavlo::cli {

using nlohmann::json;

void RegisterIdentityCommands(CommandSet& set) {
  AddCommand(set, "detect", "find the camera and print its COM port and device", [](Session& s) {
    if (LONG r = s.Ctrl().Connect(TRUE); r != 0) return s.Failed(r, "finding the camera");
    PortDiagnostics ports;
    if (LONG r = s.Ctrl().GetPortDiagnostics(&ports); r != 0)
      return s.Failed(r, "reading the port in use");
    return s.Done({{"actualPort", ports.actualPort}, {"device", ports.actualDevice}});
  });
  AddCommand(set, "identity", "print the camera's identity (GetSpecification)", [](Session& s) {
    SpecificationRecord record{};
    if (LONG r = s.Ctrl().GetSpecification(&record); r != 0)
      return s.Failed(r, "reading the identity");
    return s.Done(ToJson(record));
  });
  AddCommand(set, "status", "print the camera's state (GetStatus)", [](Session& s) {
    StatusRecord record{};
    if (LONG r = s.Ctrl().GetStatus(&record); r != 0) return s.Failed(r, "reading the status");
    return s.Done(ToJson(record));
  });
  AddCommand(set, "error", "print the camera's last error (GetError)", [](Session& s) {
    ErrorRecord record{};
    if (LONG r = s.Ctrl().GetError(&record); r != 0) return s.Failed(r, "reading the error");
    return s.Done(ToJson(record));
  });
  AddCommand(set, "summary", "print identity, state and last error together", [](Session& s) {
    SpecificationRecord identity{};
    StatusRecord status{};
    ErrorRecord error{};
    if (LONG r = s.Ctrl().GetSpecification(&identity); r != 0)
      return s.Failed(r, "reading the identity");
    if (LONG r = s.Ctrl().GetStatus(&status); r != 0) return s.Failed(r, "reading the status");
    if (LONG r = s.Ctrl().GetError(&error); r != 0) return s.Failed(r, "reading the error");
    return s.Done(
        {{"identity", ToJson(identity)}, {"status", ToJson(status)}, {"error", ToJson(error)}});
  });
}

}  // namespace kavlo::cli
