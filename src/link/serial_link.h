// SerialLink: the control's one link to the camera.
//
// Layers, bottom up: timed reads and writes on the port; the handshake and speed negotiation
// (OpenLink); block transfer with flow-control words (SendMessage, ReceiveMessage, TransferOnce);
// the command exchange with its repeats and one reconnect (ExchangeCommand). Every response lands
// in the link's 64 KiB message buffer and is read there in place until the next exchange.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "kavlo/clock.h"
#include "link/message_header.h"
#include "link/serial_port.h"

namespace kavlo {

// Flow-control words.
constexpr uint16_t kAckWord = 0x0001;
constexpr uint16_t kNakWord = 0x0002;
constexpr uint16_t kEndWord = 0x0000;

// Control-word flags.
constexpr uint16_t kBlockFirst = 0x1;
constexpr uint16_t kBlockLast = 0x2;
constexpr uint16_t kBlockThird = 0x4;

constexpr uint32_t kMessageBufferSize = 65536;
using wire::kMaxCommandLength;

class SerialLink {
 public:
  SerialLink(std::unique_ptr<SerialPort> port, Clock& clock);
  virtual ~SerialLink();
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  // --- Port and timing primitives ---

  // Closes the port if it is open (no events, purge, close); does nothing otherwise.
  void ClosePort();
  bool IsOpen() const;
  // Returns after `ms` milliseconds of the link's clock.
  void BusyWait(uint32_t ms);
  // Purge, apply the link's timeouts, DTR low, 20 ms, DTR high.
  void ResetLine();
  // Writes exactly `count` bytes before the deadline (line time plus timeoutMs). Returns count,
  // RESULT_COMM_FAILED (port closed), RESULT_TIMEOUT or RESULT_WRITE_FAILED.
  int32_t TimedWrite(const uint8_t* data, uint32_t count, uint32_t timeoutMs);
  // Reads exactly `count` bytes; the deadline is tested only while no byte is waiting. Returns
  // count, RESULT_COMM_FAILED, RESULT_TIMEOUT or RESULT_READ_FAILED.
  int32_t TimedRead(uint8_t* buffer, uint32_t count, uint32_t timeoutMs);

  // --- Link establishment ---

  // Opens COM `port` at 9600 bit/s, wakes the camera, negotiates `requestedSpeed` and the block
  // sizes, switches rate and sends the opening command. 0 with the link up, or
  // RESULT_COMM_FAILED with the port closed.
  int32_t OpenLink(uint16_t port, uint32_t requestedSpeed);

  // --- Block transfer ---

  // Writes a 16-bit word, most significant byte first (2000 ms). 0 or the write's code.
  int32_t SendWord(uint16_t value);
  // The word read (0 to 65535) within 5000 ms, or a negative result code.
  int32_t ReceiveWord();
  // Announces a block (kBlockFirst/kBlockLast/kBlockThird, data length) and waits for the
  // camera's ACK; sends it once more after a refusal. 0, RESULT_TIMEOUT after two refusals, or
  // the code of the failed write or read.
  int32_t SendControlWord(uint16_t flags, uint16_t length);
  // Sends a whole command message of `length` bytes (0 to 32767) in blocks.
  int32_t SendMessage(const uint8_t* message, int32_t length);
  // Receives a whole response into `buffer`, from its length field on. Never writes more than
  // `capacity` bytes: a response announced longer fails the receive.
  int32_t ReceiveMessage(uint8_t* buffer, uint32_t capacity);
  // One send and one receive. `message` null sends the 12-byte bare command for `command`.
  int32_t TransferOnce(uint16_t command, const uint8_t* message, int32_t length, uint8_t* response,
                       uint32_t capacity);

  // --- Command exchange ---

  // Sends one command and receives its response into `response` (capacity bytes), repeating
  // status-12 answers after 300 ms and block failures, and reconnecting once after a timeout or
  // a wrong end word when allowed. 0 when a complete response is in the buffer; otherwise
  // RESULT_COMM_FAILED, RESULT_TIMEOUT, RESULT_PROTOCOL_ERROR (an answer whose end word was
  // wrong, after the reconnect), RESULT_READ_FAILED or RESULT_WRITE_FAILED. `message` must not lie
  // inside `response` (a repeat sends it again). A length outside 0 to 32767 is RESULT_COMM_FAILED
  // before anything is sent; a response announced longer than `capacity` (or 65,535 bytes), or
  // shorter than its 12-byte header, is RESULT_READ_FAILED and is not repeated.
  int32_t ExchangeCommand(uint16_t command, const uint8_t* message, int32_t length,
                          uint8_t* response, uint32_t capacity, bool allowReconnect);
  // The same, into the link's message buffer; what every camera member uses.
  int32_t Exchange(uint16_t command, const uint8_t* message = nullptr, int32_t length = 0) {
    return ExchangeCommand(command, message, length, messageBuffer_.get(), kMessageBufferSize,
                           true);
  }

  // --- What the members read after an exchange ---

  // The message buffer (kMessageBufferSize bytes), owned by the link; null only when it could
  // not be allocated, and such a link cannot be used (every exchange into it fails with
  // RESULT_COMM_FAILED).
  uint8_t* MessageBuffer() { return messageBuffer_.get(); }
  // The last response received into the message buffer: exactly the bytes that arrived (its
  // length field plus 4), or empty when the last receive did not complete.
  std::span<const uint8_t> Response() const { return {messageBuffer_.get(), responseLength_}; }
  // The same bytes, writable, for a reader that converts the answer in place.
  std::span<uint8_t> ResponseInPlace() { return {messageBuffer_.get(), responseLength_}; }

  int PortNumber() const { return portNumber_; }
  // What the port says of its device: whether it went away while the port was open (nothing
  // without a port).
  PortFault PortFaultSeen() const { return port_ ? port_->Fault() : PortFault{}; }
  // How the port opened at the last OpenLink (also a reconnect's): the device tried and, when it
  // did not open, why. A default result before the first OpenLink.
  const PortOpenResult& LastPortOpen() const { return lastOpen_; }
  uint32_t NegotiatedSpeed() const { return negotiatedSpeed_; }
  uint16_t SendBlockSize() const { return sendBlockSize_; }
  uint16_t ReceiveBlockSize() const { return receiveBlockSize_; }
  uint32_t CurrentBaudRate() const { return portSettings_.baudRate; }

 private:
  int32_t RunAttemptSeries(uint16_t command, const uint8_t* message, int32_t length,
                           uint8_t* response, uint32_t capacity);
  int32_t FailedBlock(int32_t code);
  int32_t SendBlock(uint16_t flags, const uint8_t* data, uint32_t length);
  int32_t ReadBeacon();
  uint32_t DeadlineFor(uint32_t count, uint32_t timeoutMs);

  std::unique_ptr<uint8_t[]> messageBuffer_;
  uint32_t responseLength_ = 0;
  int portNumber_ = 0;
  PortOpenResult lastOpen_;
  PortTimeouts timeouts_;
  uint16_t inputQueueSize_ = 10240;
  uint16_t outputQueueSize_ = 10240;
  PortSettings portSettings_;
  std::unique_ptr<SerialPort> port_;
  Clock& clock_;
  uint8_t speedAnswer_[10] = {};
  uint32_t negotiatedSpeed_ = 0;
  uint16_t sendBlockSize_ = 0;
  uint16_t receiveBlockSize_ = 0;
};

}  // namespace kavlo
