/*
 * Turns the results of serial port checks into a table, advice, a one-sentence summary and JSON.
 * PortListLines builds its rows from PortStateWords, while PortCheckJson takes its state from
 * PortStateName, so people and programs get separate wordings of one result. For denied ports,
 * NextSteps passes the output of GatherPermissionFacts to PermissionAdvice, which decides from
 * those facts alone. The functions keep no state between calls; the system is asked about device
 * modes, users and groups while the permission facts are gathered.
 */
#include "port_report.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>

namespace kavlo::cli {
namespace {

// Two matching neighbours keep their own rows; from three on they share one.
constexpr size_t kShortestRun = 3;

bool IsAbsent(const PortCheck& check) {
  return check.open.status == PortOpenStatus::kAbsent;
}

// Works by exclusion: any source text other than these two counts as a fixed setting, and a new
// kind of search would have to be added here.
bool IsFixedSource(const PortCandidate& candidate) {
  return candidate.source != "search" && candidate.source != "--com";
}

// The device with its notes: the by-id name, the COM number of the control's own search, and
// where a fixed port was set.
std::string Label(const PortCheck& check) {
  std::string label = check.candidate.Name();
  if (check.candidate.comPort != 0)
    label += " (COM" + std::to_string(check.candidate.comPort) + ")";
  if (IsFixedSource(check.candidate)) label += " (from " + check.candidate.source + ")";
  return label;
}

// "ttyS12" -> ("/dev/ttyS", 12); nothing when the path does not end in digits.
std::optional<std::pair<std::string, unsigned long>> StemAndNumber(const std::string& path) {
  // Ends as the index of the first trailing digit: "/dev/ttyS12" has 11 characters and stops at 9,
  // giving the stem "/dev/ttyS" and the number 12.
  size_t digits = path.size();
  while (digits > 0 && path[digits - 1] >= '0' && path[digits - 1] <= '9') --digits;
  // At most nine digits are accepted, so the value fits even a 32-bit unsigned long and std::stoul
  // cannot throw for its range.
  if (digits == path.size() || path.size() - digits > 9) return {};
  return std::pair{path.substr(0, digits), std::stoul(path.substr(digits))};
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) {
    // Two names give "a and b", three give "a, b and c"; a single name stands alone.
    if (i > 0) joined += i + 1 == names.size() ? " and " : ", ";
    joined += names[i];
  }
  return joined;
}

std::string Octal(unsigned mode) {
  char text[8];
  // The mask drops the file type bits and leaves at most four octal digits, so the text fits the
  // buffer; 0600 keeps its leading zero.
  std::snprintf(text, sizeof text, "%04o", mode & 07777u);
  return text;
}

// Answers for the credentials this process runs with now, whatever the group database says. The
// effective and real groups are compared first because getgroups need not include them.
bool ProcessHasGroup(gid_t gid) {
  if (getegid() == gid || getgid() == gid) return true;
  // With size 0, getgroups just returns the count. If the second call fails, it gives -1 and the
  // group counts as not held.
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Asks the user and group databases, not the process. A yes here with a no from ProcessHasGroup
// means the membership has not reached this login.
bool UserListedInGroup(gid_t gid) {
  const passwd* user = getpwuid(getuid());
  if (!user) return false;
  // The primary group comes from the user's own entry; the group's member list often leaves such
  // users out.
  if (user->pw_gid == gid) return true;
  const std::string name = user->pw_name ? user->pw_name : "";
  const group* entry = getgrgid(gid);
  if (!entry || !entry->gr_mem) return false;
  for (char** member = entry->gr_mem; *member; ++member)
    if (name == *member) return true;
  return false;
}

}  // namespace

std::string PortStateName(const PortCheck& check) {
  if (check.open) {
    if (check.cameraAnswered) return "camera-answered";
    // "no-answer" needs a probe; a port that was merely opened is "present".
    return check.probed ? "no-answer" : "present";
  }
  return PortOpenStatusName(check.open.status);
}

std::string PortStateWords(const PortCheck& check) {
  if (check.open) {
    if (check.cameraAnswered) return "a camera answered";
    return check.probed ? "opened, but no camera answered" : "present (free)";
  }
  const PortOpenResult& open = check.open;
  switch (open.status) {
    case PortOpenStatus::kAbsent:
      // ENOENT and ENOTDIR mean that the path itself is missing; any other error under this status
      // is worded as a device without hardware.
      return open.systemError == ENOENT || open.systemError == ENOTDIR ? "absent (no such device)"
                                                                       : "absent (no hardware)";
    case PortOpenStatus::kInUse:
      return "busy (in use by another program)";
    case PortOpenStatus::kPermissionDenied:
      return open.group.empty()
                 ? "permission denied"
                 : "permission denied (the device belongs to the group \"" + open.group + "\")";
    case PortOpenStatus::kNotSerialDevice:
      return "not a serial device";
    case PortOpenStatus::kOther:
    case PortOpenStatus::kOpened:
      break;
  }
  return open.message.empty() ? "cannot be opened" : "cannot be opened: " + open.message;
}

// Joins neighbours in the order given, without sorting. Ports /dev/ttyS4 to /dev/ttyS31, all in
// the same state, become one row ending in "28 ports".
std::vector<std::string> PortListLines(const std::vector<PortCheck>& checks) {
  struct Row {
    std::string label;
    std::string words;
  };
  std::vector<Row> rows;
  // The step is left to the body: a joined run advances by its length, anything else by one.
  for (size_t i = 0; i < checks.size();) {
    const PortCheck& first = checks[i];
    const std::string words = PortStateWords(first);
    const auto firstNumber = StemAndNumber(first.candidate.device);
    size_t end = i + 1;
    // The offset is the distance from the first port of the run: after ttyS4, the check at offset
    // 2 must be ttyS6. A port with links, a COM number or a fixed source stays out, since a joined
    // row has no place for those notes.
    auto joins = [&](const PortCheck& next, size_t offset) {
      const auto number = StemAndNumber(next.candidate.device);
      return firstNumber && number && next.candidate.links.empty() && next.candidate.comPort == 0 &&
             !IsFixedSource(next.candidate) && number->first == firstNumber->first &&
             number->second == firstNumber->second + offset && PortStateWords(next) == words;
    };
    const bool mayJoin = first.candidate.links.empty() && first.candidate.comPort == 0 &&
                         !IsFixedSource(first.candidate);
    while (mayJoin && end < checks.size() && joins(checks[end], end - i)) ++end;
    if (end - i >= kShortestRun) {
      rows.push_back({first.candidate.device + " to " + checks[end - 1].candidate.device,
                      words + ", " + std::to_string(end - i) + " ports"});
      i = end;
    } else {
      // A run that is too short gives a row to its first port alone; the next pass starts again at
      // the second.
      rows.push_back({Label(first), words});
      ++i;
    }
  }
  // The padding goes after the colon: with a width of 12, a label of 10 gets three spaces, so all
  // the words start in one column.
  size_t width = 0;
  for (const Row& row : rows) width = std::max(width, row.label.size());
  std::vector<std::string> lines;
  for (const Row& row : rows)
    lines.push_back(row.label + ":" + std::string(width - row.label.size() + 1, ' ') + row.words);
  return lines;
}

PermissionFacts GatherPermissionFacts(const PortCheck& check) {
  PermissionFacts facts;
  facts.device = check.candidate.Name();
  facts.group = check.open.group;
  // Without the device's status, the usual case: a group that may open it.
  facts.groupMayOpen = true;
  struct stat st {};
  // stat follows symbolic links, so a link's path yields the mode and group of the device behind
  // it. On failure the facts set so far are returned.
  if (::stat(check.open.device.empty() ? check.candidate.device.c_str() : check.open.device.c_str(),
             &st) != 0)
    return facts;
  if (facts.group.empty()) {
    const group* entry = getgrgid(st.st_gid);
    facts.group = entry && entry->gr_name ? entry->gr_name : std::to_string(st.st_gid);
  }
  facts.mode = st.st_mode & 07777u;
  // The group needs both bits: mode 0620 lets it write but not read, and counts as closed to it.
  facts.groupMayOpen = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP);
  facts.inGroupNow = ProcessHasGroup(st.st_gid);
  facts.inGroupFile = UserListedInGroup(st.st_gid);
  return facts;
}

