/*
 * Works out which port and bit rate to use by merging the command line, an environment variable
 * and a small config file. ResolveLinkSettings drives the rest: it checks the rate from the
 * command line, finds the file's path, has ReadConfigFile load the text and ParseConfigText turn
 * it into a ConfigFile, prints the warnings and leaves the choice to ChooseLinkSettings. Rates
 * from the command line and from the file are both held against the list that LinkBitRates gets
 * from the control. Reading and parsing report failure as false with a message, which ends up as a
 * usage error.
 */
#include "link_settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kavlo/kavlo_ctrl.h"
#include "kavlo/records.h"

namespace kavlo::cli {
namespace {

// Inclusive: a file of exactly 65536 bytes is still accepted.
constexpr size_t kMaxConfigBytes = 64 * 1024;

// The result is a view into the caller's text, so that text must outlive it. Text of nothing but
// blanks gives an empty view.
std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The value without a comment: a '#' after a blank starts one.
std::string_view WithoutComment(std::string_view value) {
  // Starts at 1 because a '#' counts only after a blank: "9600 # slow" gives "9600", while
  // "/dev/a#b" stays whole. A '#' in first place is left for the caller to handle.
  for (size_t i = 1; i < value.size(); ++i) {
    if (value[i] == '#' && (value[i - 1] == ' ' || value[i - 1] == '\t'))
      return Trim(value.substr(0, i));
  }
  return value;
}

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // As unsigned values, the bytes of UTF-8 characters lie above 0x7f and pass.
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

std::string RatesInWords(const std::vector<int64_t>& rates) {
  // Sorts a copy, so the caller's order stays as it was. 9600, 19200 and 38400 give "9600, 19200
  // or 38400".
  std::vector<int64_t> sorted = rates;
  std::sort(sorted.begin(), sorted.end());
  std::string words;
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) words += i + 1 == sorted.size() ? " or " : ", ";
    words += std::to_string(sorted[i]);
  }
  return words;
}

// A decimal number of at most nine digits.
bool ParseRate(std::string_view text, int64_t& rate) {
  // Nine digits reach 999999999 at most, so the sum below cannot overflow.
  if (text.empty() || text.size() > 9) return false;
  rate = 0;
  for (char c : text) {
    // Signs, blanks and points are refused too. On failure rate keeps the digits read so far:
    // "12x" leaves 12, so callers must look at the result first.
    if (c < '0' || c > '9') return false;
    rate = rate * 10 + (c - '0');
  }
  return true;
}

std::string Where(const std::string& path, int line) {
  return path + ":" + std::to_string(line);
}

}  // namespace

SettingsEnvironment SettingsEnvironment::FromProcess() {
  SettingsEnvironment environment;
  if (const char* port = std::getenv("KAVLO_PORT")) environment.kavloPort = port;
  if (const char* config = std::getenv("XDG_CONFIG_HOME")) environment.xdgConfigHome = config;
  // A HOME that is set but empty counts as unset, which brings in the password file.
  if (const char* home = std::getenv("HOME"); home && *home) {
    environment.home = home;
  } else if (const passwd* user = getpwuid(getuid()); user && user->pw_dir) {
    environment.home = user->pw_dir;
  }
  return environment;
}

std::vector<int64_t> LinkBitRates() {
  // The control's own list of choices, so that no second list of rates can drift from it.
  CKavloCtrl ctrl;
  CapabilityHead* head = nullptr;
  size_t size = 0;
  std::vector<int64_t> rates;
  if (ctrl.GetFeatureCapabilityAndSize(LONG(FourCC("baud")), &head, &size) != 0 || !head)
    return rates;
  if (head->kind == CAP_CHOICE_LIST && size >= sizeof(ChoiceListRecord)) {
    const auto* list = reinterpret_cast<const ChoiceListRecord*>(head);
    const size_t room = (size - sizeof(ChoiceListRecord)) / sizeof(ChoiceEntry);
    // The record's own count is capped by the entries that fit in the block, so the loop does not
    // read past its end.
    const size_t count = std::min<size_t>(list->entryCount, room);
    const ChoiceEntry* entries = ChoiceEntries(list);
    for (size_t i = 0; i < count; ++i) rates.push_back(entries[i].value);
  }
  // The block is the caller's to free; the rates have been copied out by now, and list and entries
  // point into it and must not be used afterwards.
  CoTaskMemFree(head);
  return rates;
}

std::string ConfigFilePath(const SettingsEnvironment& environment) {
  // A relative XDG_CONFIG_HOME is to be ignored, as the base directory rules say.
  if (!environment.xdgConfigHome.empty() && environment.xdgConfigHome.front() == '/')
    return environment.xdgConfigHome + "/kavlo/config";
  if (!environment.home.empty()) return environment.home + "/.config/kavlo/config";
  // An empty path makes ResolveLinkSettings go on without a config file.
  return {};
}

