/*
 * Lists the serial devices a camera may be on and tries them through the control, recording the
 * outcome of each in a PortCheck. FindSerialPorts and ComPortCandidates produce the candidates,
 * and WithFixedPortFirst puts a chosen port at the head of such a list. A candidate then goes to
 * TryPort, which connects, or to OpenOnly, which opens the device without connecting. Two paths
 * count as one device when their resolved forms are equal. ChecksFromDiagnostics brings the
 * control's own record of a connect into the same PortCheck form, so the same reports serve both
 * kinds of search.
 */
#include "port_search.h"

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "kavlo/records.h"
#include "kavlo/results.h"

namespace kavlo::cli {
namespace {

constexpr int kSearchPort = 1;  // the COM number each candidate is bound to while it is tried
constexpr const char* kNumberedGroupsFirst[] = {"ttyUSB", "ttyACM"};
constexpr const char* kBuiltInGroup = "ttyS";
constexpr const char* kByIdFolder = "/dev/serial/by-id";

// The names in `folder` (without "." and ".."), or none when it cannot be read.
std::vector<std::string> FolderNames(const std::string& folder) {
  // readdir promises no order, so callers sort what they get. A missing folder gives an empty
  // list, which makes its group simply contribute no candidates.
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// The number after `prefix` in `name` ("ttyUSB12" -> 12), or nothing when the rest of the name
// is not all digits.
std::optional<unsigned long> NumberAfter(const std::string& name, const std::string& prefix) {
  // A name equal to the prefix, such as a bare "ttyUSB", has no number and is left out.
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return {};
  const std::string digits = name.substr(prefix.size());
  // At most nine digits are accepted: 999999999 fits even a 32-bit unsigned long, so stoul below
  // cannot throw for a value out of range.
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return {};
  return std::stoul(digits);
}

// The numbered devices of one group, in numeric order.
std::vector<std::string> NumberedDevices(const std::vector<std::string>& names,
                                         const std::string& prefix) {
  std::vector<std::pair<unsigned long, std::string>> found;
  for (const std::string& name : names) {
    if (std::optional<unsigned long> number = NumberAfter(name, prefix))
      found.emplace_back(*number, name);
  }
  // Pairs compare by number first, so ttyUSB2 comes before ttyUSB10, which a sort by name would
  // reverse. The name decides between equal numbers, as in ttyUSB01 and ttyUSB1.
  std::sort(found.begin(), found.end());
  std::vector<std::string> ordered;
  for (auto& [number, name] : found) ordered.push_back(std::move(name));
  return ordered;
}

// Order for people: runs of digits compare as numbers ("port2" before "port10").
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool digitA = a[i] >= '0' && a[i] <= '9';
    const bool digitB = b[j] >= '0' && b[j] <= '9';
    // Two runs of digits are compared whole and without leading zeros. For "port2" and "port10"
    // the runs are "2" and "10"; one digit against two settles it, and "port2" comes first.
    // Nothing is converted to an integer, so long serial numbers in by-id names cannot overflow.
    if (digitA && digitB) {
      size_t endA = i, endB = j;
      while (endA < a.size() && a[endA] >= '0' && a[endA] <= '9') ++endA;
      while (endB < b.size() && b[endB] >= '0' && b[endB] <= '9') ++endB;
      const std::string_view runA = std::string_view(a).substr(i, endA - i);
      const std::string_view runB = std::string_view(b).substr(j, endB - j);
      // A run of zeros alone has no other digit to find, and the search gives npos. The min turns
      // that into the run's length, so substr yields an empty view instead of throwing.
      const std::string_view trimmedA =
          runA.substr(std::min(runA.find_first_not_of('0'), runA.size()));
      const std::string_view trimmedB =
          runB.substr(std::min(runB.find_first_not_of('0'), runB.size()));
      // Without leading zeros the longer run is the larger number; only runs of equal length need
      // their digits compared.
      if (trimmedA.size() != trimmedB.size()) return trimmedA.size() < trimmedB.size();
      if (trimmedA != trimmedB) return trimmedA < trimmedB;
      i = endA, j = endB;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i, ++j;
  }
  // One name is used up here, and the one with less left comes first. Names that differ just in
  // leading zeros, as "port01" and "port1", leave nothing on either side and count as equal.
  return a.size() - i < b.size() - j;
}

// Follows every link to the real path, which serves as the device's identity. When realpath fails,
// for instance because the device does not exist, the path itself is returned, so there is still a
// key to compare. The buffer realpath allocates is freed here.
std::string Resolved(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string resolved = real;
  std::free(real);
  return resolved;
}

// True when the kernel says the built-in port `name` has no hardware behind it (its serial
// type is 0, "unknown"); opening such a port fails with EIO, and as a user outside the port's
// group with "permission denied", which would be misleading.
bool KernelListsNoHardware(const std::string& root, const std::string& name) {
  // A missing or unreadable type file gives false, so a port the kernel says nothing about is
  // still tried.
  std::ifstream in(root + "/sys/class/tty/" + name + "/type");
  std::string type;
  return in && std::getline(in, type) && type == "0";
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Builds the result for a port that was decided on without an open, so that reports can treat it
// like one that came from a real attempt.
PortOpenResult NotOpened(const std::string& device, PortOpenStatus status, std::string message) {
  PortOpenResult result;
  result.status = status;
  result.device = device;
  result.message = std::move(message);
  return result;
}

}  // namespace

// Uses the first link: "/dev/ttyUSB0" with the link "/dev/serial/by-id/usb-A" gives "/dev/ttyUSB0
// (usb-A)".
std::string PortCandidate::Name() const {
  if (links.empty()) return device;
  return device + " (" + BaseName(links.front()) + ")";
}

std::string SearchRoot() {
  const char* root = std::getenv("KAVLO_TEST_ROOT");
  return root ? root : "";
}

std::string SearchedGroups(const std::string& root) {
  const std::string dev = root + "/dev/";
  return dev + "ttyUSB*, " + dev + "ttyACM*, " + root + kByIdFolder + "/* and " + dev + "ttyS*";
}

std::vector<PortCandidate> FindSerialPorts(const std::string& root) {
  std::vector<PortCandidate> candidates;
  // Holds indexes and not pointers, because push_back may move the candidates to new storage.
  std::map<std::string, size_t> byResolved;  // resolved path -> index in candidates
  auto add = [&](const std::string& path, bool isLink, bool noHardware) {
    const std::string resolved = Resolved(path);
    if (const auto seen = byResolved.find(resolved); seen != byResolved.end()) {
      // A link to a device already listed becomes one of its names and adds no second try. A link
      // whose target is not listed yet becomes a candidate itself, with the link as the path to
      // open.
      if (isLink) candidates[seen->second].links.push_back(path);
      return;
    }
    PortCandidate candidate;
    candidate.device = path;
    candidate.resolved = resolved;
    candidate.noHardware = noHardware;
    byResolved.emplace(resolved, candidates.size());
    candidates.push_back(std::move(candidate));
  };

  const std::string dev = root + "/dev";
  const std::vector<std::string> names = FolderNames(dev);
  // The order of the add calls is the search order, and the first path that reaches a device
  // decides its place and its `device`. The numbered USB nodes therefore go in before the by-id
  // links that usually point at them.
  for (const char* prefix : kNumberedGroupsFirst) {
    for (const std::string& name : NumberedDevices(names, prefix))
      add(dev + "/" + name, false, false);
  }
  const std::string byId = root + kByIdFolder;
  std::vector<std::string> links = FolderNames(byId);
  std::sort(links.begin(), links.end(), NaturalLess);
  for (const std::string& link : links) add(byId + "/" + link, true, false);
  for (const std::string& name : NumberedDevices(names, kBuiltInGroup))
    add(dev + "/" + name, false, KernelListsNoHardware(root, name));
  return candidates;
}

std::vector<PortCandidate> ComPortCandidates() {
  std::vector<PortCandidate> candidates;
  // These candidates carry their COM number, which makes TryPort use the existing binding and not
  // bind COM1 anew.
  for (int port = 1; port <= 6; ++port) {
    PortCandidate candidate;
    candidate.device = PortDevicePath(port);
    candidate.resolved = Resolved(candidate.device);
    candidate.comPort = port;
    candidate.source = "--com";
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

std::vector<PortCandidate> WithFixedPortFirst(std::vector<PortCandidate> candidates,
                                              const std::string& path, const std::string& source) {
  PortCandidate fixed;
  fixed.device = path;
  fixed.resolved = Resolved(path);
  fixed.source = source;
  // Compares resolved paths, so a port given as a by-id link also matches its ttyUSB node. The
  // path the person gave stays the one to open, and it is left out of the links so that it is not
  // listed twice.
  for (auto it = candidates.begin(); it != candidates.end(); ++it) {
    if (it->resolved == fixed.resolved) {
      for (std::string& link : it->links)
        if (link != path) fixed.links.push_back(std::move(link));
      // erase invalidates the iterator, so the loop must end here. One match is enough for a list
      // in which each device stands once.
      candidates.erase(it);
      break;
    }
  }
  candidates.insert(candidates.begin(), std::move(fixed));
  return candidates;
}

LONG TryPort(CKavloCtrl& ctrl, const PortCandidate& candidate, PortCheck& check) {
  check = PortCheck{};
  check.candidate = candidate;
  if (candidate.noHardware) {
    check.open = NotOpened(candidate.device, PortOpenStatus::kAbsent, "no hardware");
    return RESULT_NO_CAMERA;
  }
  // Stands until the control reports an attempt, so an early return or missing diagnostics leave
  // "not tried" in the check.
  check.open = NotOpened(candidate.device, PortOpenStatus::kOther, "not tried");
  const int port = candidate.comPort != 0 ? candidate.comPort : kSearchPort;
  // A searched device has no COM number and takes over COM1 for this try; the next candidate binds
  // the same number again.
  if (candidate.comPort == 0 && !BindPortPath(port, candidate.device)) {
    check.open.message = "the path cannot be used";
    return RESULT_INVALID_ARG;
  }
  FeatureValueRecord fixed{};
  fixed.featureCode = FourCC("cmpt");
  fixed.valueType = TAG_INTEGER;
  fixed.value.integer = port;
  // The fixed port must be set before Connect, which would otherwise not be limited to this
  // candidate.
  if (const LONG result = ctrl.SetFeature(&fixed); result != 0) return result;
  const LONG result = ctrl.Connect(TRUE);
  PortDiagnostics diagnostics;
  // Read whether or not Connect succeeded, since a failed attempt is what the reports need to
  // explain. The last attempt is the one for this candidate.
  if (ctrl.GetPortDiagnostics(&diagnostics) == 0) {
    if (const PortAttempt* attempt = diagnostics.LastAttempt()) {
      check.port = attempt->port;
      check.open = attempt->open;
      check.probed = bool(attempt->open);
      check.cameraAnswered = attempt->cameraAnswered;
    }
  }
  return result;
}

// `probed` and `cameraAnswered` stay false, as nothing is sent to the device.
PortCheck OpenOnly(const PortCandidate& candidate) {
  PortCheck check;
  check.candidate = candidate;
  check.open = candidate.noHardware
                   ? NotOpened(candidate.device, PortOpenStatus::kAbsent, "no hardware")
                   : ProbePortPath(candidate.device);
  return check;
}

// Keeps the order of the attempts. The result is empty when the control has no diagnostics to
// give, and `resolved` is just the opened path, with links not followed.
std::vector<PortCheck> ChecksFromDiagnostics(const CKavloCtrl& ctrl) {
  std::vector<PortCheck> checks;
  PortDiagnostics diagnostics;
  if (ctrl.GetPortDiagnostics(&diagnostics) != 0) return checks;
  for (const PortAttempt& attempt : diagnostics.attempts) {
    PortCheck check;
    check.candidate.device = attempt.open.device;
    check.candidate.resolved = attempt.open.device;
    check.candidate.comPort = attempt.port;
    check.port = attempt.port;
    check.open = attempt.open;
    check.probed = bool(attempt.open);
    check.cameraAnswered = attempt.cameraAnswered;
    checks.push_back(std::move(check));
  }
  return checks;
}

}  // namespace kavlo::cli
