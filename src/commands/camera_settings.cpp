// Single camera settings: S1 mode, clock, power state, and the host parameter memory.
//
// Each member is one exchange. Outputs are written only on success, and every answer field is
// read through the bounded FieldReader, so a short answer gives RESULT_BAD_RESPONSE.

#include <cstring>
#include <span>

#include "commands/message_format.h"
#include "commands/task_buffer.h"
#include "component/control_core.h"

namespace kavlo {
namespace {

using layout::ClockMessage;
using layout::PramMessage;
using layout::ValueMessage;

constexpr int32_t kPramHeaderLength = PramMessage::kData;
// The largest message the exchange carries is 32,767 bytes, header and offset/count included.
constexpr int32_t kMaxPramWrite = kMaxCommandLength - kPramHeaderLength;

// True when every field of the date-time lies in the range the camera's clock words can carry.
bool ClockInRange(const HostDateTime& t) {
  return t.year >= 1970 && t.year <= 2069 && t.day >= 1 && t.day <= 31 && t.month >= 1 &&
         t.month <= 12 && t.second <= 59 && t.minute <= 59 && t.hour <= 23 && t.reserved == 0;
}

}  // namespace

// Reads the S1 mode into *pS1. Returns 0, RESULT_INVALID_ARG, RESULT_COMM_FAILED (link dropped),
// RESULT_BAD_RESPONSE or a mapped status.
LONG ControlCore::GetS1Mode(LONG* pS1) {
  if (pS1 == nullptr) return RESULT_INVALID_ARG;
  if (LONG r = camera_.Connect(); r < 0) return r;
  if (LONG r = camera_.Call(kCmdGetS1Mode); r != 0) return r;
  uint32_t mode = 0;
  if (!FieldReader(camera_.Answer()).Be32(ValueMessage::kValue, &mode)) return RESULT_BAD_RESPONSE;
  *pS1 = LONG(mode);
  return 0;
}

// Sets the S1 mode to 0 or 1. Returns 0, RESULT_INVALID_ARG for any other value (nothing sent),
// RESULT_COMM_FAILED (link dropped) or a mapped status.
LONG ControlCore::SetS1Mode(LONG s1) {
  if (s1 < 0 || s1 > 1) return RESULT_INVALID_ARG;
  if (LONG r = camera_.Connect(); r < 0) return r;
  uint8_t message[ValueMessage::kSize];
  BuildCommandHeader(message, sizeof message, kCmdSetS1Mode);
  PutBe32(message + ValueMessage::kValue, uint32_t(s1));
  return camera_.Call(message);
}

// Reads the camera clock into *pDataAndTime (reserved field 0). Returns 0, RESULT_INVALID_ARG,
// RESULT_COMM_FAILED (link dropped), RESULT_BAD_RESPONSE or a mapped status.
LONG ControlCore::GetClock(HostDateTime* pDataAndTime) {
  if (pDataAndTime == nullptr) return RESULT_INVALID_ARG;
  if (LONG r = camera_.Connect(); r < 0) return r;
  if (LONG r = camera_.Call(kCmdGetClock); r != 0) return r;
  std::span<const uint8_t> words;
  if (!FieldReader(camera_.Answer()).Bytes(ClockMessage::kDate, 8, &words))
    return RESULT_BAD_RESPONSE;
  *pDataAndTime = ReadCameraDateTime(words.subspan<0, 4>(), words.subspan<4, 4>());
  return 0;
}

// Sets the camera clock. Day and month are not checked against each other. Returns 0,
// RESULT_INVALID_ARG for a null pointer or a field out of range (nothing sent),
// RESULT_COMM_FAILED (link dropped) or a mapped status.
LONG ControlCore::SetClock(const HostDateTime* pDataAndTime) {
  if (pDataAndTime == nullptr || !ClockInRange(*pDataAndTime)) return RESULT_INVALID_ARG;
  if (LONG r = camera_.Connect(); r < 0) return r;
  uint8_t message[ClockMessage::kSize] = {};
  BuildCommandHeader(message, sizeof message, kCmdSetClock);
  WriteCameraDateTime(*pDataAndTime, std::span<uint8_t, 4>(message + ClockMessage::kDate, 4),
                      std::span<uint8_t, 4>(message + ClockMessage::kTime, 4));
  return camera_.Call(message);
}

// Reads the power state into *pPowerState. Returns 0, RESULT_INVALID_ARG, RESULT_COMM_FAILED
// (link dropped), RESULT_BAD_RESPONSE or a mapped status.
LONG ControlCore::GetPower(LONG* pPowerState) {
  if (pPowerState == nullptr) return RESULT_INVALID_ARG;
  if (LONG r = camera_.Connect(); r < 0) return r;
  if (LONG r = camera_.Call(kCmdGetPower); r != 0) return r;
  uint32_t state = 0;
  if (!FieldReader(camera_.Answer()).Be32(ValueMessage::kValue, &state)) return RESULT_BAD_RESPONSE;
  *pPowerState = LONG(state);
  return 0;
}

// Sends the power command; the camera takes no argument, so lPowerState is not used. Returns 0,
// or RESULT_COMM_FAILED: after a failed exchange (link dropped) and also when the camera refuses
// (link kept).
LONG ControlCore::SetPower(LONG /*lPowerState*/) {
  if (LONG r = camera_.Connect(); r < 0) return r;
  if (LONG r = camera_.Exchange(kCmdSetPower); r != 0) return r;
  return camera_.Status() == 0 ? 0 : RESULT_COMM_FAILED;
}

// Reads up to *pSize bytes of host parameter memory from lOffset into pData (at least *pSize
// bytes). On success *pSize holds the count copied: the camera's count, cut to the count asked
// for when the camera sends more. Returns 0, RESULT_INVALID_ARG (null pointer or negative count,
// nothing sent), RESULT_COMM_FAILED (link dropped), RESULT_BAD_RESPONSE (a count that is negative
// or runs past the answer) or a mapped status.
LONG ControlCore::ReadHostPRAM(LONG lOffset, LONG* pSize, void* pData) {
  if (pSize == nullptr || pData == nullptr || *pSize < 0) return RESULT_INVALID_ARG;
  const uint32_t wanted = uint32_t(*pSize);
  if (LONG r = camera_.Connect(); r < 0) return r;
  uint8_t message[kPramHeaderLength];
  BuildCommandHeader(message, sizeof message, kCmdReadHostPram);
  PutBe32(message + PramMessage::kOffset, uint32_t(lOffset));
  PutBe32(message + PramMessage::kCount, wanted);
  if (LONG r = camera_.Call(message); r != 0) return r;

  // The camera's count must be backed by bytes that arrived; more than was asked for is cut to
  // the caller's buffer.
  const FieldReader answer(camera_.Answer());
  int32_t delivered = 0;
  if (!answer.Be32(PramMessage::kCount, &delivered) || delivered < 0 ||
      !answer.Has(kPramHeaderLength, size_t(delivered)))
    return RESULT_BAD_RESPONSE;
  const uint32_t copied = uint32_t(delivered) < wanted ? uint32_t(delivered) : wanted;
  if (copied > 0 && !answer.CopyBytes(kPramHeaderLength, copied, pData)) return RESULT_BAD_RESPONSE;
  *pSize = LONG(copied);
  return 0;
}

// Writes *pSize bytes from pData to host parameter memory at lOffset; on success *pSize holds the
// count the camera reports. Returns 0, RESULT_INVALID_ARG (null pointer, or a count outside 0 to
// 32,747: nothing allocated or sent), RESULT_OUT_OF_MEMORY, RESULT_COMM_FAILED (link dropped),
// RESULT_BAD_RESPONSE or a mapped status. The working message is freed on every path.
LONG ControlCore::WriteHostPRAM(LONG lOffset, LONG* pSize, const void* pData) {
  if (pSize == nullptr || pData == nullptr) return RESULT_INVALID_ARG;
  if (*pSize < 0 || *pSize > kMaxPramWrite) return RESULT_INVALID_ARG;
  const int32_t count = *pSize;
  if (LONG r = camera_.Connect(); r < 0) return r;

  const int32_t length = count + kPramHeaderLength;
  TaskBuffer message(static_cast<uint8_t*>(CoTaskMemAlloc(size_t(length))));
  if (!message) return RESULT_OUT_OF_MEMORY;
  BuildCommandHeader(message.get(), uint32_t(length), kCmdWriteHostPram);
  PutBe32(message.get() + PramMessage::kOffset, uint32_t(lOffset));
  PutBe32(message.get() + PramMessage::kCount, uint32_t(count));
  if (count > 0) std::memcpy(message.get() + PramMessage::kData, pData, size_t(count));
  const LONG called = camera_.Call({message.get(), size_t(length)});
  message.reset();
  if (called != 0) return called;

  uint32_t written = 0;
  if (!FieldReader(camera_.Answer()).Be32(PramMessage::kCount, &written))
    return RESULT_BAD_RESPONSE;
  *pSize = LONG(written);
  return 0;
}

}  // namespace kavlo
