/*
 * Runs the camera's half of the conversation as a state machine fed one host byte at a time. A
 * wake leads to a beacon and the wait for a speed request, whose answer opens the way for
 * commands. A command is gathered block by block, each announced by a control word, until its end
 * word hands it to the command table. The reply goes back in blocks too, each held until the host
 * acknowledges its control word, and then the engine waits for the next command.
 */
#include "emulator/protocol_engine.h"

#include <algorithm>
#include <optional>

#include "emulator/camera_protocol.h"
#include "link/big_endian.h"
#include "link/message_header.h"

namespace kavlo::emu {

namespace {

constexpr uint8_t kBeacon[7] = {0xA5, 0x5A, 0x00, 0xC8, 0x00, 0x01, 0x02};
constexpr uint8_t kWrongBeacon[7] = {0x5A, 0xA5, 0x00, 0xC8, 0x00, 0x01, 0x02};
constexpr uint8_t kSpeedRequestStart[4] = {0x5A, 0xA5, 0x55, 0x00};
constexpr size_t kSpeedRequestLength = 13;
constexpr uint32_t kWakeRate = 9600;
constexpr uint16_t kAck = 0x0001;
constexpr uint16_t kEnd = 0x0000;
constexpr uint16_t kStatusBusy = 12;
// The camera keeps at most this much of one command; the host never sends more than 32,767.
constexpr size_t kMaxCommandBytes = 65536;

// Control words have 001 as their top three bits (0x2000 to 0x3FFF), so neither kAck nor kEnd can
// pass for one.
bool IsControlWord(uint16_t word) {
  return (word & 0xE000) == 0x2000;
}

// Appends `message` to a log that keeps the last `kept` entries.
void Keep(std::deque<std::vector<uint8_t>>& log, const std::vector<uint8_t>& message, size_t kept) {
  log.push_back(message);
  while (log.size() > kept) log.pop_front();
}

// Counts a fault down; -1 stays -1 ("every time"). True when the fault applies this time.
bool Take(int& counter) {
  if (counter == 0) return false;
  if (counter > 0) --counter;
  return true;
}

}  // namespace

CameraEngine::CameraEngine(CameraLine& line) : line_(line) {
  // The link's opening command: its answer's status is the model's; tests may replace it.
  table_.Add(command::kOpening, [](const CommandRequest&, CameraModel& model) {
    return CommandReply::Status(model.openingStatus).Be32(0);
  });
  InstallAllCommandGroups(table_);
}

std::vector<std::vector<uint8_t>> CameraEngine::ReceivedSince(uint64_t count) const {
  // Index, in the whole sequence, of the oldest message still kept. With 10 received and 4 kept it
  // is 6: a mark of 8 returns the last two, a mark of 3 returns all four.
  const uint64_t firstKept = receivedCount_ - received_.size();
  const uint64_t from = count > firstKept ? count - firstKept : 0;
  if (from >= received_.size()) return {};
  return {received_.begin() + static_cast<std::ptrdiff_t>(from), received_.end()};
}

std::vector<uint16_t> CameraEngine::ReceivedCodes() const {
  std::vector<uint16_t> codes;
  for (const auto& m : received_) codes.push_back(wire::CommandCode(m).value_or(0));
  return codes;
}

void CameraEngine::OnWake() {
  ++wakes_;
  pending_.clear();
  command_.clear();
  response_.clear();
  if (silent_ && faults_.silenceEndsOnWake) {
    silent_ = false;
    // Disarms the countdown as well; left at 0, it would silence the camera again at the next
    // control word.
    faults_.silentAfterCommands = -1;
  }
  rate_ = kWakeRate;
  line_.SetCameraRate(rate_);
  state_ = State::kSpeedRequest;
  if (silent_) return;
  Send(Take(faults_.wrongBeacons) ? kWrongBeacon : kBeacon);
}

void CameraEngine::OnSleep() {
  state_ = State::kAsleep;
  pending_.clear();
}

void CameraEngine::OnBytes(std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) Feed(b);
}

