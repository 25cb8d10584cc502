// Camera applications and scripts (RunApp, GetScriptName) and the raw pass-through of command
// messages the host builds itself (SendReceiveCameraDirect).

#include <cstring>

#include "commands/file_ref.h"
#include "commands/message_format.h"
#include "component/control_core.h"

namespace kavlo {
namespace {

using layout::RunAppRequest;
using layout::ScriptNameAnswer;
using layout::ScriptNameRequest;

// The 16-byte file name field of `file` in the camera's form. False when the reference cannot be
// converted or names a folder.
bool CameraFileName(const HostFileRef& file, uint8_t (&name)[16]) {
  CameraFileRef camera;
  if (ToCameraFileRef(file, &camera) != 0 || IsFolderRef(camera)) return false;
  static_assert(sizeof camera.fileName == sizeof name);
  std::memcpy(name, camera.fileName, sizeof name);
  return true;
}

}  // namespace

// Asks the camera to run the application file `file` names; only its 8.3 name is sent and
// pParam is not used. Returns 0, RESULT_INVALID_ARG (null reference, nothing sent; unusable or
// folder reference, judged once the link is up: no request), the connect result,
// RESULT_COMM_FAILED (link dropped) or a mapped status.
LONG ControlCore::RunApp(const HostFileRef* file, LONG* /*pParam*/) {
  if (file == nullptr) return RESULT_INVALID_ARG;
  if (LONG r = camera_.Connect(); r < 0) return r;
  uint8_t name[16];
  if (!CameraFileName(*file, name)) return RESULT_INVALID_ARG;

  uint8_t message[RunAppRequest::kSize];
  BuildCommandHeader(message, sizeof message, kCmdRunApp);
  std::memcpy(message + RunAppRequest::kFileName, name, sizeof name);
  return camera_.Call(message);
}

// Reads the script name the camera reports for `file` into pName (32 bytes: at most 31
// characters and a NUL). Returns 0, RESULT_INVALID_ARG (null pointer, nothing sent; unusable or
// folder reference, judged once the link is up: no request), the connect result,
// RESULT_COMM_FAILED (link dropped), RESULT_BAD_RESPONSE or a mapped status; pName is written
// only on success.
LONG ControlCore::GetScriptName(const HostFileRef* file, char* pName) {
  if (file == nullptr || pName == nullptr) return RESULT_INVALID_ARG;
  if (LONG r = camera_.Connect(); r < 0) return r;
  uint8_t name[16];
  if (!CameraFileName(*file, name)) return RESULT_INVALID_ARG;

  uint8_t message[ScriptNameRequest::kSize];
  BuildCommandHeader(message, sizeof message, kCmdGetScriptName);
  PutBe32(message + ScriptNameRequest::kKind, 1);
  std::memcpy(message + ScriptNameRequest::kFileName, name, sizeof name);
  if (LONG r = camera_.Call(message); r != 0) return r;

  std::string_view text;
  if (!FieldReader(camera_.Answer())
           .Text(ScriptNameAnswer::kName, ScriptNameAnswer::kNameSize, &text))
    return RESULT_BAD_RESPONSE;
  std::memset(pName, 0, 32);
  std::memcpy(pName, text.data(), text.size() < 31 ? text.size() : 31);
  return 0;
}

// Sends the host's own command message (*pSendSize bytes at pSend, header included) unchanged
// and copies the camera's whole answer, header included, into pReceive: at most *pReceiveSize
// bytes, and *pReceiveSize becomes the count copied when the answer is shorter. Returns 0,
// RESULT_INVALID_ARG (null pointer, negative capacity, or a send length outside 0 to 32,767:
// nothing sent), RESULT_COMM_FAILED (link dropped), RESULT_BAD_RESPONSE or a mapped status
// (nothing copied, *pReceiveSize unchanged).
LONG ControlCore::SendReceiveCameraDirect(LONG* pSendSize, const void* pSend, LONG* pReceiveSize,
                                          void* pReceive) {
  if (pSendSize == nullptr || pSend == nullptr || pReceiveSize == nullptr || pReceive == nullptr)
    return RESULT_INVALID_ARG;
  if (*pSendSize < 0 || *pSendSize > kMaxCommandLength || *pReceiveSize < 0)
    return RESULT_INVALID_ARG;
  const int32_t sendLength = *pSendSize;
  if (LONG r = camera_.Connect(); r < 0) return r;

  if (LONG r = camera_.Call({static_cast<const uint8_t*>(pSend), size_t(sendLength)}); r != 0)
    return r;

  const std::span<const uint8_t> answer = camera_.Answer();
  const size_t capacity = size_t(*pReceiveSize);
  const size_t copied = answer.size() < capacity ? answer.size() : capacity;
  if (copied > 0) std::memcpy(pReceive, answer.data(), copied);
  *pReceiveSize = LONG(copied);
  return 0;
}

}  // namespace kavlo
