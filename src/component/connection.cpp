// The connection manager: Connect, IsConnected, and the steps every camera member takes to
// bring the link up and to drop it after a failed exchange.
#include <cstdint>
#include <memory>

#include "commands/message_format.h"
#include "component/link_factory.h"
#include "component/progress_window.h"
#include "component/string_table.h"
#include "kavlo/kavlo_ctrl.h"
#include "link/serial_link.h"

namespace kavlo {

namespace {

constexpr int kFirstSearchPort = 1;
constexpr int kLastSearchPort = 6;
constexpr uint32_t kPauseAfterTryMs = 200;
constexpr uint32_t kShowSuccessMs = 2000;
constexpr uint32_t kShowFailureMs = 3000;

}  // namespace

LONG CKavloCtrl::Connect(BOOL bConnect) {
  if (!bConnect) {
    link_.reset();  // closes the port
    connected_ = 0;
    actualPort_ = 0;
    showProgress_ = 1;
    return 0;
  }

  if (connected_ && link_) {
    // Already up: ask for the camera's state to confirm the link still carries commands.
    if (link_->Exchange(kCmdGetStatus) < 0) {
      link_.reset();
      connected_ = 0;
      actualPort_ = 0;
      return RESULT_COMM_FAILED;
    }
    // A camera status (or an answer too short to carry one) leaves the link up.
    const int32_t status = ResponseStatus(link_->Response());
    if (status != 0) actualPort_ = 0;
    return status;
  }

  if (!link_) {
    link_ = NewSerialLink(portFactory_, *clock_);
    if (!link_) return RESULT_OUT_OF_MEMORY;
  }
  actualPort_ = 0;
  portTries_.clear();
  bool found = false;
  std::unique_ptr<ProgressWindow> window;
  const uint32_t speed = static_cast<uint32_t>(linkSpeed_);

  if (configuredPort_ == 0) {
    if (showProgress_ && hostProxy_) {
      window = ProgressWindow::Create();
      if (window) window->Begin(kLastSearchPort, Text(kStrLooking));
      showProgress_ = 0;  // a search shows the window once per disconnect
    }
    for (int port = kFirstSearchPort; port <= kLastSearchPort; ++port) {
      if (window) {
        window->StepIt();
        if (window->Cancelled()) break;
      }
      if (link_->OpenLink(static_cast<uint16_t>(port), speed) == 0) {
        actualPort_ = port;
        found = true;
      }
      NotePortTry(port, found);
      link_->BusyWait(kPauseAfterTryMs);
      if (found) break;
    }
    if (window) window->SetPos(kLastSearchPort);
  } else {
    if (showProgress_ && hostProxy_) {
      window = ProgressWindow::Create();
      if (window) window->Begin(1, Text(kStrLooking));
    }
    if (!(window && window->Cancelled())) {
      if (link_->OpenLink(static_cast<uint16_t>(configuredPort_), speed) == 0) {
        found = true;
        actualPort_ = configuredPort_;
      }
      NotePortTry(configuredPort_, found);
    }
    if (window) window->SetPos(1);
  }

  if (window) {
    if (found) {
      window->SetText(Text(kStrConnected));
      link_->BusyWait(kShowSuccessMs);
    } else if (!window->Cancelled()) {
      window->SetText(Text(kStrNotConnected));
      link_->BusyWait(kShowFailureMs);
    }
    window.reset();  // hides it
  }

  if (!found) {
    connected_ = 0;
    link_.reset();
    return RESULT_NO_CAMERA;
  }
  connected_ = 1;
  return 0;
}

LONG CKavloCtrl::IsConnected(BOOL* pIsConnected) {
  if (!pIsConnected) return RESULT_INVALID_ARG;
  *pIsConnected = connected_ ? TRUE : FALSE;
  return 0;
}

LONG CKavloCtrl::EnsureConnected() {
  if (connected_) return 0;
  LONG result = Connect(TRUE);
  return result < 0 ? result : 0;
}

LONG CKavloCtrl::DropAfterFailure() {
  Connect(FALSE);
  return RESULT_COMM_FAILED;
}

}  // namespace kavlo
