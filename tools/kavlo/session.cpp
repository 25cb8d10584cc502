#include "session.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "emulate.h"
#include "host_proxy.h"
#include "json_records.h"
#include "kavlo/host.h"
#include "kavlo/ports.h"
#include "kavlo/results.h"
#include "terminal_progress.h"

namespace kavlo::cli {

using nlohmann::json;

namespace {

constexpr int kFixedPort = 1;

std::string Scalar(const json& value) {
  if (value.is_string()) return ForTerminal(value.get<std::string>());
  return DumpJson(value);
}

void AppendHuman(const json& object, const std::string& indent, std::string& out) {
  for (const auto& [key, value] : object.items()) {
    if (value.is_object()) {
      out += indent + ForTerminal(key) + ":\n";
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

Session::Session(GlobalOptions options)
    : options_(std::move(options)), ctrl_(std::make_unique<CKavloCtrl>()) {}

Session::~Session() {
  ctrl_.reset();  // disconnects and closes the port before the camera goes away
  if (progressRegistered_) RevokeClassObject(CLSID_ProgressControl);
  if (proxy_) proxy_->Release();
  camera_.reset();
}

int Session::Start() {
  for (const auto& [number, path] : options_.bindings) {
    if (!BindPortPath(number, path))
      return UsageError("--com: cannot bind COM" + std::to_string(number));
  }
  bool fixedPort = false;
  if (options_.emulated) {
    std::string error;
    camera_ = BackgroundCamera::Start(error);
    if (!camera_) return LocalFailure("cannot start the emulated camera: " + error);
    BindPortPath(kFixedPort, camera_->SlavePath());
    fixedPort = true;
  } else if (!options_.port.empty()) {
    if (!BindPortPath(kFixedPort, options_.port)) return UsageError("--port: unusable path");
    fixedPort = true;
  }

  proxy_ = JpegHostProxy::Create();
  ctrl_->Initialize(proxy_);
  if (int status = ApplyLinkSettings(fixedPort); status != kExitOk) return status;
  if (fixedPort) {
    const LONG result = ctrl_->Connect(TRUE);
    if (result != 0) return ConnectFailed(result);
  }
  progressRegistered_ = SUCCEEDED(
      RegisterTerminalProgress(!options_.quiet && !options_.json && ::isatty(STDERR_FILENO)));
  return kExitOk;
}

int Session::ConnectFailed(LONG result) {
  const std::string port = camera_ ? camera_->SlavePath() : options_.port;
  const std::string what = "connecting to the camera on " + port;
  // A port that would not open at all is the real cause: say why rather than that no camera
  // answered.
  PortDiagnostics diagnostics;
  if (result == RESULT_NO_CAMERA && ctrl_->GetPortDiagnostics(&diagnostics) == 0) {
    const PortAttempt* last = diagnostics.LastAttempt();
    if (last && !last->open) return Failed(result, what, PortOpenMessage(last->open, port));
  }
  return Failed(result, what);
}

int Session::ApplyLinkSettings(bool fixedPort) {
  auto setSetting = [this](const char(&code)[5], LONG value, const char* what) {
    FeatureValueRecord record{};
    record.featureCode = FourCC(code);
    record.valueType = TAG_INTEGER;
    record.value.integer = value;
    const LONG result = ctrl_->SetFeature(&record);
    return result == 0 ? kExitOk : Failed(result, what);
  };
  if (options_.baud != 0) {
    if (int status = setSetting("baud", LONG(options_.baud), "setting the bit rate (--baud)");
        status != kExitOk)
      return status;
  }
  if (fixedPort) return setSetting("cmpt", kFixedPort, "choosing the fixed port");
  return kExitOk;
}

int Session::Done(json object) {
  json out = {{"result", 0}};
  for (auto& [key, value] : object.items()) out[key] = std::move(value);
  if (options_.json) {
    std::printf("%s\n", DumpJson(out).c_str());
  } else {
    out.erase("result");
    std::fputs(HumanText(out).c_str(), stdout);
  }
  std::fflush(stdout);
  return kExitOk;
}

int Session::Failed(LONG result, const std::string& what, const std::string& cause) {
  // ResultMessage names a camera status itself.
  const std::string sentence = cause.empty() ? std::string(ResultMessage(result)) : cause;
  std::fprintf(stderr, "kavlo: %s failed: %s (%s, %d)\n", ForTerminal(what).c_str(),
               ForTerminal(sentence).c_str(), ResultName(result), static_cast<int>(result));
  if (options_.json) {
    json out = ResultJson(result);
    out["message"] = what + " failed: " + sentence;
    if (result == RESULT_NO_CAMERA) out["ports"] = PortsTriedJson();
    std::printf("%s\n", DumpJson(out).c_str());
    std::fflush(stdout);
  }
  return kExitFailed;
}

int Session::LocalFailure(const std::string& message) {
  std::fprintf(stderr, "kavlo: %s\n", ForTerminal(message).c_str());
  if (options_.json) {
    json out = {{"result", -1}, {"name", "LOCAL_FAILURE"}, {"message", message}};
    std::printf("%s\n", DumpJson(out).c_str());
    std::fflush(stdout);
  }
  return kExitFailed;
}

json Session::PortsTriedJson() const {
  json ports = json::array();
  PortDiagnostics diagnostics;
  if (ctrl_->GetPortDiagnostics(&diagnostics) != 0) return ports;
  for (const PortAttempt& attempt : diagnostics.attempts) {
    const PortOpenResult& open = attempt.open;
    ports.push_back({{"port", attempt.port},
                     {"device", open.device},
                     {"status", PortOpenStatusName(open.status)},
                     {"systemError", open.systemError},
                     {"systemMessage", open.message},
                     {"group", open.group.empty() ? json() : json(open.group)},
                     {"cameraAnswered", attempt.cameraAnswered}});
  }
  return ports;
}

void Session::Say(const std::string& line) const {
  if (options_.quiet || options_.json) return;
  PrintLine(sayOnStdout_ ? stdout : stderr, ForTerminal(line));
}

void Session::ExpectTransfer(uint64_t bytes) {
  SetNextTransferSize(bytes);
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "kavlo: %s\n", ForTerminal(message).c_str());
  return kExitUsage;
}

std::string ForTerminal(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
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

bool ParseCameraPath(const std::string& text, HostFileRef& ref, std::string& error) {
  std::memset(&ref, 0, sizeof ref);
  ref.kind = 1;
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) {
    error =
        "\"" + text +
        "\" is not a camera path: give the drive, a colon and the path, as in 1:FOLDER/NAME.JPG";
    return false;
  }
  int drive = 0;
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    if ((c < '0' || c > '9') && !(i == 0 && c == '-' && colon > 1)) {
      error = "\"" + text + "\": the drive must be a number";
      return false;
    }
    if (c != '-') drive = drive * 10 + (c - '0');
    if (drive > 32767) {
      error = "\"" + text + "\": the drive number is too large";
      return false;
    }
  }
  if (text[0] == '-') drive = -drive;
  if (text.size() >= sizeof ref.path || text.find('\0') != std::string::npos) {
    error = "\"" + text + "\" is longer than a camera path can be (63 characters)";
    return false;
  }
  ref.drive = static_cast<int16_t>(drive);
  std::memcpy(ref.path, text.data(), text.size());
  return true;
}

}  // namespace kavlo::cli
