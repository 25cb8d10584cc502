// The camera's identity, state and last error: GetSpecification, GetStatus, GetError.
//
// Each member fills a record at the caller's address; nothing is handed out. Every answer field is
// read through the bounded readers of message_format, so an answer shorter than its fields is
// refused with RESULT_BAD_RESPONSE instead of being read past its end.

#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "commands/message_format.h"
#include "commands/task_buffer.h"
#include "component/control_core.h"

namespace kavlo {
namespace {

using layout::ClockMessage;
using layout::ErrorAnswer;
using layout::ExtraStateAnswer;
using layout::IdentityMessage;
using layout::IdentityVerdict;
using layout::StateAnswer;
using layout::TagListLayout;

constexpr int32_t kIdentityRefused = 2;

// Copies a text into a fixed field and zero-pads the rest; the text is cut to the field.
template <size_t N>
void StoreText(char (&field)[N], std::string_view text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size() < N ? text.size() : N);
}

// The date word and the time word at `offset` of an answer; false when they did not arrive.
bool ReadDateTimeAt(const FieldReader& answer, size_t offset, HostDateTime* out) {
  std::span<const uint8_t> words;
  if (!answer.Bytes(offset, 8, &words)) return false;
  *out = ReadCameraDateTime(words.subspan<0, 4>(), words.subspan<4, 4>());
  return true;
}

// The record field a text or integer identity item fills, or null for a name the record lacks.
char* TextField(SpecificationRecord& r, uint32_t name) {
  switch (name) {
    case FourCC("vdid"):
      return r.vdid;
    case FourCC("ptid"):
      return r.ptid;
    case FourCC("fwcn"):
      return r.fwcn;
    case FourCC("cccn"):
      return r.cccn;
    case FourCC("cacn"):
      return r.cacn;
    case FourCC("ipcn"):
      return r.ipcn;
    default:
      return nullptr;
  }
}

int32_t* IntegerField(SpecificationRecord& r, uint32_t name) {
  switch (name) {
    case FourCC("hwrv"):
      return &r.hwrv;
    case FourCC("fwrv"):
      return &r.fwrv;
    case FourCC("ucrv"):
      return &r.ucrv;
    case FourCC("ccsv"):
      return &r.ccsv;
    case FourCC("carv"):
      return &r.carv;
    case FourCC("iprn"):
      return &r.iprn;
    case FourCC("pcnt"):
      return &r.pcnt;
    case FourCC("scnt"):
      return &r.scnt;
    case FourCC("rams"):
      return &r.rams;
    case FourCC("hprs"):
      return &r.hprs;
    case FourCC("sern"):
      return &r.sern;
    default:
      return nullptr;
  }
}

// The packed identity message: vdid and ptid as 40-byte text items, sern and crst (2) as 12-byte
// integer items, 120 bytes in all.
void BuildIdentityMessage(uint8_t* m, const SpecificationRecord& r) {
  // Each item: name, type, then the value in its own size.
  auto item = [m](size_t at, const char(&name)[5], uint32_t type) {
    PutBe32(m + at, FourCC(name));
    PutBe32(m + at + 4, type);
    return m + at + IdentityMessage::kTextItemValue;
  };
  std::memset(m, 0, IdentityMessage::kSize);
  BuildCommandHeader(m, IdentityMessage::kSize, kCmdSendIdentity);
  PutBe32(m + IdentityMessage::kCount, 4);
  std::memcpy(item(IdentityMessage::kVdidItem, "vdid", TAG_TEXT), r.vdid, 32);
  std::memcpy(item(IdentityMessage::kPtidItem, "ptid", TAG_TEXT), r.ptid, 32);
  PutBe32(item(IdentityMessage::kSernItem, "sern", TAG_INTEGER), uint32_t(r.sern));
  PutBe32(item(IdentityMessage::kCrstItem, "crst", TAG_INTEGER), kIdentityRefused);
}

}  // namespace

// Reads the identity list (command 1) into the record, then tells the camera who talks to it
// (command 5) and keeps its verdict in crst and crstText. Returns 0, RESULT_INVALID_ARG,
// RESULT_OUT_OF_MEMORY, RESULT_COMM_FAILED (link dropped), RESULT_BAD_RESPONSE or a mapped status.
LONG ControlCore::GetSpecification(SpecificationRecord* pSpecifications) {
  if (pSpecifications == nullptr) return RESULT_INVALID_ARG;
  if (LONG r = camera_.Connect(); r < 0) return r;

  if (LONG r = camera_.Call(kCmdGetIdentity); r != 0) return r;

  // An answer without a count is refused before the record is touched.
  const TagListReader list(camera_.Answer());
  if (!list.HasCount()) return RESULT_BAD_RESPONSE;
  SpecificationRecord& info = *pSpecifications;
  std::memset(&info, 0, sizeof info);
  info.recordVersion = kRecordVersion;
  if (list.AnnouncedCount() == 0) return 0;

  const std::span<uint8_t> buffer = camera_.AnswerInPlace();
  for (uint32_t i = 0; i < list.Count(); ++i) {
    const std::optional<TagItemView> item = list.Item(i);
    if (!item) break;
    if (item->Type() == TAG_TEXT) {
      // A text holds at most 31 characters: its last byte is forced to 0 in place. The reader
      // gives only items that arrived whole, so this byte lies inside the received message.
      buffer[TagListLayout::kItems + TagListLayout::kItemSize * i + TagListLayout::kItemSize - 1] =
          0;
      if (char* field = TextField(info, item->Name())) {
        std::memset(field, 0, 32);
        const std::string_view text = item->Text();
        std::memcpy(field, text.data(), text.size() < 32 ? text.size() : 32);
      }
    } else if (item->Type() == TAG_INTEGER) {
      if (int32_t* field = IntegerField(info, item->Name())) *field = int32_t(item->Value32());
    }
  }

  TaskBuffer message(static_cast<uint8_t*>(CoTaskMemAlloc(IdentityMessage::kSize)));
  if (!message) return RESULT_OUT_OF_MEMORY;
  BuildIdentityMessage(message.get(), info);
  const LONG exchanged = camera_.Exchange({message.get(), IdentityMessage::kSize});
  message.reset();
  if (exchanged != 0) return exchanged;

  // A refused identity message does not fail the member; the camera's verdict is kept in crst.
  const FieldReader answer(camera_.Answer());
  const std::optional<uint16_t> status = wire::StatusWord(camera_.Answer());
  if (!status) return RESULT_BAD_RESPONSE;
  if (*status != 0) {
    info.crst = kIdentityRefused;
    std::memset(info.crstText, 0, sizeof info.crstText);
    return 0;
  }
  int32_t crst = 0;
  std::string_view text;
  if (!answer.Be32(IdentityVerdict::kCrst, &crst) ||
      !answer.Text(IdentityVerdict::kText, IdentityVerdict::kTextSize, &text))
    return RESULT_BAD_RESPONSE;
  info.crst = crst;
  StoreText(info.crstText, text);
  return 0;
}

