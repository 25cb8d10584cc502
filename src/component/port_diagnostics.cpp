// What the control tells its host about the ports: the one in use, and how each port the last
// connect tried answered.
#include <new>

#include "component/control_core.h"

namespace kavlo {

void ControlCore::NotePortTry(int port, bool cameraAnswered) noexcept {
  const PortOpenResult* open = camera_.LastPortOpen();
  if (!open) return;
  try {
    PortAttempt attempt;
    attempt.port = port;
    attempt.open = *open;
    attempt.cameraAnswered = cameraAnswered;
    portTries_.push_back(std::move(attempt));
  } catch (const std::bad_alloc&) {
    // Diagnostics only: the connect goes on without this record.
  }
}

LONG ControlCore::GetPortDiagnostics(PortDiagnostics* pDiagnostics) const {
  if (pDiagnostics == nullptr) return RESULT_INVALID_ARG;
  try {
    PortDiagnostics copy;
    copy.actualPort = actualPort_;
    copy.attempts = portTries_;
    copy.lost = camera_.LastLoss();
    if (actualPort_ != 0) {
      for (const PortAttempt& attempt : portTries_)
        if (attempt.port == actualPort_ && attempt.cameraAnswered)
          copy.actualDevice = attempt.open.device;
    }
    *pDiagnostics = std::move(copy);
    return 0;
  } catch (const std::bad_alloc&) {
    return RESULT_OUT_OF_MEMORY;
  }
}

}  // namespace kavlo