void CameraEngine::Feed(uint8_t byte) {
  if (silent_ || state_ == State::kAsleep) return;
  if (state_ == State::kBlockData) {
    // Bytes past the limit are dropped but still counted below, so the end of the block is found
    // in the right place.
    if (command_.size() < kMaxCommandBytes) command_.push_back(byte);
    // The count is at least 1 here, because OnControlWord sends empty blocks straight to
    // AfterBlock; from 0 it would wrap.
    if (--blockRemaining_ == 0) AfterBlock();
    return;
  }
  pending_.push_back(byte);
  if (state_ == State::kSpeedRequest) {
    OnSpeedRequestByte();
    return;
  }
  if (pending_.size() < 2) return;
  const uint16_t word = wire::GetBe16(pending_.data());
  pending_.clear();
  switch (state_) {
    case State::kControlWord:
      OnControlWord(word);
      break;
    case State::kEndWord:
      OnEndWord(word);
      break;
    case State::kAwaitAck:
      OnAnswerWord(word);
      break;
    default:
      break;
  }
}

void CameraEngine::OnSpeedRequestByte() {
  // Resynchronise on the fixed start of the request; a request with a wrong sum is dropped
  // byte by byte the same way.
  for (;;) {
    // Compares only as much of the start as has arrived. After 5A 5A the second byte mismatches,
    // one byte is dropped, and the remaining 5A still counts as a possible start.
    const size_t n = std::min(pending_.size(), sizeof kSpeedRequestStart);
    if (!std::equal(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n),
                    kSpeedRequestStart)) {
      pending_.erase(pending_.begin());
      continue;
    }
    if (pending_.size() < kSpeedRequestLength) return;
    uint8_t sum = 0;
    for (size_t i = 0; i < kSpeedRequestLength - 1; ++i)
      sum = static_cast<uint8_t>(sum + pending_[i]);
    // The last byte must equal the sum of the twelve before it, modulo 256.
    if (sum != pending_[kSpeedRequestLength - 1]) {
      pending_.erase(pending_.begin());
      continue;
    }
    break;
  }
  Keep(speedRequests_, pending_, settings_.keptMessages);
  const uint32_t requested = wire::GetBe32(&pending_[4]);
  pending_.clear();
  // An ignored request is already logged, and the state stays kSpeedRequest, so the host can
  // simply send it again.
  if (Take(faults_.ignoredSpeedRequests)) return;

  const uint32_t granted = faults_.grantedRate.value_or(requested);
  uint8_t answer[10] = {};
  wire::PutBe32(answer + 2, granted);
  wire::PutBe16(answer + 6, settings_.sendBlockSize);
  wire::PutBe16(answer + 8, settings_.receiveBlockSize);
  // Must go out before SetCameraRate, since the host still listens at the old rate for this
  // answer.
  Send(answer);
  if (granted != 0) {  // a camera cannot run at 0 bit/s; it stays where it is
    rate_ = granted;
    line_.SetCameraRate(rate_);
  }
  state_ = State::kControlWord;
}

void CameraEngine::OnControlWord(uint16_t word) {
  if (!IsControlWord(word)) return;  // a stray word (a refusal, an end word): ignored
  // Checked at a control word rather than in Dispatch, so the answer to the last counted command
  // still goes out in full.
  if (faults_.silentAfterCommands == 0) {
    silent_ = true;
    return;
  }
  if (Take(faults_.refusedControlWords)) {
    SendWord(faults_.refusalWord);
    return;
  }
  SendWord(kAck);
  // 0x0400 marks a first block, 0x0800 a last one, and the low ten bits give the data length:
  // 0x2C05 is a whole message of 5 bytes. A refused word never gets here, so the blocks gathered
  // so far survive for a retry.
  if (word & 0x0400) command_.clear();
  lastBlock_ = (word & 0x0800) != 0;
  blockRemaining_ = word & 0x03FF;
  if (blockRemaining_ == 0) {
    AfterBlock();
  } else {
    state_ = State::kBlockData;
  }
}

void CameraEngine::AfterBlock() {
  state_ = lastBlock_ ? State::kEndWord : State::kControlWord;
}

void CameraEngine::OnEndWord(uint16_t word) {
  // Set before the calls below, which move the state further; setting it afterwards would undo
  // their change.
  state_ = State::kControlWord;
  if (word == kEnd) {
    Dispatch();
  } else if (IsControlWord(word)) {
    OnControlWord(word);  // the host gave up on that message and started another
  }
}

void CameraEngine::OnAnswerWord(uint16_t word) {
  if (word == kAck) {
    SendResponseBlock();
    return;
  }
  // Anything else abandons the response; a control word starts the next command at once.
  response_.clear();
  state_ = State::kControlWord;
  if (IsControlWord(word)) OnControlWord(word);
}

