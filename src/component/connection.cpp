// The connection manager: Connect, IsConnected, and the step every camera member takes to bring
// the link up. Connect(TRUE) either checks a link that is up, or finds the camera: on the
// configured port, or by trying ports 1 to 6 in turn, in the progress window when the host gave
// a proxy.
#include <cstdint>
#include <memory>

#include "commands/message_format.h"
#include "component/control_core.h"
#include "component/progress_window.h"
#include "component/string_table.h"

namespace kavlo {

namespace {

constexpr int kFirstSearchPort = 1;
constexpr int kLastSearchPort = 6;
constexpr uint32_t kPauseAfterTryMs = 200;
constexpr uint32_t kShowSuccessMs = 2000;
constexpr uint32_t kShowFailureMs = 3000;

}  // namespace

LONG ControlCore::Connect(BOOL bConnect) {
  if (!bConnect) return Disconnect();
  if (connected_ && camera_.HasLink()) return CheckConnection();
  return FindCamera();
}

LONG ControlCore::IsConnected(BOOL* pIsConnected) {
  if (!pIsConnected) return RESULT_INVALID_ARG;
  *pIsConnected = connected_ ? TRUE : FALSE;
  return 0;
}

LONG ControlCore::EnsureConnected() {
  if (connected_) return 0;
  LONG result = Connect(TRUE);
  return result < 0 ? result : 0;
}

// Takes the link down; the next search shows its window again.
LONG ControlCore::Disconnect() {
  camera_.DestroyLink();  // closes the port
  connected_ = 0;
  actualPort_ = 0;
  showProgress_ = 1;
  return 0;
}

// The link is up: asks for the camera's state to confirm that it still carries commands. A
// failed exchange takes the link down (the window flag stays as it is); a camera status, or an
// answer too short to carry one, leaves it up.
LONG ControlCore::CheckConnection() {
  const int32_t exchanged = camera_.ExchangeOnly(kCmdGetStatus);
  if (exchanged < 0) {
    camera_.DestroyLink();
    connected_ = 0;
    actualPort_ = 0;
    return exchanged == RESULT_OUT_OF_MEMORY ? RESULT_OUT_OF_MEMORY : RESULT_COMM_FAILED;
  }
  const LONG status = camera_.Status();
  if (status != 0) actualPort_ = 0;
  return status;
}

// Makes the link if there is none, looks for the camera, and keeps the link only when it found
// one.
LONG ControlCore::FindCamera() {
  if (!camera_.HasLink()) {
    if (LONG r = camera_.MakeLink(portFactory_); r != 0) return r;
  }
  actualPort_ = 0;
  portTries_.clear();

  std::unique_ptr<ProgressWindow> window;
  const bool search = configuredPort_ == 0;
  if (showProgress_ && hostProxy_) {
    window = ProgressWindow::Create();
    if (window) window->Begin(search ? kLastSearchPort : 1, Text(kStrLooking));
    if (search) showProgress_ = 0;  // a search shows the window once per disconnect
  }
  const int found = search ? SearchPorts(window.get()) : TryConfiguredPort(window.get());
  ShowOutcome(window.get(), found != 0);
  window.reset();  // hides it

  if (found == 0) {
    connected_ = 0;
    camera_.DestroyLink();
    return RESULT_NO_CAMERA;
  }
  actualPort_ = found;
  connected_ = 1;
  return 0;
}

// Tries ports 1 to 6 in turn, one window step before each try and a pause after each; stops at
// the first camera or when the user cancels. The port found, or 0.
int ControlCore::SearchPorts(ProgressWindow* window) {
  int found = 0;
  for (int port = kFirstSearchPort; port <= kLastSearchPort && found == 0; ++port) {
    if (window) {
      window->StepIt();
      if (window->Cancelled()) break;
    }
    if (TryPort(port)) found = port;
    camera_.Pause(kPauseAfterTryMs);
  }
  if (window) window->SetPos(kLastSearchPort);
  return found;
}

// Tries the configured port once, unless the user cancelled first. The port, or 0.
int ControlCore::TryConfiguredPort(ProgressWindow* window) {
  int found = 0;
  if (!(window && window->Cancelled()) && TryPort(configuredPort_)) found = configuredPort_;
  if (window) window->SetPos(1);
  return found;
}

// One try: the handshake on `port` at the configured rate, noted for GetPortDiagnostics.
bool ControlCore::TryPort(int port) {
  const bool found = camera_.OpenLink(port, static_cast<uint32_t>(linkSpeed_));
  NotePortTry(port, found);
  return found;
}

// The closing text of the window: the success for 2 s, or the failure for 3 s; a cancelled
// search shows neither and does not wait.
void ControlCore::ShowOutcome(ProgressWindow* window, bool found) {
  if (!window) return;
  if (found) {
    window->SetText(Text(kStrConnected));
    camera_.Pause(kShowSuccessMs);
  } else if (!window->Cancelled()) {
    window->SetText(Text(kStrNotConnected));
    camera_.Pause(kShowFailureMs);
  }
}

}  // namespace kavlo
