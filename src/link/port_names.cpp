// The process-wide table of COM port bindings.
#include "link/port_names.h"

#include <charconv>
#include <map>
#include <mutex>

namespace kavlo {
namespace {

struct PortTable {
  std::mutex mutex;
  std::map<int, std::string> paths;
};

PortTable& Table() {
  static PortTable table;
  return table;
}

bool ValidNumber(int portNumber) {
  return portNumber >= kFirstPortNumber && portNumber <= kLastPortNumber;
}

}  // namespace

bool BindPortPath(int portNumber, const std::string& path) {
  if (!ValidNumber(portNumber) || path.empty() || path.find('\0') != std::string::npos) {
    return false;
  }
  PortTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.paths[portNumber] = path;
  return true;
}

bool BindPortArgument(const std::string& argument) {
  const size_t equals = argument.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  int portNumber = 0;
  const char* first = argument.data();
  const char* last = argument.data() + equals;
  const auto [end, error] = std::from_chars(first, last, portNumber);
  if (error != std::errc() || end != last) return false;
  return BindPortPath(portNumber, argument.substr(equals + 1));
}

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
  return it->second;
}

std::string PosixPortDevicePath(int portNumber) {
  if (!ValidNumber(portNumber)) return {};
  if (std::optional<std::string> bound = BoundPortPath(portNumber)) return *bound;
  return "/dev/ttyS" + std::to_string(portNumber - 1);
}

}  // namespace kavlo