// The order matters: joining a group is no help when the mode shuts the group out, and a
// membership already in force must not lead to advice to log in again.
std::string PermissionAdvice(const PermissionFacts& facts) {
  const std::string& group = facts.group;
  if (group.empty()) return "ask the administrator for read and write access to " + facts.device;
  if (!facts.groupMayOpen) {
    return "only the owner of " + facts.device + " may open it (mode " + Octal(facts.mode) +
           "): ask the administrator for read and write access";
  }
  if (facts.inGroupNow) {
    return "you are in the group \"" + group + "\" and still may not open " + facts.device +
           ": ask the administrator for access";
  }
  if (facts.inGroupFile) {
    return "you were added to the group \"" + group +
           "\" after this login began: log out and in again (or run newgrp " + group + ")";
  }
  // The -a keeps the user's other supplementary groups; -G alone would replace them.
  return "you are not in the group \"" + group + "\" that may open " + facts.device +
         ": sudo usermod -aG " + group + " $USER, then log out and in again";
}

std::vector<std::string> NextSteps(const std::vector<PortCheck>& checks, bool fixedPort) {
  std::vector<std::string> steps;
  if (std::any_of(checks.begin(), checks.end(),
                  [](const PortCheck& c) { return c.cameraAnswered; }))
    return steps;

  // Permissions first: they are the one cause a person cannot see from the cable.
  std::vector<std::string> groups;
  // The map sorts its keys, so the separate list keeps the groups in the order first seen. The
  // pointers refer to elements of the caller's vector, which stays unchanged here.
  std::map<std::string, std::vector<const PortCheck*>> byGroup;
  std::vector<std::string> busy, silent;
  for (const PortCheck& check : checks) {
    if (check.open.status == PortOpenStatus::kPermissionDenied) {
      // Must come before the next line, where operator[] creates the key.
      if (!byGroup.count(check.open.group)) groups.push_back(check.open.group);
      byGroup[check.open.group].push_back(&check);
    } else if (check.open.status == PortOpenStatus::kInUse) {
      busy.push_back(check.candidate.Name());
    } else if (check.open && check.probed) {
      silent.push_back(check.candidate.Name());
    }
  }
  for (const std::string& group : groups) {
    const std::vector<const PortCheck*>& denied = byGroup[group];
    // The first denied port supplies the facts for its whole group; the joined names then replace
    // its own, giving one step per group.
    PermissionFacts facts = GatherPermissionFacts(*denied.front());
    std::vector<std::string> names;
    for (const PortCheck* check : denied) names.push_back(check->candidate.Name());
    facts.device = JoinNames(names);
    steps.push_back(PermissionAdvice(facts));
  }
  if (!busy.empty()) {
    steps.push_back("close the program that has " + JoinNames(busy) +
                    " open, or wait until it is done");
  }
  if (!silent.empty()) {
    steps.push_back(
        "check that the camera is switched on and its cable plugged in (no camera "
        "answered on " +
        JoinNames(silent) + ")");
  }
  // Also true for an empty list, so a search without candidates still yields a step.
  const bool nothingThere = std::none_of(checks.begin(), checks.end(), [](const PortCheck& c) {
    return c.open || c.open.status == PortOpenStatus::kPermissionDenied ||
           c.open.status == PortOpenStatus::kInUse;
  });
  if (nothingThere) {
    steps.push_back(fixedPort ? "check the device's path; kavlo ports lists the serial ports there "
                                "are"
                              : "connect the camera's cable or USB serial adapter (dmesg shows the "
                                "name a new adapter gets), or name the port with --port PATH");
  }
  return steps;
}

