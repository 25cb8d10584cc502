// Fuzz target for the block transfer and the command exchange: ReceiveMessage, TransferOnce and
// ExchangeCommand against a port whose far end plays back the input as the camera's side of the
// line (its answers to control words, its control words, length fields, block data and end
// words, and a whole new handshake when the exchange reconnects).
//
// The first five input bytes are not sent by the camera. Byte 0 chooses the size of the pieces
// the bytes arrive in (bits 0-2), what is called (bits 3-4: ReceiveMessage alone, bare exchanges
// into the link's message buffer, or the exchange of a longer command into a buffer of its own),
// whether the exchange may reconnect (bit 5) and the size of the buffer or command (bits 6-7).
// Bytes 1-2 and 3-4 give the block sizes the camera announces in its speed answer. The target
// makes the handshake with those sizes itself, so that every later byte of the input reaches the
// transfer; the rest of the input is copied into a heap buffer of exactly its size, and every
// response buffer is a heap block of exactly its capacity, so AddressSanitizer reports any read
// or write past either.
//
// Checked: each call returns one of its documented codes (RESULT_RETRY never leaves the
// exchange), and a complete response announces a length that fits its buffer and its header, and
// is exactly as long as it announces.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kavlo/results.h"
#include "link/big_endian.h"
#include "link/message_header.h"
#include "link/serial_link.h"
#include "replay_port.h"

namespace {

using kavlo::wire::GetBe32;
using kavlo::wire::PutBe16;

constexpr size_t kPieces[8] = {1, 2, 3, 5, 64, 1000, 4096, size_t(-1)};
constexpr uint32_t kCapacities[4] = {12, 24, 1021, kavlo::kMessageBufferSize};

void Append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) {
  out.insert(out.end(), bytes);
}
void AppendWord(std::vector<uint8_t>& out, uint16_t word) {
  uint8_t b[2];
  PutBe16(b, word);
  out.insert(out.end(), b, b + 2);
}

// The camera's side of a handshake that announces these block sizes and answers the opening
// command with status 0: beacon, speed answer, an ACK for each block of the 24-byte opening
// command, and its 16-byte answer framed in blocks of receiveBlockSize - 2 data bytes.
std::vector<uint8_t> Handshake(uint16_t sendBlockSize, uint16_t receiveBlockSize) {
  std::vector<uint8_t> out;
  Append(out, {0xA5, 0x5A, 0x00, 0xC8, 0x00, 0x00, 0x00});
  Append(out, {0x00, 0x00, 0x00, 0x01, 0xC2, 0x00});  // 115200 bit/s
  AppendWord(out, sendBlockSize);
  AppendWord(out, receiveBlockSize);
  const size_t sendPayload = sendBlockSize - 2u;
  for (size_t sent = 0; sent < 24; sent += sendPayload) AppendWord(out, kavlo::kAckWord);
  const uint8_t answer[16] = {0, 0, 0, 12, 1, 0, 0, 0, 0x00, 0x92, 0, 0, 0, 0, 0, 0};
  const size_t blockData = receiveBlockSize - 2u;
  for (size_t at = 0; at < sizeof answer; at += blockData) {
    const size_t n = std::min(blockData, sizeof answer - at);
    AppendWord(out, uint16_t(0x2000 | (at == 0 ? 0x0400 : 0) |
                             (at + n == sizeof answer ? 0x0800 : 0) | (n & 0x3FF)));
    out.insert(out.end(), answer + at, answer + at + n);
  }
  AppendWord(out, kavlo::kEndWord);
  return out;
}

bool OneOf(int32_t r, std::initializer_list<int32_t> codes) {
  for (int32_t c : codes)
    if (r == c) return true;
  return false;
}

