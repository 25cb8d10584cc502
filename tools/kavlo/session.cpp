/*
 * Runs one command's connection to the camera and prints its outcome. Start settles the port and
 * link settings, prepares the control and connects, by a fixed port, the control's own COM search
 * or the search through the device list. A missing camera goes through ReportNoCamera, which uses
 * the checks gathered in `tried_` and the `searched_` flag to explain what was tried. Results
 * leave through Done, Report or Failure: with JSON on, one object goes to standard output, while
 * messages for a person go to standard error. Text for the terminal passes through ForTerminal.
 */
#include "session.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "background_camera.h"
#include "command_timeout.h"
#include "host_proxy.h"
#include "interruption.h"
#include "json_records.h"
#include "kavlo/host.h"
#include "kavlo/ports.h"
#include "kavlo/results.h"
#include "link_settings.h"
#include "port_report.h"
#include "terminal_progress.h"
#include "upload_journal.h"

namespace kavlo::cli {

using nlohmann::json;

namespace {

// The COM number a fixed path is bound to; ApplyLinkSettings later names the same number as the
// port to use, so the two must agree.
constexpr int kFixedPort = 1;

// Strings are printed without JSON quotes but with control characters escaped; numbers, booleans
// and null keep their JSON form.
std::string Scalar(const json& value) {
  if (value.is_string()) return ForTerminal(value.get<std::string>());
  return DumpJson(value);
}

// Walks the object and indents nested objects by two more spaces. An array of objects becomes one
// "- key=value" line per item, and other arrays are joined with commas.
void AppendHuman(const json& object, const std::string& indent, std::string& out) {
  for (const auto& [key, value] : object.items()) {
    if (value.is_object()) {
      out += indent + ForTerminal(key) + ":\n";
      // Output is appended to one shared string, so nested levels appear directly under their
      // heading.
      AppendHuman(value, indent + "  ", out);
    } else if (value.is_array() && !value.empty() && value.front().is_object()) {
      out += indent + ForTerminal(key) + ":\n";
      for (const json& item : value) {
        std::string line;
        for (const auto& [k, v] : item.items()) {
          if (!line.empty()) line += "  ";
          line += ForTerminal(k) + "=" + Scalar(v);
        }
        out += indent + "  - " + line + "\n";
      }
    } else if (value.is_array()) {
      std::string line;
      for (const json& item : value) line += (line.empty() ? "" : ", ") + Scalar(item);
      out += indent + ForTerminal(key) + ": " + line + "\n";
    } else {
      out += indent + ForTerminal(key) + ": " + Scalar(value) + "\n";
    }
  }
}

}  // namespace

// Creates the control without connecting it; Start must run before a command can use the camera.
Session::Session(GlobalOptions options)
    : options_(std::move(options)), ctrl_(std::make_unique<CKavloCtrl>()) {}

Session::~Session() {
  ctrl_.reset();  // disconnects and closes the port before the camera goes away
  // Revoked just when the registration succeeded, which is what the flag records. The proxy is
  // released after the control that was initialised with it is gone.
  if (progressRegistered_) RevokeClassObject(CLSID_ProgressControl);
  if (proxy_) proxy_->Release();
  camera_.reset();
}

// The order matters: ports are bound and settings resolved first, the control is initialised next,
// and the bit rate and fixed port are set before any Connect. An early return leaves the
// destructor to tidy up whatever was created.
int Session::Start() {
  // Uploads an earlier run could not finish are named once, before the work of this one.
  NoteUnfinishedUploads();
  for (const auto& [number, path] : options_.bindings) {
    if (!BindPortPath(number, path))
      return UsageError("--com: cannot bind COM" + std::to_string(number));
  }
  LinkSettings settings;
  if (int status = ResolveLinkSettings(options_, SettingsEnvironment::FromProcess(), settings);
      status != kExitOk)
    return status;
  std::string fixedPath = settings.port;
  // The emulated camera's own path replaces a port from the settings, so the rest of Start treats
  // it like any fixed port.
  if (options_.emulated) {
    std::string error;
    camera_ = BackgroundCamera::Start(error);
    if (!camera_) return LocalFailure("cannot start the emulated camera: " + error);
    fixedPath = camera_->SlavePath();
  }
  if (!fixedPath.empty() && !BindPortPath(kFixedPort, fixedPath))
    return UsageError(settings.portFrom + ": unusable path");

  proxy_ = JpegHostProxy::Create();
  ctrl_->Initialize(proxy_);
  // A failure to apply a setting ends Start before anything is connected.
  if (int status = ApplyLinkSettings(settings.baud, settings.baudFrom, !fixedPath.empty());
      status != kExitOk)
    return status;
  if (!fixedPath.empty()) {
    const LONG result = ctrl_->Connect(TRUE);
    if (result != 0) return ConnectFailed(result, fixedPath, settings.portFrom);
  } else if (settings.comSearch) {
    // The control's own search over COM1 to COM6, with the ports --com bound.
    searched_ = true;
    const LONG result = ctrl_->Connect(TRUE);
    if (result == RESULT_NO_CAMERA) {
      // Taken right after the failed connect, because the diagnostics describe the control's last
      // one.
      tried_ = ChecksFromDiagnostics(*ctrl_);
      for (PortCheck& check : tried_) check.candidate.source = "--com";
      return ReportNoCamera("finding the camera", SearchFailureSentence(tried_, {}));
    }
    if (result != 0) return Failed(result, "finding the camera");
  } else if (int status = SearchForCamera(); status != kExitOk) {
    return status;
  }
  // After a success the list is dropped. Should a later command lose the camera, AddPortsTried
  // then reads the control's current diagnostics and does not show the ports of this search.
  tried_.clear();
  progressRegistered_ = SUCCEEDED(
      RegisterTerminalProgress(!options_.quiet && !options_.json && ::isatty(STDERR_FILENO)));
  return kExitOk;
}

// Tries the candidates in order and stops at the first that connects, leaving the control
// connected there. "No camera" moves on to the next device; another error ends the search, and is
// reported with the candidate's name.
int Session::SearchForCamera() {
  searched_ = true;
  const std::string root = SearchRoot();
  tried_.clear();
  for (const PortCandidate& candidate : FindSerialPorts(root)) {
    PortCheck check;
    const LONG result = TryPort(*ctrl_, candidate, check);
    // Recorded before the result is examined, so the list includes the port on which the search
    // ended.
    tried_.push_back(std::move(check));
    if (result == 0) return kExitOk;
    if (result != RESULT_NO_CAMERA)
      return Failed(result, "connecting to the camera on " + candidate.Name());
  }
  return ReportNoCamera("finding the camera", SearchFailureSentence(tried_, root));
}

int Session::ConnectFailed(LONG result, const std::string& path, const std::string& from) {
  std::string what = "connecting to the camera on " + path;
  // A port set where the person may have forgotten it is named with its place.
  if (!options_.emulated && from != "--port") what += " (from " + from + ")";
  if (result != RESULT_NO_CAMERA) return Failed(result, what);
  tried_ = ChecksFromDiagnostics(*ctrl_);
  for (PortCheck& check : tried_) {
    // COM1 is just the internal number for a fixed path, so it is cleared and the report shows
    // where the port was set.
    check.candidate.comPort = 0;
    check.candidate.source = options_.emulated ? "--emulated" : from;
  }
  // A port that would not open at all is the real cause: say why rather than that no camera
  // answered.
  std::string cause;
  // The path the person gave is used in the message. When the port did open, `cause` stays empty
  // and the general words for RESULT_NO_CAMERA are used.
  if (!tried_.empty() && !tried_.back().open) cause = PortOpenMessage(tried_.back().open, path);
  return ReportNoCamera(what, cause);
}

// The failure itself comes first, then the ports tried if there was a search, then the advice.
// NextSteps is told whether the checks concern one named port, which is the case when no search
// ran.
int Session::ReportNoCamera(const std::string& what, const std::string& cause) {
  const int status = Failed(RESULT_NO_CAMERA, what, cause);
  if (searched_) {
    for (const std::string& line : PortListLines(tried_))
      std::fprintf(stderr, "  %s\n", ForTerminal(line).c_str());
  }
  for (const std::string& step : NextSteps(tried_, !searched_))
    std::fprintf(stderr, "kavlo: %s\n", ForTerminal(step).c_str());
  return status;
}

int Session::ApplyLinkSettings(int64_t baud, const std::string& baudFrom, bool fixedPort) {
  // The array type of `code` accepts exactly four characters and the closing zero, so a literal of
  // the wrong length does not compile.
  auto setSetting = [this](const char(&code)[5], LONG value, const std::string& what) {
    FeatureValueRecord record{};
    record.featureCode = FourCC(code);
    record.valueType = TAG_INTEGER;
    record.value.integer = value;
    const LONG result = ctrl_->SetFeature(&record);
    return result == 0 ? kExitOk : Failed(result, what);
  };
  // Zero means that no bit rate was asked for, and the control's own setting is left alone.
  if (baud != 0) {
    if (int status = setSetting("baud", LONG(baud), "setting the bit rate (" + baudFrom + ")");
        status != kExitOk)
      return status;
  }
  if (fixedPort) return setSetting("cmpt", kFixedPort, "choosing the fixed port");
  return kExitOk;
}

int Session::Done(json object) {
  // JSON output ignores the text, so none is built. For a person the fields are turned into text
  // and the object is no longer needed.
  if (options_.json) return Done(std::move(object), {});
  return Done(json::object(), HumanText(object));
}

int Session::Done(json object, const std::string& text) {
  const FinalOutput printing;
  if (options_.json) {
    json out = {{"result", 0}};
    // Fields are copied after "result" is set, so an object with its own "result" replaces the 0.
    for (auto& [key, value] : object.items()) out[key] = std::move(value);
    std::printf("%s\n", DumpJson(out).c_str());
  } else {
    // Line by line, so that the line ends stay and every other control character is shown.
    size_t start = 0;
    // Splitting at line ends keeps ForTerminal from turning them into "\x0a". For "a\n\nb" three
    // lines are printed, the middle one empty; a final line end adds no extra blank line, and a
    // missing one is supplied.
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      const size_t stop = end == std::string::npos ? text.size() : end;
      std::printf("%s\n", ForTerminal(std::string_view(text).substr(start, stop - start)).c_str());
      start = stop + 1;
    }
  }
  std::fflush(stdout);
  return kExitOk;
}