std::string SearchFailureSentence(const std::vector<PortCheck>& checks, const std::string& root) {
  if (checks.empty()) return "no serial port was found (looked for " + SearchedGroups(root) + ")";
  // The ports where a camera could be: those that opened or would open for someone.
  std::vector<const PortCheck*> there;
  for (const PortCheck& check : checks) {
    if (!IsAbsent(check) && check.open.status != PortOpenStatus::kNotSerialDevice)
      there.push_back(&check);
  }
  // Has to precede the all_of below, which would be true for an empty list and report denied
  // permissions.
  if (there.empty()) return "no serial device is connected (none of the ports looked at has one)";
  const bool onlyPermissions = std::all_of(there.begin(), there.end(), [](const PortCheck* check) {
    return check->open.status == PortOpenStatus::kPermissionDenied;
  });
  if (onlyPermissions) {
    return there.size() == 1 ? "permission denied on " + there.front()->candidate.Name() +
                                   ", the only serial port there is"
                             : "permission denied on every serial port there is";
  }
  return "no camera answered on the serial ports tried";
}

nlohmann::json PortCheckJson(const PortCheck& check, bool withProbe) {
  using nlohmann::json;
  const PortOpenResult& open = check.open;
  json links = json::array();
  // Starting from an empty array makes a port without links give [] instead of null.
  for (const std::string& link : check.candidate.links) links.push_back(link);
  // "cameraAnswered" is null when no probe was asked for or made, which keeps "not tried" apart
  // from false; "group" is null when the open result names none.
  return {{"port", check.port},
          {"device", open.device.empty() ? check.candidate.device : open.device},
          {"status", PortOpenStatusName(open.status)},
          {"systemError", open.systemError},
          {"systemMessage", open.message},
          {"group", open.group.empty() ? json() : json(open.group)},
          {"cameraAnswered", withProbe || check.probed ? json(check.cameraAnswered) : json()},
          {"name", check.candidate.Name()},
          {"links", std::move(links)},
          {"state", PortStateName(check)},
          {"source", check.candidate.source}};
}

}  // namespace kavlo::cli