void CameraEngine::Dispatch() {
  Keep(received_, command_, settings_.keptMessages);
  ++receivedCount_;
  const CommandRequest request{wire::CommandCode(command_).value_or(0), command_};
  const bool opening = request.code == command::kOpening;
  CommandReply reply;
  // The opening test comes first so that an opening command does not use up a busy fault.
  if (!opening && Take(faults_.busyCommands)) {
    reply = CommandReply::Status(kStatusBusy);
  } else if (const CommandHandler* handler = table_.Find(request.code)) {
    reply = (*handler)(request, model_);
  } else {
    reply = CommandReply::Status(model_.unknownCommandStatus);
  }
  if (faults_.silentAfterCommands > 0) --faults_.silentAfterCommands;

  std::vector<uint8_t> bytes;
  if (reply.raw) {
    bytes = *reply.raw;
  } else {
    // The answer echoes the command's code.
    bytes.resize(wire::kHeaderSize);
    wire::BuildCommandHeader(bytes.data(),
                             static_cast<uint32_t>(wire::kHeaderSize + reply.payload.size()),
                             request.code, reply.status);
    bytes.insert(bytes.end(), reply.payload.begin(), reply.payload.end());
  }
  // Overwrites only the leading length, in raw replies too; the blocks are still cut from the real
  // number of bytes.
  if (!opening && faults_.lengthField && bytes.size() >= 4)
    wire::PutBe32(bytes.data(), *faults_.lengthField);
  StartResponse(std::move(bytes), opening, !opening && Take(faults_.stalledResponses));
}

void CameraEngine::StartResponse(std::vector<uint8_t> bytes, bool opening, bool stall) {
  response_ = std::move(bytes);
  responseFaults_ = !opening;  // the response faults spare the opening command's answer
  const size_t announced = settings_.receiveBlockSize > 2 ? settings_.receiveBlockSize - 2u : 1u;
  const std::optional<uint16_t> forced = responseFaults_ ? faults_.blockDataSize : std::nullopt;
  blockSize_ = std::max<size_t>(1, forced.value_or(static_cast<uint16_t>(announced)));
  // Rounds up, and gives an empty response one empty block. With a block size of 510, 1200 bytes
  // make three blocks of 510, 510 and 180, announced by 0x25FE, 0x21FE and 0x28B4.
  blockCount_ = std::max<size_t>(1, (response_.size() + blockSize_ - 1) / blockSize_);
  blockIndex_ = 0;
  stallResponse_ = stall;
  SendResponseControlWord();
}

void CameraEngine::SendResponseControlWord() {
  const size_t offset = blockIndex_ * blockSize_;
  const size_t length = std::min(blockSize_, response_.size() - std::min(offset, response_.size()));
  uint16_t word = 0x2000 | static_cast<uint16_t>(length & 0x03FF);
  if (blockIndex_ == 0) word |= 0x0400;
  if (blockIndex_ + 1 == blockCount_) word |= 0x0800;
  SendWord(word);
  state_ = State::kAwaitAck;
}

void CameraEngine::SendResponseBlock() {
  const size_t offset = std::min(blockIndex_ * blockSize_, response_.size());
  const size_t length = std::min(blockSize_, response_.size() - offset);
  std::span<const uint8_t> block(response_.data() + offset, length);
  // A stalled block is cut short and no end word follows. The engine then takes control words
  // again, so the host can start a new command without a wake. If stalledBlock lies past the last
  // block, the response completes normally.
  if (stallResponse_ && blockIndex_ == static_cast<size_t>(std::max(0, faults_.stalledBlock))) {
    Send(block.first(std::min<size_t>(length, faults_.stalledBlockBytes)));
    response_.clear();
    state_ = State::kControlWord;
    return;
  }
  Send(block);
  if (++blockIndex_ == blockCount_) {
    // The end word follows the last block at once; the host acknowledges control words, not data.
    SendWord(responseFaults_ ? faults_.endWord.value_or(kEnd) : kEnd);
    response_.clear();
    state_ = State::kControlWord;
    return;
  }
  SendResponseControlWord();
}

void CameraEngine::SendWord(uint16_t word) {
  uint8_t bytes[2];
  wire::PutBe16(bytes, word);
  Send(bytes);
}

}  // namespace kavlo::emu
