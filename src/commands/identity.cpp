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
#include "kavlo/kavlo_ctrl.h"
#include "link/serial_link.h"

namespace kavlo {
namespace {

constexpr size_t kIdentityMessageLength = 120;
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
  std::memset(m, 0, kIdentityMessageLength);
  BuildCommandHeader(m, kIdentityMessageLength, kCmdSendIdentity);
  PutBe32(m + 12, 4);
  PutBe32(m + 16, FourCC("vdid"));
  PutBe32(m + 20, TAG_TEXT);
  std::memcpy(m + 24, r.vdid, 32);
  PutBe32(m + 56, FourCC("ptid"));
  PutBe32(m + 60, TAG_TEXT);
  std::memcpy(m + 64, r.ptid, 32);
  PutBe32(m + 96, FourCC("sern"));
  PutBe32(m + 100, TAG_INTEGER);
  PutBe32(m + 104, uint32_t(r.sern));
  PutBe32(m + 108, FourCC("crst"));
  PutBe32(m + 112, TAG_INTEGER);
  PutBe32(m + 116, kIdentityRefused);
}

}  // namespace

// Reads the identity list (command 1) into the record, then tells the camera who talks to it
// (command 5) and keeps its verdict in crst and crstText. Returns 0, RESULT_INVALID_ARG,
// RESULT_OUT_OF_MEMORY, RESULT_COMM_FAILED (link dropped), RESULT_BAD_RESPONSE or a mapped status.
LONG CKavloCtrl::GetSpecification(SpecificationRecord* pSpecifications) {
  if (pSpecifications == nullptr) return RESULT_INVALID_ARG;
  if (LONG r = EnsureConnected(); r < 0) return r;

  if (link_->Exchange(kCmdGetIdentity) < 0) return DropAfterFailure();
  if (LONG r = ResponseStatus(link_->Response()); r != 0) return r;

  // An answer without a count is refused before the record is touched.
  const TagListReader list(link_->Response());
  if (!list.HasCount()) return RESULT_BAD_RESPONSE;
  SpecificationRecord& info = *pSpecifications;
  std::memset(&info, 0, sizeof info);
  info.recordVersion = kRecordVersion;
  if (list.AnnouncedCount() == 0) return 0;

  uint8_t* buffer = link_->MessageBuffer();
  for (uint32_t i = 0; i < list.Count(); ++i) {
    const std::optional<TagItemView> item = list.Item(i);
    if (!item) break;
    if (item->Type() == TAG_TEXT) {
      // A text holds at most 31 characters: its last byte is forced to 0 in place. The reader
      // gives only items that arrived whole, so this byte lies inside the received message.
      buffer[kTagItemsOffset + kTagItemSize * i + kTagItemSize - 1] = 0;
      if (char* field = TextField(info, item->Name())) {
        std::memset(field, 0, 32);
        const std::string_view text = item->Text();
        std::memcpy(field, text.data(), text.size() < 32 ? text.size() : 32);
      }
    } else if (item->Type() == TAG_INTEGER) {
      if (int32_t* field = IntegerField(info, item->Name())) *field = int32_t(item->Value32());
    }
  }

  TaskBuffer message(static_cast<uint8_t*>(CoTaskMemAlloc(kIdentityMessageLength)));
  if (!message) return RESULT_OUT_OF_MEMORY;
  BuildIdentityMessage(message.get(), info);
  if (link_->Exchange(kCmdSendIdentity, message.get(), kIdentityMessageLength) < 0) {
    message.reset();
    return DropAfterFailure();
  }
  message.reset();

  // A refused identity message does not fail the member; the camera's verdict is kept in crst.
  const FieldReader answer(link_->Response());
  uint16_t status = 0;
  if (!answer.Be16(kStatusWordOffset, &status)) return RESULT_BAD_RESPONSE;
  if (status != 0) {
    info.crst = kIdentityRefused;
    std::memset(info.crstText, 0, sizeof info.crstText);
    return 0;
  }
  int32_t crst = 0;
  std::string_view text;
  if (!answer.Be32(12, &crst) || !answer.Text(16, sizeof info.crstText, &text))
    return RESULT_BAD_RESPONSE;
  info.crst = crst;
  StoreText(info.crstText, text);
  return 0;
}

// Reads the state words (command 3) and the extra words (command 68) and fills the whole record
// only when both answers are good. Returns 0, RESULT_INVALID_ARG, RESULT_COMM_FAILED (link
// dropped), RESULT_BAD_RESPONSE or a mapped status; on failure the record is untouched.
LONG CKavloCtrl::GetStatus(StatusRecord* pStatus) {
  if (pStatus == nullptr) return RESULT_INVALID_ARG;
  if (LONG r = EnsureConnected(); r < 0) return r;

  if (link_->Exchange(kCmdGetStatus) < 0) return DropAfterFailure();
  if (LONG r = ResponseStatus(link_->Response()); r != 0) return r;
  uint32_t word0 = 0, word1 = 0, word2 = 0;
  {
    const FieldReader answer(link_->Response());
    if (!answer.Be32(12, &word0) || !answer.Be32(16, &word1) || !answer.Be32(20, &word2))
      return RESULT_BAD_RESPONSE;
  }

  if (link_->Exchange(kCmdGetExtendedStatus) < 0) return DropAfterFailure();
  if (LONG r = ResponseStatus(link_->Response()); r != 0) return r;
  uint32_t extra0 = 0, extra1 = 0;
  {
    const FieldReader answer(link_->Response());
    if (!answer.Be32(12, &extra0) || !answer.Be32(16, &extra1)) return RESULT_BAD_RESPONSE;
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
LONG CKavloCtrl::GetError(ErrorRecord* pError) {
  if (pError == nullptr) return RESULT_INVALID_ARG;
  if (LONG r = EnsureConnected(); r < 0) return r;

  if (link_->Exchange(kCmdGetError) < 0) return DropAfterFailure();
  if (LONG r = ResponseStatus(link_->Response()); r != 0) return r;

  const FieldReader answer(link_->Response());
  uint32_t messageLength = 0;
  if (!answer.Be32(kMessageLengthOffset, &messageLength)) return RESULT_BAD_RESPONSE;
  if (messageLength > 12) {
    // The answer carries an error: its time, number and text.
    HostDateTime when;
    int32_t code = 0;
    std::string_view text;
    if (!ReadDateTimeAt(answer, 12, &when) || !answer.Be32(20, &code) ||
        !answer.Text(24, sizeof pError->errorText, &text))
      return RESULT_BAD_RESPONSE;
    pError->errorTime = when;
    pError->errorCode = code;
    StoreText(pError->errorText, text);
    pError->errorText[sizeof pError->errorText - 1] = 0;
    return 0;
  }

  // No error to report: the camera clock stands in for the error time.
  if (link_->Exchange(kCmdGetClock) < 0) return DropAfterFailure();
  if (LONG r = ResponseStatus(link_->Response()); r != 0) return r;
  HostDateTime now;
  if (!ReadDateTimeAt(FieldReader(link_->Response()), 12, &now)) return RESULT_BAD_RESPONSE;
  pError->errorTime = now;
  pError->errorCode = 0;
  std::memset(pError->errorText, 0, sizeof pError->errorText);
  return 0;
}

}  // namespace kavlo
