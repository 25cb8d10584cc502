// A folder that stands for the file system's root in tests of the port search: ROOT/dev with
// device names (links to pseudo-terminals, to missing paths, or plain files), ROOT/dev/serial/
// by-id links, and ROOT/sys/class/tty/NAME/type as the kernel shows a serial port's type.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kavlo::test {

class FakeDevices {
 public:
  FakeDevices() {
    char name[] = "/tmp/kavlo-devices-XXXXXX";
    if (mkdtemp(name)) root_ = name;
    // Others (the unprivileged user of the permission tests) may look inside.
    ::chmod(root_.c_str(), 0755);
    std::filesystem::create_directories(root_ + "/dev");
  }
  ~FakeDevices() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  FakeDevices(const FakeDevices&) = delete;
  FakeDevices& operator=(const FakeDevices&) = delete;

  const std::string& Root() const { return root_; }
  // The path of `name` under ROOT/dev ("ttyUSB0", "serial/by-id/usb-X").
  std::string Dev(const std::string& name) const { return root_ + "/dev/" + name; }

  // ROOT/dev/NAME as a symbolic link to `target` (absolute, or relative to the link's folder).
  void Link(const std::string& name, const std::string& target) const {
    const std::filesystem::path path = Dev(name);
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink(target, path);
  }
  // ROOT/dev/NAME as a plain file.
  void File(const std::string& name) const {
    const std::filesystem::path path = Dev(name);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path.string()) << "";
  }
  // The kernel's serial type of ROOT/dev/NAME ("0": no hardware behind the port).
  void SerialType(const std::string& name, const std::string& type) const {
    const std::string folder = root_ + "/sys/class/tty/" + name;
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/type") << type << "\n";
  }

 private:
  std::string root_;
};

}  // namespace kavlo::test
