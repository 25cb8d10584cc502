// Link establishment: wake the camera with a DTR pulse, read its beacon, negotiate the bit rate
// and block sizes, switch the port and send the opening command.
#include <cstring>

#include "kavlo/results.h"
#include "link/big_endian.h"
#include "link/command_codes.h"
#include "link/message_header.h"
#include "link/serial_link.h"

namespace kavlo {

namespace {

constexpr uint8_t kBeaconStart[4] = {0xA5, 0x5A, 0x00, 0xC8};
constexpr uint32_t kBeaconLength = 7;
constexpr uint32_t kSpeedRequestLength = 13;
constexpr uint32_t kSpeedAnswerLength = 10;
constexpr uint32_t kHandshakeTimeoutMs = 250;
constexpr uint32_t kWakeRate = 9600;
constexpr uint16_t kProposedBlockSize = 1023;
constexpr uint32_t kOpeningCommandLength = 24;

// Largest block the host can announce: its data length must fit the control word's 10 bits.
constexpr uint16_t kMaxSendBlockSize = 1025;
// Smallest sizes for which a block carries at least one byte of data: the first camera block
// carries the 4-byte length field, so it needs 2 + 4 + 1 bytes.
constexpr uint16_t kMinSendBlockSize = 3;
constexpr uint16_t kMinReceiveBlockSize = 7;

using wire::GetBe16;
using wire::GetBe32;
using wire::PutBe16;
using wire::PutBe32;

void BuildSpeedRequest(uint8_t* out, uint32_t requestedSpeed) {
  out[0] = 0x5A;
  out[1] = 0xA5;
  out[2] = 0x55;
  out[3] = 0x00;
  PutBe32(out + 4, requestedSpeed);
  PutBe16(out + 8, kProposedBlockSize);
  PutBe16(out + 10, kProposedBlockSize);
  uint8_t sum = 0;
  for (int i = 0; i < 12; ++i) sum = static_cast<uint8_t>(sum + out[i]);
  out[12] = sum;
}

void BuildOpeningCommand(uint8_t* out) {
  wire::BuildCommandHeader(out, kOpeningCommandLength, kCmdOpening);
  PutBe32(out + 12, 4);
  PutBe32(out + 16, 4);
  PutBe32(out + 20, 0x55555555);
}

void SetByteFormat(PortSettings& settings, uint32_t rate) {
  settings.baudRate = rate;
  settings.byteSize = 8;
  settings.parity = Parity::kNone;
  settings.stopBits = StopBits::kOne;
}

}  // namespace

// Reads the 7-byte beacon. 1 when it starts A5 5A 00 C8, 0 when its content is wrong, or the
// read's negative code when it did not arrive complete.
int32_t SerialLink::ReadBeacon() {
  uint8_t beacon[8] = {};
  const int32_t r = TimedRead(beacon, kBeaconLength, kHandshakeTimeoutMs);
  if (r < 0) return r;
  return std::memcmp(beacon, kBeaconStart, sizeof kBeaconStart) == 0 ? 1 : 0;
}

int32_t SerialLink::OpenLink(uint16_t port, uint32_t requestedSpeed) {
  uint8_t request[kSpeedRequestLength];
  BuildSpeedRequest(request, requestedSpeed);

  portNumber_ = port;
  if (!port_) return RESULT_COMM_FAILED;
  lastOpen_ = port_->Open(port);
  if (!lastOpen_) return RESULT_COMM_FAILED;

  auto fail = [this] {
    ClosePort();
    return RESULT_COMM_FAILED;
  };

  if (!port_->GetSettings(&portSettings_)) return fail();
  BusyWait(100);
  SetByteFormat(portSettings_, kWakeRate);
  port_->SetEventMask(kEventRxChar);
  port_->SetQueueSizes(inputQueueSize_, outputQueueSize_);
  port_->Purge();
  portSettings_.dtrControlEnabled = false;
  if (!port_->SetSettings(portSettings_)) return fail();

  ResetLine();
  int32_t beacon = ReadBeacon();
  if (beacon < 0) return fail();
  if (beacon == 0) {
    // A complete beacon with the wrong content gets one more chance after a new DTR pulse.
    BusyWait(kHandshakeTimeoutMs);
    ResetLine();
    if (ReadBeacon() != 1) return fail();
  }

  if (TimedWrite(request, kSpeedRequestLength, kHandshakeTimeoutMs) < 0) return fail();
  if (TimedRead(speedAnswer_, kSpeedAnswerLength, kHandshakeTimeoutMs) < 0) return fail();

  // The answer carries no check sum. Values that would divide by zero in every deadline or
  // could not be framed in a block are refused like any other failed handshake.
  const uint32_t speed = GetBe32(speedAnswer_ + 2);
  const uint16_t sendSize = GetBe16(speedAnswer_ + 6);
  const uint16_t receiveSize = GetBe16(speedAnswer_ + 8);
  if (speed == 0 || sendSize < kMinSendBlockSize || sendSize > kMaxSendBlockSize ||
      receiveSize < kMinReceiveBlockSize)
    return fail();
  negotiatedSpeed_ = speed;
  sendBlockSize_ = sendSize;
  receiveBlockSize_ = receiveSize;

  BusyWait(100);
  SetByteFormat(portSettings_, negotiatedSpeed_);
  if (!port_->SetSettings(portSettings_)) return fail();
  BusyWait(100);

  // The opening command's answer is not examined; only the exchange's outcome counts.
  uint8_t opening[kOpeningCommandLength];
  uint8_t openingAnswer[kOpeningCommandLength];
  BuildOpeningCommand(opening);
  if (ExchangeCommand(kCmdOpening, opening, kOpeningCommandLength, openingAnswer,
                      sizeof openingAnswer, false) < 0)
    return fail();
  return 0;
}

}  // namespace kavlo
