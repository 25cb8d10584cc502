// CameraChannel: the members' exchanges with the camera, and the link they run over.
#include "component/camera_channel.h"

#include <new>
#include <utility>

#include "commands/message_format.h"
#include "component/control_core.h"
#include "kavlo/results.h"
#include "link/serial_link.h"

namespace kavlo {

namespace {

// Where an empty message points: the link reads no byte of it, but a null message would be
// taken for a bare command.
const uint8_t kNoMessage = 0;

}  // namespace

CameraChannel::CameraChannel(ControlCore& control, Clock& clock) noexcept
    : control_(control), clock_(clock) {}

CameraChannel::~CameraChannel() = default;

LONG CameraChannel::Connect() {
  return control_.EnsureConnected();
}

LONG CameraChannel::Exchange(uint16_t command) {
  return AfterExchange(Transfer(command, nullptr, 0));
}

LONG CameraChannel::Exchange(std::span<const uint8_t> message) {
  // A message longer than a command can be goes to the link as length -1, which the link
  // refuses before anything is sent.
  const int32_t length =
      message.size() > size_t{kMaxCommandLength} ? -1 : static_cast<int32_t>(message.size());
  return AfterExchange(Transfer(0, message.data() ? message.data() : &kNoMessage, length));
}

LONG CameraChannel::AfterExchange(int32_t exchanged) {
  if (exchanged >= 0) return 0;
  control_.Connect(FALSE);  // the drop after a failed exchange
  return exchanged == RESULT_OUT_OF_MEMORY ? RESULT_OUT_OF_MEMORY : RESULT_COMM_FAILED;
}

LONG CameraChannel::Status() const {
  return ResponseStatus(Answer());
}

LONG CameraChannel::Call(uint16_t command) {
  if (LONG r = Exchange(command); r != 0) return r;
  return Status();
}

LONG CameraChannel::Call(std::span<const uint8_t> message) {
  if (LONG r = Exchange(message); r != 0) return r;
  return Status();
}

std::span<const uint8_t> CameraChannel::Answer() const {
  if (!link_) return {};
  return link_->Response();
}

std::span<uint8_t> CameraChannel::AnswerInPlace() {
  if (!link_) return {};
  return link_->ResponseInPlace();
}

void CameraChannel::Pause(uint32_t ms) {
  clock_.Wait(ms);
}

LONG CameraChannel::MakeLink(const PortFactory& ports) {
  try {
    std::unique_ptr<SerialPort> port = ports();
    if (!port) return RESULT_OUT_OF_MEMORY;
    // The link's message buffer is taken without throwing; a link without one is no use.
    std::unique_ptr<SerialLink> link(new (std::nothrow) SerialLink(std::move(port), clock_));
    if (!link || !link->MessageBuffer()) return RESULT_OUT_OF_MEMORY;
    link_ = std::move(link);
    return 0;
  } catch (...) {
    return RESULT_OUT_OF_MEMORY;
  }
}

void CameraChannel::DestroyLink() noexcept {
  link_.reset();  // closes the port
}

bool CameraChannel::OpenLink(int port, uint32_t speed) {
  if (!link_) return false;
  try {
    if (link_->OpenLink(static_cast<uint16_t>(port), speed) != 0) return false;
    lost_ = PortLoss{};
    return true;
  } catch (...) {
    // The handshake did not finish: whatever the port did, it must not stay open.
    try {
      link_->ClosePort();
    } catch (...) {
    }
    return false;
  }
}

const PortOpenResult* CameraChannel::LastPortOpen() const {
  return link_ ? &link_->LastPortOpen() : nullptr;
}

int32_t CameraChannel::ExchangeOnly(uint16_t command) {
  return Transfer(command, nullptr, 0);
}

int32_t CameraChannel::Transfer(uint16_t command, const uint8_t* message, int32_t length) {
  if (!link_) return RESULT_COMM_FAILED;
  try {
    const int32_t exchanged = link_->Exchange(command, message, length);
    if (exchanged < 0) NoteLoss();
    return exchanged;
  } catch (const std::bad_alloc&) {
    return RESULT_OUT_OF_MEMORY;
  } catch (...) {
    return RESULT_COMM_FAILED;
  }
}

void CameraChannel::NoteLoss() noexcept {
  try {
    const PortFault fault = link_->PortFaultSeen();
    const PortOpenResult& reopened = link_->LastPortOpen();
    // A reconnect that found the device absent is the same loss, seen by a port that cannot
    // tell a hang-up.
    const bool absent = !link_->IsOpen() && reopened.status == PortOpenStatus::kAbsent;
    if (!fault.deviceGone && !absent) return;
    PortLoss loss;
    loss.port = link_->PortNumber();
    loss.device = reopened.device;
    loss.systemError = fault.deviceGone ? fault.systemError : reopened.systemError;
    const std::string why = fault.deviceGone ? fault.message : reopened.message;
    loss.message = loss.device + " went away while in use (unplugged or removed)" +
                   (why.empty() ? std::string() : ": " + why);
    lost_ = std::move(loss);
  } catch (...) {
    // Diagnostics only: the failure is reported all the same.
  }
}

}  // namespace kavlo
