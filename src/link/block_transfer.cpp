// Block transfer: messages go out and come back in blocks, each announced by a control word and
// acknowledged by the other side; the last block of a message is followed by an end word.
#include <algorithm>
#include <array>

#include "kavlo/results.h"
#include "link/big_endian.h"
#include "link/message_header.h"
#include "link/serial_link.h"

namespace kavlo {

namespace {

constexpr uint32_t kWriteTimeoutMs = 2000;
constexpr uint32_t kReadTimeoutMs = 5000;
constexpr uint32_t kRefusalPauseMs = 250;
constexpr uint16_t kControlWordBase = 0x2000;
constexpr uint16_t kControlFirst = 0x0400;
constexpr uint16_t kControlLast = 0x0800;
constexpr uint16_t kControlThird = 0x1000;
constexpr uint16_t kControlLengthMask = 0x03FF;
constexpr uint16_t kControlFixedMask = 0xE000;  // bits that are always 0, 0, 1 (0x2000)
constexpr uint32_t kLengthFieldSize = wire::kLengthFieldSize;
constexpr uint32_t kHeaderSize = wire::kHeaderSize;
constexpr uint32_t kMaxResponseLength = 65535;

// Whether the camera's control word can announce a block of `length` data bytes: its fixed bits
// are those of a control word and its length bits are the low 10 bits of `length` (a camera that
// negotiated blocks longer than 1025 bytes cannot say more). Anything else means that the two
// sides no longer agree on where the blocks lie (the camera sends blocks of another size than it
// negotiated, or the host is about to take data for a control word), and reading on would put the
// camera's control words among the data.
bool AnnouncesBlock(int32_t word, uint32_t length) {
  return (word & kControlFixedMask) == kControlWordBase &&
         (word & kControlLengthMask) == (length & kControlLengthMask);
}

}  // namespace

int32_t SerialLink::SendWord(uint16_t value) {
  uint8_t bytes[2];
  wire::PutBe16(bytes, value);
  const int32_t r = TimedWrite(bytes, 2, kWriteTimeoutMs);
  return r < 0 ? r : 0;
}

int32_t SerialLink::ReceiveWord() {
  uint8_t bytes[2];
  const int32_t r = TimedRead(bytes, 2, kReadTimeoutMs);
  if (r < 0) return r;
  return wire::GetBe16(bytes);
}

int32_t SerialLink::SendControlWord(uint16_t flags, uint16_t length) {
  uint16_t word = kControlWordBase;
  if (flags & kBlockFirst) word |= kControlFirst;
  if (flags & kBlockLast) word |= kControlLast;
  if (flags & kBlockThird) word |= kControlThird;
  word |= length & kControlLengthMask;

  for (int attempt = 0; attempt < 2; ++attempt) {
    if (int32_t r = SendWord(word); r < 0) return r;
    const int32_t answer = ReceiveWord();
    if (answer < 0) return answer;
    if (answer == kAckWord) return 0;
    BusyWait(kRefusalPauseMs);
  }
  return RESULT_TIMEOUT;
}

// Sends one block: its control word (answered by the camera), its data, and the end word when it
// is the last block of the message.
int32_t SerialLink::SendBlock(uint16_t flags, const uint8_t* data, uint32_t length) {
  if (int32_t r = SendControlWord(flags, static_cast<uint16_t>(length)); r < 0) return r;
  if (int32_t r = TimedWrite(data, length, kWriteTimeoutMs); r < 0) return r;
  if (flags & kBlockLast) return SendWord(kEndWord);
  return 0;
}

int32_t SerialLink::SendMessage(const uint8_t* message, int32_t length) {
  if (length < 0 || length > kMaxCommandLength || (message == nullptr && length > 0))
    return RESULT_COMM_FAILED;
  const uint32_t payload = sendBlockSize_ > 2 ? sendBlockSize_ - 2u : 0;
  if (payload == 0) return RESULT_COMM_FAILED;  // no handshake has given a usable block size
  const uint32_t total = static_cast<uint32_t>(length);
  if (total <= payload) return SendBlock(kBlockFirst | kBlockLast, message, total);

  uint32_t offset = 0;
  while (offset < total) {
    const uint32_t remaining = total - offset;
    if (remaining <= payload) return SendBlock(kBlockLast, message + offset, remaining);
    if (int32_t r = SendBlock(offset == 0 ? kBlockFirst : 0, message + offset, payload); r < 0)
      return r;
    offset += payload;
  }
  return 0;
}

// A block's data did not arrive complete: refuse the block and report. A timeout becomes
// RESULT_RETRY so that the exchange asks again.
int32_t SerialLink::FailedBlock(int32_t code) {
  if (code == RESULT_TIMEOUT) code = RESULT_RETRY;
  BusyWait(kRefusalPauseMs);
  SendWord(kNakWord);  // its own outcome does not change the report
  BusyWait(kRefusalPauseMs);
  return code;
}

int32_t SerialLink::ReceiveMessage(uint8_t* buffer, uint32_t capacity) {
  const bool intoMessageBuffer = buffer == messageBuffer_.get();
  if (intoMessageBuffer) responseLength_ = 0;
  if (buffer == nullptr || capacity < kHeaderSize) return RESULT_READ_FAILED;
  if (receiveBlockSize_ < kLengthFieldSize + 3) return RESULT_COMM_FAILED;  // no handshake yet

  const int32_t firstWord = ReceiveWord();  // the first block's control word
  if (firstWord < 0) return firstWord;
  if (int32_t r = SendWord(kAckWord); r < 0) return r;
  if (int32_t r = TimedRead(buffer, kLengthFieldSize, kReadTimeoutMs); r < 0) return r;

  // The length field is the camera's word: a response that cannot hold its own header, or that
  // would not fit the buffer, is refused before a byte of it is stored.
  const uint64_t announced = wire::TotalLength(wire::GetBe32(buffer));
  if (announced < kHeaderSize || announced > capacity || announced > kMaxResponseLength)
    return RESULT_READ_FAILED;
  const uint32_t total = static_cast<uint32_t>(announced);
  const uint32_t blockData = receiveBlockSize_ - 2u;
  // Every camera control word must announce the block that follows it, as the host will read it.
  // A camera that broke the protocol so is repaired like a wrong end word, by reconnecting once.
  if (!AnnouncesBlock(firstWord, std::min(total, blockData))) return RESULT_PROTOCOL_ERROR;

  if (total <= blockData) {
    if (int32_t r = TimedRead(buffer + kLengthFieldSize, total - kLengthFieldSize, kReadTimeoutMs);
        r < 0)
      return FailedBlock(r);
    // Anything but the end word after the block is a camera that broke the protocol; the
    // exchange repairs it like a timeout, by reconnecting once.
    const int32_t end = ReceiveWord();
    if (end < 0) return end;
    if (end != kEndWord) return RESULT_PROTOCOL_ERROR;
    if (intoMessageBuffer) responseLength_ = total;
    return 0;
  }

  uint32_t received = kLengthFieldSize;
  uint32_t chunk = blockData - kLengthFieldSize;
  for (;;) {
    const int32_t got = TimedRead(buffer + received, chunk, kReadTimeoutMs);
    if (got < 0) return FailedBlock(got);
    if (static_cast<uint32_t>(got) == blockData - kLengthFieldSize) chunk = blockData;
    received += static_cast<uint32_t>(got);
    if (received + chunk > total) chunk = total - received;
    // The camera's next control word, or its end word after the last block (whose value is not
    // examined).
    const int32_t word = ReceiveWord();
    if (word < 0) return word;
    if (received >= total) break;
    if (!AnnouncesBlock(word, chunk)) return RESULT_PROTOCOL_ERROR;
    if (int32_t r = SendWord(kAckWord); r < 0) return r;
  }
  if (intoMessageBuffer) responseLength_ = total;
  return 0;
}

int32_t SerialLink::TransferOnce(uint16_t command, const uint8_t* message, int32_t length,
                                 uint8_t* response, uint32_t capacity) {
  if (!IsOpen()) return RESULT_COMM_FAILED;
  const std::array<uint8_t, kHeaderSize> bare = wire::BareCommand(command);
  if (message == nullptr) {
    message = bare.data();
    length = kHeaderSize;
  }
  if (int32_t r = SendMessage(message, length); r < 0) return r;
  return ReceiveMessage(response, capacity);
}

}  // namespace kavlo
