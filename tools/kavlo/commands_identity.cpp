// detect, identity, status, error, summary: the camera's port, identity, state and last error.
#include "commands.h"
#include "human_text.h"
#include "json_records.h"

namespace kavlo::cli {

using nlohmann::json;

namespace {

// Identity, state and last error as one block of labelled lines.
std::string SummaryText(const SpecificationRecord& identity, const StatusRecord& status,
                        const ErrorRecord& error) {
  Lines lines = IdentityLines(identity);
  // The braced list holds copies of both line sets, and its order puts the state ahead of the last
  // error, after the identity lines already in place.
  for (Lines more : {StatusLines(status), ErrorLines(error)})
    lines.insert(lines.end(), more.begin(), more.end());
  return LabelledLines(lines);
}

}  // namespace

// Each handler asks the control first and formats only after a zero result, so a record from a
// failed call is never shown. Failed or Done supplies the value it returns.
void RegisterIdentityCommands(CommandSet& set) {
  AddCommand(set, "detect", "find the camera and say which port it is on", [](Session& s) {
    if (LONG r = s.Ctrl().Connect(TRUE); r != 0) return s.Failed(r, "finding the camera");
    PortDiagnostics ports;
    // The port is read only once Connect has succeeded. If this second call fails, the command
    // fails too, even though the camera was found.
    if (LONG r = s.Ctrl().GetPortDiagnostics(&ports); r != 0)
      return s.Failed(r, "reading the port in use");
    // With actualPort 3 the text reads "COM3" followed by the device in brackets, while the JSON
    // keeps the bare number 3.
    return s.Done({{"actualPort", ports.actualPort}, {"device", ports.actualDevice}},
                  LabelledLines({{"Camera found on", "COM" + std::to_string(ports.actualPort) +
                                                         " (" + ports.actualDevice + ")"}}));
  });
  AddCommand(set, "identity", "show the camera's model, serial number, firmware (GetSpecification)",
             [](Session& s) {
               SpecificationRecord record{};
               if (LONG r = s.Ctrl().GetSpecification(&record); r != 0)
                 return s.Failed(r, "reading the identity");
               return s.Done(ToJson(record), LabelledLines(IdentityLines(record)));
             });
  AddCommand(set, "status", "show the camera's state (GetStatus)", [](Session& s) {
    StatusRecord record{};
    if (LONG r = s.Ctrl().GetStatus(&record); r != 0) return s.Failed(r, "reading the status");
    return s.Done(ToJson(record), LabelledLines(StatusLines(record)));
  });
  AddCommand(set, "error", "show the camera's last error (GetError)", [](Session& s) {
    ErrorRecord record{};
    // A non-zero result means the error could not be read. An error the camera itself reports
    // arrives in the record and still ends in Done.
    if (LONG r = s.Ctrl().GetError(&record); r != 0) return s.Failed(r, "reading the error");
    return s.Done(ToJson(record), LabelledLines(ErrorLines(record)));
  });
  AddCommand(
      set, "summary", "show the camera's identity, state and last error together", [](Session& s) {
        SpecificationRecord identity{};
        StatusRecord status{};
        ErrorRecord error{};
        // All three reads must succeed before anything is passed to Done: the first failure ends
        // the command under its own message, and records already read are dropped.
        if (LONG r = s.Ctrl().GetSpecification(&identity); r != 0)
          return s.Failed(r, "reading the identity");
        if (LONG r = s.Ctrl().GetStatus(&status); r != 0) return s.Failed(r, "reading the status");
        if (LONG r = s.Ctrl().GetError(&error); r != 0) return s.Failed(r, "reading the error");
        return s.Done(
            {{"identity", ToJson(identity)}, {"status", ToJson(status)}, {"error", ToJson(error)}},
            SummaryText(identity, status, error));
      });
}

}  // namespace kavlo::cli
