// The process-wide table of COM port bindings, the default device names, and the words for what
// an open found.
#include "link/port_names.h"

#include <map>
#include <mutex>

namespace kavlo {
namespace {

// Maps COM port numbers to device names and builds the results and messages of a port open.
// Bindings live in one shared table, and the functions that touch it hold its mutex while they do.
// The two device-name functions look there first and compute the platform's default only when
// nothing is bound. The result helpers fill a PortOpenResult, which PortOpenMessage turns into one
// line of text with the words of the status rows.
struct PortTable {
  std::mutex mutex;
  std::map<int, std::string> paths;
};

// Constructed on the first call, which C++ makes thread-safe, so static initializers elsewhere can
// bind ports too.
PortTable& Table() {
  static PortTable table;
  return table;
}

bool ValidNumber(int portNumber) {
  return portNumber >= kFirstPortNumber && portNumber <= kLastPortNumber;
}

struct StatusText {
  PortOpenStatus status;
  const char* name;
  const char* words;
};

#define KAVLO_PORT_STATUS_ROW(constant, value, name, words) {PortOpenStatus::constant, name, words},
constexpr StatusText kStatusTexts[] = {KAVLO_PORT_OPEN_STATUSES(KAVLO_PORT_STATUS_ROW)};
#undef KAVLO_PORT_STATUS_ROW

const StatusText& TextOf(PortOpenStatus status) {
  for (const StatusText& row : kStatusTexts)
    if (row.status == status) return row;
  // Indexes by the enum's value, so the kOther row must stand at the position equal to that value.
  return kStatusTexts[static_cast<int>(PortOpenStatus::kOther)];
}

}  // namespace

const char* PortOpenStatusName(PortOpenStatus status) {
  return TextOf(status).name;
}

std::string PortOpenMessage(const PortOpenResult& result, const std::string& shownName) {
  const std::string& name = shownName.empty() ? result.device : shownName;
  switch (result.status) {
    case PortOpenStatus::kOpened:
      return name + " opened";
    case PortOpenStatus::kPermissionDenied:
      // Without a known group, the general line at the end is used.
      if (!result.group.empty()) {
        return "cannot open " + name + ": " + TextOf(result.status).words +
               " (the device belongs to the group \"" + result.group + "\")";
      }
      break;
    case PortOpenStatus::kOther:
      // Uses the system's own text instead of the table's words, and no colon when that text is
      // empty.
      return "cannot open " + name + (result.message.empty() ? "" : ": " + result.message);
    case PortOpenStatus::kAbsent:
    case PortOpenStatus::kInUse:
    case PortOpenStatus::kNotSerialDevice:
      break;
  }
  return "cannot open " + name + ": " + TextOf(result.status).words;
}

bool BindPortPath(int portNumber, const std::string& path) {
  // A NUL inside the path would cut it short once it is passed on as a C string.
  if (!ValidNumber(portNumber) || path.empty() || path.find('\0') != std::string::npos) {
    return false;
  }
  PortTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.paths[portNumber] = path;
  return true;
}

// Erasing an unbound or out-of-range number changes nothing, so no check is needed.
void ClearPortPath(int portNumber) {
  PortTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.paths.erase(portNumber);
}

void ClearPortPaths() {
  PortTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.paths.clear();
}

std::optional<std::string> BoundPortPath(int portNumber) {
  PortTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto it = table.paths.find(portNumber);
  if (it == table.paths.end()) return std::nullopt;
  // Copied while the lock is held, so a later rebind cannot change the caller's string.
  return it->second;
}

std::string PosixPortDevicePath(int portNumber) {
  if (!ValidNumber(portNumber)) return {};
  if (std::optional<std::string> bound = BoundPortPath(portNumber)) return *bound;
  // The ttyS devices count from 0: COM1 is /dev/ttyS0.
  return "/dev/ttyS" + std::to_string(portNumber - 1);
}

std::string Win32PortDeviceName(int portNumber) {
  if (!ValidNumber(portNumber)) return {};
  if (std::optional<std::string> bound = BoundPortPath(portNumber)) return *bound;
  return "\\\\.\\COM" + std::to_string(portNumber);
}

PortOpenResult PortOpened(std::string device) {
  PortOpenResult result;
  result.status = PortOpenStatus::kOpened;
  result.device = std::move(device);
  return result;
}

PortOpenResult PortOpenFailed(PortOpenStatus status, std::string device, int systemError,
                              std::string message) {
  PortOpenResult result;
  result.status = status;
  result.device = std::move(device);
  result.systemError = systemError;
  result.message = std::move(message);
  return result;
}

// With no path to report, the device is the number itself, such as "COM300", and the system error
// is 0.
PortOpenResult NoSuchPortNumber(int portNumber) {
  return PortOpenFailed(PortOpenStatus::kAbsent, "COM" + std::to_string(portNumber), 0,
                        "no COM port has this number (1 to 255)");
}

}  // namespace kavlo