// A complete response in `buffer` announces a total length that holds its header and fits.
void CheckComplete(const uint8_t* buffer, uint64_t capacity) {
  const uint64_t total = kavlo::wire::TotalLength(GetBe32(buffer));
  if (total < kavlo::wire::kHeaderSize || total > capacity || total > 65535) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavlo;
  if (size < 5) return 0;
  const size_t piece = kPieces[data[0] & 7];
  const int mode = (data[0] >> 3) & 3;
  const bool reconnect = (data[0] & 0x20) != 0;
  const int sizeChoice = data[0] >> 6;
  // Sizes OpenLink accepts: a send block of 3 to 1025 bytes, a receive block of at least 7.
  const uint16_t receiveBlockSize = uint16_t(7 + (wire::GetBe16(data + 1) % (65536 - 7)));
  const uint16_t sendBlockSize = uint16_t(3 + wire::GetBe16(data + 3) % 1023);

  std::vector<uint8_t> stream = Handshake(sendBlockSize, receiveBlockSize);
  const size_t handshakeSize = stream.size();
  const size_t cameraSize = handshakeSize + size - 5;
  std::unique_ptr<uint8_t[]> camera(new uint8_t[cameraSize]);
  std::memcpy(camera.get(), stream.data(), handshakeSize);
  if (size > 5) std::memcpy(camera.get() + handshakeSize, data + 5, size - 5);

  fuzz::StepClock clock(1000);
  auto port = std::make_unique<fuzz::ReplayPort>(std::span<const uint8_t>(camera.get(), cameraSize),
                                                 piece, 0, clock);
  SerialLink link(std::move(port), clock);
  if (link.OpenLink(1, 115200) != 0) __builtin_trap();  // the target's own handshake

  if (mode == 0) {
    const uint32_t capacity = kCapacities[sizeChoice];
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity]);
    const int32_t r = link.ReceiveMessage(buffer.get(), capacity);
    if (r == 0) CheckComplete(buffer.get(), capacity);
    if (!OneOf(r, {0, RESULT_TIMEOUT, RESULT_RETRY, RESULT_READ_FAILED, RESULT_WRITE_FAILED,
                   RESULT_COMM_FAILED, RESULT_PROTOCOL_ERROR}))
      __builtin_trap();
  } else if (mode == 1) {
    // Bare commands into the link's message buffer while the camera keeps answering.
    for (int i = 0; i < 4; ++i) {
      const int32_t r = link.Exchange(uint16_t(i + 1));
      // The response is a whole message, or none. (After a failure it may still be the whole
      // busy answer of an earlier attempt whose repeat failed before its receive.)
      const std::span<const uint8_t> response = link.Response();
      if (r == 0 && response.empty()) __builtin_trap();
      if (!response.empty()) {
        CheckComplete(response.data(), kMessageBufferSize);
        if (response.size() != wire::TotalLength(GetBe32(response.data()))) __builtin_trap();
      }
      if (!OneOf(r, {0, RESULT_TIMEOUT, RESULT_READ_FAILED, RESULT_WRITE_FAILED, RESULT_COMM_FAILED,
                     RESULT_PROTOCOL_ERROR}))
        __builtin_trap();
      if (r != 0) break;
    }
  } else {
    // A command of one block, exactly one block, one byte more, or several blocks, into a
    // buffer of its own.
    const uint32_t payload = sendBlockSize - 2u;
    const uint32_t lengths[4] = {12, std::max<uint32_t>(12, payload),
                                 std::max<uint32_t>(12, payload + 1), 3000};
    const uint32_t length = lengths[sizeChoice];
    std::unique_ptr<uint8_t[]> message(new uint8_t[length]());
    wire::BuildCommandHeader(message.get(), length, 0x47);
    const uint32_t capacity = kCapacities[(sizeChoice + mode) & 3];
    std::unique_ptr<uint8_t[]> response(new uint8_t[capacity]);
    const int32_t r = link.ExchangeCommand(0, message.get(), int32_t(length), response.get(),
                                           capacity, reconnect);
    if (r == 0) CheckComplete(response.get(), capacity);
    if (!OneOf(r, {0, RESULT_TIMEOUT, RESULT_READ_FAILED, RESULT_WRITE_FAILED, RESULT_COMM_FAILED,
                   RESULT_PROTOCOL_ERROR}))
      __builtin_trap();
  }
  return 0;
}
