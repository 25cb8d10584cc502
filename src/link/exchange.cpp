// The command exchange: one command, one response, with the repeats and the one reconnect that
// the link carries out by itself.
#include "kavlo/results.h"
#include "link/message_header.h"
#include "link/serial_link.h"

namespace kavlo {

namespace {

constexpr int kAttemptsPerSeries = 4;
constexpr uint16_t kStatusBusy = 12;
constexpr uint32_t kBusyPauseMs = 300;

}  // namespace

int32_t SerialLink::RunAttemptSeries(uint16_t command, const uint8_t* message, int32_t length,
                                     uint8_t* response, uint32_t capacity) {
  int32_t r = RESULT_RETRY;
  for (int attempt = 0; attempt < kAttemptsPerSeries; ++attempt) {
    if (IsOpen()) port_->Purge();
    r = TransferOnce(command, message, length, response, capacity);
    // A complete response always holds its 12-byte header (ReceiveMessage refuses less).
    const uint16_t status =
        r == 0 ? wire::StatusWord({response, wire::kHeaderSize}).value_or(0) : 0;
    if (r == 0 && status == kStatusBusy) BusyWait(kBusyPauseMs);
    if (r == 0 && status == 0) break;
    const bool again = r == RESULT_RETRY || (r == 0 && status == kStatusBusy);
    if (!again) break;
  }
  return r;
}

int32_t SerialLink::ExchangeCommand(uint16_t command, const uint8_t* message, int32_t length,
                                    uint8_t* response, uint32_t capacity, bool allowReconnect) {
  if (response == messageBuffer_.get()) responseLength_ = 0;
  // A command longer than the block transfer can count is a caller's error, refused before
  // anything goes on the line.
  if (message != nullptr && (length < 0 || length > kMaxCommandLength)) return RESULT_COMM_FAILED;
  if (response == nullptr) return RESULT_COMM_FAILED;

  int32_t r = RunAttemptSeries(command, message, length, response, capacity);
  // A series that ended early on a timeout or on a broken protocol is repaired once: the camera
  // is woken again on the same port and asked for the rate it gave before. When that fails the
  // first trouble is reported.
  if ((r == RESULT_TIMEOUT || r == RESULT_PROTOCOL_ERROR) && allowReconnect) {
    const int32_t first = r;
    ClosePort();
    if (OpenLink(static_cast<uint16_t>(portNumber_), negotiatedSpeed_) != 0) return first;
    r = RunAttemptSeries(command, message, length, response, capacity);
  }
  return r == RESULT_RETRY ? RESULT_TIMEOUT : r;
}

}  // namespace kavlo