int Session::Failed(LONG result, const std::string& what, const std::string& cause) {
  return Report(result, what, cause, Topic::kCamera);
}

int Session::Failed(LONG result, const std::string& what, Topic topic) {
  return Report(result, what, {}, topic);
}

int Session::Failed(LONG result, const std::string& what, Topic topic, const std::string& cause,
                    const json& more) {
  return Report(result, what, cause, topic, more);
}

// Every failure that has a result code ends here. The cause is chosen in order: the command's
// time-out, a device lost while open, the caller's own cause, and last the words for the code.
int Session::Report(LONG result, const std::string& what, const std::string& cause, Topic topic,
                    const json& more) {
  const FinalOutput printing;
  // A transfer that the command's time-out stopped, and an exchange that failed because the
  // device went away under the open port, say so in place of the result's words (a time-out
  // keeps what the command found out after it, such as what became of a cancelled upload).
  const bool timedOut = result == RESULT_CANCELLED && CommandTimedOut();
  PortDiagnostics ports;
  // The diagnostics are fetched just for a communication failure without a cause from the caller,
  // whose explanation takes precedence. `ports.lost` is read after the call that fills it.
  const bool deviceGone = !timedOut && result == RESULT_COMM_FAILED && cause.empty() &&
                          ctrl_->GetPortDiagnostics(&ports) == 0 && ports.lost;
  // With a time-out and the cause "upload cancelled", this gives the time-out sentence followed by
  // "; upload cancelled".
  const std::string found = timedOut     ? TimeoutSentence() + (cause.empty() ? "" : "; " + cause)
                            : deviceGone ? ports.lost.message
                                         : cause;
  // The person gets the next step as well as the cause. If nothing was found, ResultWords supplies
  // both according to the topic.
  const std::string words = deviceGone ? found + " (connect it again; the next command reconnects)"
                            : found.empty() ? ResultWords(result, topic)
                                            : found;
  std::fprintf(stderr, "kavlo: %s failed: %s (%s)\n", ForTerminal(what).c_str(),
               ForTerminal(words).c_str(), ResultReference(result).c_str());
  if (options_.json) {
    // "message" tells what happened and "advice" repeats the words shown on the terminal. Without
    // a found cause the two differ: the library's sentence in one, ResultWords in the other.
    json out = ResultJson(result);
    // The library's sentence (it names a camera status itself), or the cause found instead.
    out["message"] = what + " failed: " + (found.empty() ? ResultMessage(result) : found);
    out["advice"] = words;
    if (IsCameraStatusResult(result)) out["cameraStatus"] = RESULT_CAMERA_STATUS_BASE - result;
    if (result == RESULT_NO_CAMERA) AddPortsTried(out);
    if (timedOut) out["timeout"] = TimeoutSeconds();
    if (deviceGone)
      out["lost"] = {{"port", ports.lost.port},
                     {"device", ports.lost.device},
                     {"systemError", ports.lost.systemError}};
    if (StopRequested()) out["stoppedBy"] = StopName();
    // Added last, so a caller's field replaces one of the same name set above.
    for (const auto& [key, value] : more.items()) out[key] = value;
    std::printf("%s\n", DumpJson(out).c_str());
    std::fflush(stdout);
  }
  return kExitFailed;
}

