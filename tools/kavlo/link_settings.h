// Where the camera's port and bit rate come from when the command line does not give them: the
// environment (KAVLO_PORT) and the config file ($XDG_CONFIG_HOME/kavlo/config).
//
// Precedence: the command line (--port, --emulated, --com, --baud), then KAVLO_PORT, then the
// config file, then the port search and the control's default bit rate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session.h"

namespace kavlo::cli {

// The settings of a config file. Every field is empty when the file does not exist.
struct ConfigFile {
  std::string path;  // the file read, for messages
  std::optional<std::string> port;
  int portLine = 0;
  std::optional<int64_t> baud;
  int baudLine = 0;
  std::vector<std::string> warnings;  // "PATH:LINE: ..." for lines that were ignored
};

// What the process was started with that bears on the settings.
struct SettingsEnvironment {
  std::string kavloPort;      // KAVLO_PORT
  std::string xdgConfigHome;  // XDG_CONFIG_HOME
  std::string home;           // HOME, else the user's home folder from the password file

  static SettingsEnvironment FromProcess();
};

// The port and bit rate to use, and where each came from.
struct LinkSettings {
  std::string port;        // the fixed port; empty: search
  std::string portFrom;    // "--port", "KAVLO_PORT", "PATH:LINE" of the config file; empty: search
  bool comSearch = false;  // --com given: the control's own search over COM1 to COM6
  int64_t baud = 0;        // 0: the control's default
  std::string baudFrom;    // "--baud" or "PATH:LINE"
};

// The bit rates the control asks a camera for (its 'baud' choices), in the control's order.
std::vector<int64_t> LinkBitRates();

// The config file's path: $XDG_CONFIG_HOME/kavlo/config when XDG_CONFIG_HOME is an absolute
// path, else $HOME/.config/kavlo/config; empty when neither is known.
std::string ConfigFilePath(const SettingsEnvironment& environment);

// Reads the settings from `text`, the content of the file `path`. One setting a line,
// `key = value`; blank lines and lines starting with '#' are comments, as is the rest of a line
// from a '#' that follows a blank. Keys: port (an absolute device path) and baud (one of
// LinkBitRates). An unknown key, or a key given again, is a warning and the line is ignored or
// wins. False with `error` ("PATH:LINE: ...") for a line that cannot be used.
bool ParseConfigText(std::string_view text, const std::string& path, ConfigFile& config,
                     std::string& error);

// Reads the config file at `path`. A missing file gives an empty ConfigFile. False with `error`
// when the file cannot be read, is not a regular file, is larger than 64 KiB, or holds a bad
// line.
bool ReadConfigFile(const std::string& path, ConfigFile& config, std::string& error);

// Applies the precedence to the command line's options, KAVLO_PORT and the config file.
LinkSettings ChooseLinkSettings(const GlobalOptions& options, const std::string& environmentPort,
                                const ConfigFile& config);

// Reads the config file of `environment` and chooses the settings, printing the file's warnings
// on stderr. Returns kExitOk, or kExitUsage after reporting a bad config file.
int ResolveLinkSettings(const GlobalOptions& options, const SettingsEnvironment& environment,
                        LinkSettings& settings);

}  // namespace kavlo::cli
