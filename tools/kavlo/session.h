// The program's session with the camera: the global options, the control with its host proxy and
// progress display, the optional built-in emulated camera, and the way results are printed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "camera_paths.h"
#include "kavlo/kavlo_ctrl.h"
#include "kavlo/records.h"
#include "port_search.h"
#include "result_words.h"

namespace kavlo::cli {

class BackgroundCamera;
class JpegHostProxy;

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // a member failed, or a local file could not be written
constexpr int kExitUsage = 2;   // the command line cannot be used

// Options that every command shares.
struct GlobalOptions {
  std::string port;                     // --port PATH: bound to COM1 and used as the fixed port
  std::map<int, std::string> bindings;  // --com N=PATH
  int64_t baud = 0;                     // --baud RATE (0: the control's default)
  bool emulated = false;
  bool json = false;
  bool quiet = false;
};

class Session {
 public:
  explicit Session(GlobalOptions options);
  // Disconnects, releases the proxy and stops the emulated camera.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Makes the control ready: binds the ports, reads KAVLO_PORT and the config file, starts the
  // emulated camera (--emulated), calls Initialize with the program's host proxy, applies the
  // bit rate, and connects: on the fixed port (--port, KAVLO_PORT, the config file), by the
  // control's own search of COM1 to COM6 (--com), or else by trying each serial device in
  // search order (port_search.h) until a camera answers. The connect comes before the progress
  // display is registered, so no pause is spent showing its message. Returns kExitOk, or the
  // exit status after the failure was reported (with each port tried and the next step).
  int Start();

  CKavloCtrl& Ctrl() { return *ctrl_; }
  const GlobalOptions& Options() const { return options_; }
  bool Json() const { return options_.json; }

  // Prints the command's result: the JSON object with "result": 0 added (--json), or its
  // fields for a person. Returns kExitOk.
  int Done(nlohmann::json object);
  // Prints the command's result: the JSON object with "result": 0 added (--json), or `text`,
  // the lines written for a person (each line through ForTerminal). Returns kExitOk.
  int Done(nlohmann::json object, const std::string& text);
  // Reports a failed member: "kavlo: `what` failed:" and the result in words with the next step
  // to take (ResultWords for `topic`, or `cause` in its place when given), then the code's name
  // and number in parentheses, on stderr; with --json also the object {result, name, message,
  // advice} ("message" the library's sentence; a camera status adds "cameraStatus", a
  // RESULT_NO_CAMERA object lists the ports tried in "ports"). Returns kExitFailed.
  // With --json a stop that cancelled the work adds "stoppedBy" (interruption.h), and `more`
  // its keys.
  int Failed(LONG result, const std::string& what, const std::string& cause = {});
  int Failed(LONG result, const std::string& what, Topic topic);
  int Failed(LONG result, const std::string& what, Topic topic, const std::string& cause,
             const nlohmann::json& more);
  // Reports a local failure that has no result code (a file that cannot be written). Returns
  // kExitFailed.
  int LocalFailure(const std::string& message);
  // Reports a failure without a result code under `name` ("kavlo: <message>" on stderr; with
  // --json {"result": -1, "name", "message"} and the keys of `more`). Returns kExitFailed.
  int Failure(const std::string& name, const std::string& message,
              const nlohmann::json& more = nlohmann::json::object());
  // A line for the person following along (stderr, or stdout after SayOnStdout), unless
  // --quiet or --json.
  void Say(const std::string& line) const;
  // Makes Say write to standard output, for a command whose lines for a person are its whole
  // output: its own lines and Say's then keep their order when the output is piped.
  void SayOnStdout() { sayOnStdout_ = true; }
  // The size of the next transfer, for the progress display's figures.
  void ExpectTransfer(uint64_t bytes);

 private:
  // Reports the failed connect on the fixed port `path` (set by `from`): why the port would not
  // open when it did not, else the result's own sentence. Returns kExitFailed.
  int ConnectFailed(LONG result, const std::string& path, const std::string& from);
  // Tries each serial device in search order until a camera answers. Returns kExitOk with the
  // control connected, or the exit status after the failure was reported.
  int SearchForCamera();
  // Reports RESULT_NO_CAMERA for `what` with `cause`, then (on stderr) the ports of tried_ and
  // the next steps. Returns kExitFailed.
  int ReportNoCamera(const std::string& what, const std::string& cause);
  // Adds to a RESULT_NO_CAMERA object each port tried ("ports": PortCheckJson of each) and the
  // next steps ("nextSteps"): those of Start's connect, else of the control's last connect.
  void AddPortsTried(nlohmann::json& out) const;
  int Report(LONG result, const std::string& what, const std::string& cause, Topic topic,
             const nlohmann::json& more = nlohmann::json::object());
  // The bit rate (SetFeature 'baud') and, on a fixed port, SetFeature 'cmpt' 1.
  int ApplyLinkSettings(int64_t baud, const std::string& baudFrom, bool fixedPort);

  GlobalOptions options_;
  std::unique_ptr<BackgroundCamera> camera_;
  JpegHostProxy* proxy_ = nullptr;
  bool progressRegistered_ = false;
  bool sayOnStdout_ = false;
  std::vector<PortCheck> tried_;  // the ports Start's connect tried, while it reports a failure
  bool searched_ = false;         // that connect was a search, not a fixed port
  std::unique_ptr<CKavloCtrl> ctrl_;
};

// Reports bad usage on stderr ("kavlo: <message>"). Returns kExitUsage.
int UsageError(const std::string& message);

// `text` with every control character shown as \xNN: C0 (below 0x20), DEL and C1 (U+0080 to
// U+009F, as the two UTF-8 bytes that camera texts become). Names from the camera pass through
// it before they reach a terminal, so none can start a line, move the cursor or send an escape
// sequence.
std::string ForTerminal(std::string_view text);

// The record as text for a person: one "key: value" line per field, nested objects indented,
// lists of objects one item per line. Keys and texts go through ForTerminal.
std::string HumanText(const nlohmann::json& object);

}  // namespace kavlo::cli
