// The table that maps COM port numbers to device paths.
//
// The host binds paths to numbers (the command-line tool's --port PATH binds COM1, --com N=PATH
// binds COM N); a number without a binding has the platform's default name. The table is shared by
// the whole process and safe to use from any thread.
#pragma once

#include <optional>
#include <string>

namespace kavlo {

// Port numbers the table accepts.
constexpr int kFirstPortNumber = 1;
constexpr int kLastPortNumber = 255;

// Binds COM `portNumber` to `path`, replacing an earlier binding. False (and nothing changes)
// when the number is outside 1..255 or the path is empty or holds a NUL character.
bool BindPortPath(int portNumber, const std::string& path);

// Parses "N=PATH" (as given to --com) and binds it. False, with nothing bound, when the text is
// not a port number in 1..255, an equals sign and a non-empty path.
bool BindPortArgument(const std::string& argument);

// Removes the binding of one port; a port without a binding is left as it is.
void ClearPortPath(int portNumber);

// Removes every binding.
void ClearPortPaths();

// The path bound to COM `portNumber`, or nothing when it has none (or the number is out of range).
std::optional<std::string> BoundPortPath(int portNumber);

// The device path of COM `portNumber` on POSIX systems: the bound path, else /dev/ttyS{n-1}.
// Empty when the number is outside 1..255.
std::string PosixPortDevicePath(int portNumber);

}  // namespace kavlo
