// Serial ports as the host sees them: which device each COM port number opens, what happened when
// a port was opened, and what the control's last connect found on the ports it tried.
//
// COM port numbers map to devices through one table shared by the whole process: a number bound
// with BindPortPath opens that path, any other number the platform's default name
// (/dev/ttyS{n-1} on POSIX systems, \\.\COMn on Windows). The table is safe to use from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kavlo/export.h"

namespace kavlo {

// Port numbers the table accepts.
constexpr int kFirstPortNumber = 1;
constexpr int kLastPortNumber = 255;

// Why a port did or did not open. Columns: constant, value, short name (stable, for programs),
// words for a person.
#define KAVLO_PORT_OPEN_STATUSES(X)                                  \
  X(kOpened, 0, "opened", "opened")                                  \
  X(kAbsent, 1, "absent", "no such device")                          \
  X(kInUse, 2, "in-use", "in use by another program")                \
  X(kPermissionDenied, 3, "permission-denied", "permission denied")  \
  X(kNotSerialDevice, 4, "not-serial-device", "not a serial device") \
  X(kOther, 5, "other", "cannot be opened")

#define KAVLO_DECLARE_PORT_STATUS(constant, value, name, words) constant = value,
enum class PortOpenStatus : int { KAVLO_PORT_OPEN_STATUSES(KAVLO_DECLARE_PORT_STATUS) };
#undef KAVLO_DECLARE_PORT_STATUS

// The outcome of opening one port. A default result says only that nothing was opened.
struct PortOpenResult {
  PortOpenStatus status = PortOpenStatus::kOther;
  std::string device;   // the device path (POSIX) or name (Windows) that was opened or tried
  int systemError = 0;  // errno or GetLastError() of the call that failed; 0 when none did
  std::string message;  // the system's text for systemError, or ours when no call failed
  std::string group;    // permission denied on POSIX: the group that owns the device, if known

  // True when the port opened, so that `if (!port.Open(n))` reads as it should.
  explicit operator bool() const { return status == PortOpenStatus::kOpened; }
};

// One port tried by a connect.
struct PortAttempt {
  int port = 0;                 // the COM port number
  PortOpenResult open;          // how opening it went
  bool cameraAnswered = false;  // it opened and a camera completed the handshake there
};

// A connection lost because its device went away while the port was open: a USB adapter
// unplugged, the device removed, the line hung up. The member that found it returned
// RESULT_COMM_FAILED and the port was closed.
struct PortLoss {
  int port = 0;         // the COM port of the lost connection; 0 when none was lost
  std::string device;   // the device path (POSIX) or name (Windows) it had open
  int systemError = 0;  // errno or GetLastError() that said so; 0 for a hang-up or an absence
  // A sentence for a person: "/dev/ttyUSB0 went away while in use (unplugged or removed):
  // Input/output error".
  std::string message;

  // True when a connection was lost, so that `if (diagnostics.lost)` reads as it should.
  explicit operator bool() const { return port != 0; }
};

// What the control knows of its ports (CKavloCtrl::GetPortDiagnostics).
struct PortDiagnostics {
  int actualPort = 0;        // the port of the connection; 0 when not connected
  std::string actualDevice;  // the device of actualPort; empty when actualPort is 0
  // Every port the last connect tried, in order (a search stops at the first camera; a
  // cancelled one at the cancel). Empty before the first connect.
  std::vector<PortAttempt> attempts;
  // The last connection lost because its device went away, until a later connect finds a
  // camera; empty (port 0) otherwise.
  PortLoss lost;

  // The port tried last, or null when none was tried.
  const PortAttempt* LastAttempt() const { return attempts.empty() ? nullptr : &attempts.back(); }
};

// The short name of a status ("in-use"), stable for programs and JSON. Never null.
KAVLO_API const char* PortOpenStatusName(PortOpenStatus status);

// A sentence for a person about the result, naming the port `shownName` (the result's device
// when empty): "cannot open /dev/ttyUSB0: in use by another program", "cannot open /dev/ttyUSB0:
// permission denied (the device belongs to the group "dialout")", "cannot open COM3: <the
// system's message>", or "/dev/ttyUSB0 opened".
KAVLO_API std::string PortOpenMessage(const PortOpenResult& result,
                                      const std::string& shownName = {});

// Binds COM `portNumber` to `path`, replacing an earlier binding. False (and nothing changes)
// when the number is outside 1..255 or the path is empty or holds a NUL character.
KAVLO_API bool BindPortPath(int portNumber, const std::string& path);

// Removes the binding of one port; a port without a binding is left as it is.
KAVLO_API void ClearPortPath(int portNumber);

// Removes every binding.
KAVLO_API void ClearPortPaths();

// The path bound to COM `portNumber`, or nothing when it has none (or the number is out of range).
KAVLO_API std::optional<std::string> BoundPortPath(int portNumber);

// The device COM `portNumber` opens on this platform: the bound path, else the default name.
// Empty when the number is outside 1..255.
KAVLO_API std::string PortDevicePath(int portNumber);

// Opens `device` the way the control opens a port (exclusively, as a serial line) and closes it
// again at once, sending nothing. Says whether it is there, in use, allowed and a serial device.
KAVLO_API PortOpenResult ProbePortPath(const std::string& device);

}  // namespace kavlo