// Reads the state words (command 3) and the extra words (command 68) and fills the whole record
// only when both answers are good. Returns 0, RESULT_INVALID_ARG, RESULT_COMM_FAILED (link
// dropped), RESULT_BAD_RESPONSE or a mapped status; on failure the record is untouched.
LONG ControlCore::GetStatus(StatusRecord* pStatus) {
  if (pStatus == nullptr) return RESULT_INVALID_ARG;
  if (LONG r = camera_.Connect(); r < 0) return r;

  if (LONG r = camera_.Call(kCmdGetStatus); r != 0) return r;
  uint32_t word0 = 0, word1 = 0, word2 = 0;
  {
    const FieldReader answer(camera_.Answer());
    if (!answer.Be32(StateAnswer::kWord0, &word0) || !answer.Be32(StateAnswer::kWord1, &word1) ||
        !answer.Be32(StateAnswer::kWord2, &word2))
      return RESULT_BAD_RESPONSE;
  }

  if (LONG r = camera_.Call(kCmdGetExtendedStatus); r != 0) return r;
  uint32_t extra0 = 0, extra1 = 0;
  {
    const FieldReader answer(camera_.Answer());
    if (!answer.Be32(ExtraStateAnswer::kWord0, &extra0) ||
        !answer.Be32(ExtraStateAnswer::kWord1, &extra1))
      return RESULT_BAD_RESPONSE;
  }

  auto bit = [](uint32_t word, int n) { return (word >> n) & 1u; };
  StatusRecord& s = *pStatus;
  std::memset(&s, 0, sizeof s);
  s.recordVersion = kRecordVersion;
  s.extraWord1 = extra1;
  s.extraWord0 = extra0;
  s.signedLevel = bit(word0, 26) ? 1 : 255;
  if (bit(word0, 16)) s.signedLevel = -s.signedLevel;
  s.w1Bit31 = bit(word1, 31);
  s.w1Bit30 = bit(word1, 30);
  s.w1Bit29 = bit(word1, 29);
  s.w0Bit20 = bit(word0, 20);
  s.w0Bit24 = bit(word0, 24);
  s.w0Bit21 = bit(word0, 21);
  s.w0Bit25 = bit(word0, 25);
  s.stateWord0 = word0;
  s.stateWord1 = word1;
  s.stateWord2 = word2;
  return 0;
}

// Reads the camera's last error (command 120); when it reports none, the camera clock (command
// 112) stands in for the error time. Returns 0, RESULT_INVALID_ARG, RESULT_COMM_FAILED (link
// dropped), RESULT_BAD_RESPONSE or a mapped status; the record is written only on success, and
// its two reserved bytes never.
LONG ControlCore::GetError(ErrorRecord* pError) {
  if (pError == nullptr) return RESULT_INVALID_ARG;
  if (LONG r = camera_.Connect(); r < 0) return r;

  if (LONG r = camera_.Call(kCmdGetError); r != 0) return r;

  const FieldReader answer(camera_.Answer());
  uint32_t messageLength = 0;
  if (!answer.Be32(kMessageLengthOffset, &messageLength)) return RESULT_BAD_RESPONSE;
  if (messageLength > wire::kHeaderSize) {
    // The answer carries an error: its time, number and text.
    HostDateTime when;
    int32_t code = 0;
    std::string_view text;
    if (!ReadDateTimeAt(answer, ErrorAnswer::kDate, &when) ||
        !answer.Be32(ErrorAnswer::kCode, &code) ||
        !answer.Text(ErrorAnswer::kText, ErrorAnswer::kTextSize, &text))
      return RESULT_BAD_RESPONSE;
    pError->errorTime = when;
    pError->errorCode = code;
    StoreText(pError->errorText, text);
    pError->errorText[sizeof pError->errorText - 1] = 0;
    return 0;
  }

  // No error to report: the camera clock stands in for the error time.
  if (LONG r = camera_.Call(kCmdGetClock); r != 0) return r;
  HostDateTime now;
  if (!ReadDateTimeAt(FieldReader(camera_.Answer()), ClockMessage::kDate, &now))
    return RESULT_BAD_RESPONSE;
  pError->errorTime = now;
  pError->errorCode = 0;
  std::memset(pError->errorText, 0, sizeof pError->errorText);
  return 0;
}

}  // namespace kavlo