int Session::LocalFailure(const std::string& message) {
  return Failure("LOCAL_FAILURE", message);
}

// For failures that have no result code from the control: the JSON gets -1 and a name that
// programs can test. Extra fields may replace these.
int Session::Failure(const std::string& name, const std::string& message, const json& more) {
  const FinalOutput printing;
  std::fprintf(stderr, "kavlo: %s\n", ForTerminal(message).c_str());
  if (options_.json) {
    json out = {{"result", -1}, {"name", name}, {"message", message}};
    for (const auto& [key, value] : more.items()) out[key] = value;
    std::printf("%s\n", DumpJson(out).c_str());
    std::fflush(stdout);
  }
  return kExitFailed;
}

void Session::AddPortsTried(json& out) const {
  // `tried_` holds the checks while Start is failing, including each device of a search. Later it
  // is empty, and the control's diagnostics of its last connect are used.
  const std::vector<PortCheck> checks = tried_.empty() ? ChecksFromDiagnostics(*ctrl_) : tried_;
  json ports = json::array();
  for (const PortCheck& check : checks) ports.push_back(PortCheckJson(check));
  out["ports"] = std::move(ports);
  out["nextSteps"] = NextSteps(checks, !searched_);
}

void Session::Say(const std::string& line) const {
  // Notes are dropped in JSON mode as well, where standard output must hold a single object.
  if (options_.quiet || options_.json) return;
  PrintLine(sayOnStdout_ ? stdout : stderr, ForTerminal(line));
}

void Session::ExpectTransfer(uint64_t bytes) {
  SetNextTransferSize(bytes);
}

// Needs no session, as it also serves checks made before one exists. It prints to standard error
// alone and gives the exit code for wrong usage.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "kavlo: %s\n", ForTerminal(message).c_str());
  return kExitUsage;
}

// Shows control characters as visible text, so that names from a camera or a file cannot steer the
// terminal. Line ends are escaped too, so callers pass one line at a time.
std::string ForTerminal(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  // Writes the byte as two hex digits: 0x1b splits into 1 and 11 and becomes "\x1b".
  auto escape = [&out](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      escape(c);
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // A C1 control takes two bytes in UTF-8; the index moves past both and the second is shown,
      // so c2 9b becomes "\x9b". Other UTF-8 text passes unchanged, such as c2 b0, the degree
      // sign.
      escape(static_cast<unsigned char>(text[++i]));
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string HumanText(const json& object) {
  std::string out;
  AppendHuman(object, "", out);
  return out;
}

}  // namespace kavlo::cli