bool ParseConfigText(std::string_view text, const std::string& path, ConfigFile& config,
                     std::string& error) {
  // Clears what an earlier call left. After a failure, config may still hold settings from the
  // lines before the bad one.
  config = ConfigFile{};
  config.path = path;
  const std::vector<int64_t> rates = LinkBitRates();
  int number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a newline the rest of the text is the last line, and the empty view ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Lets files with CR LF line ends through; the '\r' would otherwise count as a control
    // character.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;

    const std::string where = Where(path, number);
    // Comes before any message that quotes the line, so quoted text holds no control character but
    // a tab. Comment lines have been skipped already and may hold anything.
    if (HasControlCharacter(line)) {
      error = where + ": the line holds a control character";
      return false;
    }
    const size_t equals = line.find('=');
    const std::string_view key = Trim(line.substr(0, equals));
    // Must come before the value is cut out: with no '=', equals + 1 would wrap to 0 and take the
    // whole line as the value.
    if (equals == std::string_view::npos || key.empty()) {
      error = where + ": \"" + std::string(line) +
              "\" is not a setting: write key = value, as in port = /dev/ttyUSB0";
      return false;
    }
    // Only the first '=' divides the line, so a value may contain others.
    const std::string_view value = WithoutComment(Trim(line.substr(equals + 1)));
    const std::string keyText(key);
    // Unknown keys leave before the value is looked at, so one without a value is still only a
    // warning.
    if (keyText != "port" && keyText != "baud") {
      config.warnings.push_back(where + ": unknown key \"" + keyText +
                                "\" ignored (the keys are port and baud)");
      continue;
    }
    // The '#' test catches "port = # none", which WithoutComment leaves as it is.
    if (value.empty() || value.front() == '#') {
      error = where + ": " + keyText + " has no value";
      return false;
    }
    // Refers to the line number kept for this key. Lines are numbered from 1, so 0 means not seen
    // yet; the number is stored at the end of the loop, once the value has been accepted.
    int& seenAt = keyText == "port" ? config.portLine : config.baudLine;
    if (seenAt != 0) {
      config.warnings.push_back(where + ": " + keyText + " given again; this line wins over line " +
                                std::to_string(seenAt));
    }
    if (keyText == "port") {
      if (value.front() != '/') {
        error = where + ": port = " + std::string(value) +
                ": give the device's full path, as in /dev/ttyUSB0";
        return false;
      }
      config.port = std::string(value);
    } else {
      int64_t rate = 0;
      if (!ParseRate(value, rate) || std::find(rates.begin(), rates.end(), rate) == rates.end()) {
        error = where + ": baud = " + std::string(value) + ": the bit rate must be one of " +
                RatesInWords(rates);
        return false;
      }
      config.baud = rate;
    }
    seenAt = number;
  }
  return true;
}

bool ReadConfigFile(const std::string& path, ConfigFile& config, std::string& error) {
  config = ConfigFile{};
  config.path = path;
  // A file that is not there, or in a folder this user may not look into (a home folder
  // inherited from another user), sets nothing.
  struct stat seen {};
  if (::stat(path.c_str(), &seen) != 0) return true;
  // O_NONBLOCK keeps the open from waiting on a pipe without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one; the check below then refuses both.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = path + ": cannot read the config file: " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Asks the open descriptor, not the path, so the file checked is the one that is read even if
  // the path has changed since stat.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = path + ": the config file is not a regular file";
    return false;
  }
  if (st.st_size > static_cast<off_t>(kMaxConfigBytes)) {
    ::close(fd);
    error = path + ": the config file is larger than 64 KiB";
    return false;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may change errno.
      const int code = errno;
      ::close(fd);
      error = path + ": cannot read the config file: " + std::strerror(code);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, size_t(n));
    // Checked again while reading, since the file may grow after its size was taken.
    if (text.size() > kMaxConfigBytes) {
      ::close(fd);
      error = path + ": the config file is larger than 64 KiB";
      return false;
    }
  }
  ::close(fd);
  return ParseConfigText(text, path, config, error);
}

LinkSettings ChooseLinkSettings(const GlobalOptions& options, const std::string& environmentPort,
                                const ConfigFile& config) {
  LinkSettings settings;
  // The first source that applies wins, and lower ones are not consulted. The emulated case leaves
  // the port empty but fills portFrom, which sets it apart from a search.
  if (options.emulated) {
    settings.portFrom = "--emulated";
  } else if (!options.port.empty()) {
    settings.port = options.port;
    settings.portFrom = "--port";
  } else if (!options.bindings.empty()) {
    settings.comSearch = true;  // the command line asks for the control's own search
  } else if (!environmentPort.empty()) {
    settings.port = environmentPort;
    settings.portFrom = "KAVLO_PORT";
  } else if (config.port) {
    settings.port = *config.port;
    settings.portFrom = Where(config.path, config.portLine);
  }
  // Chosen apart from the port, so --port can go together with a rate from the file. 0 means that
  // --baud was not given.
  if (options.baud != 0) {
    settings.baud = options.baud;
    settings.baudFrom = "--baud";
  } else if (config.baud) {
    settings.baud = *config.baud;
    settings.baudFrom = Where(config.path, config.baudLine);
  }
  return settings;
}

int ResolveLinkSettings(const GlobalOptions& options, const SettingsEnvironment& environment,
                        LinkSettings& settings) {
  if (options.baud != 0) {
    const std::vector<int64_t> rates = LinkBitRates();
    if (std::find(rates.begin(), rates.end(), options.baud) == rates.end()) {
      return UsageError("--baud: " + std::to_string(options.baud) +
                        " is not a bit rate of the link: give one of " + RatesInWords(rates));
    }
  }
  ConfigFile config;
  const std::string path = ConfigFilePath(environment);
  std::string error;
  // On a bad file this returns before any warning is printed and before settings is assigned.
  if (!path.empty() && !ReadConfigFile(path, config, error)) return UsageError(error);
  for (const std::string& warning : config.warnings)
    std::fprintf(stderr, "kavlo: %s\n", ForTerminal(warning).c_str());
  settings = ChooseLinkSettings(options, environment.kavloPort, config);
  return kExitOk;
}

}  // namespace kavlo::cli
