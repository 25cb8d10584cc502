// The camera behind --emulated: the default emulated camera served from a thread of this
// process on a new pseudo-terminal. A build without the emulator has the same class, whose Start
// says so.
#pragma once

#include <memory>
#include <string>

namespace kavlo::cli {

class BackgroundCamera {
 public:
  // A running camera, or null with `error`. The caller owns it; destroying it stops the camera.
  static std::unique_ptr<BackgroundCamera> Start(std::string& error);
  ~BackgroundCamera();
  BackgroundCamera(const BackgroundCamera&) = delete;
  BackgroundCamera& operator=(const BackgroundCamera&) = delete;

  // The pseudo-terminal's device path, for the control to open.
  const std::string& SlavePath() const { return slavePath_; }

 private:
  struct Serving;  // the emulator's front end and the thread that serves it
  BackgroundCamera();

  std::unique_ptr<Serving> serving_;
  std::string slavePath_;
};

}  // namespace kavlo::cli
